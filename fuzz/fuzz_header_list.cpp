// The header list: a value stored with AssignHeader is folded into lines that
// hold no CR or LF, whose continuation lines begin with a space or a tab, and
// ReadHeader unfolds them back to the value (trimmed). Replacing a header
// keeps its place and leaves the others alone.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "message/TIdHeaderList.h"
#include "platform/ByteString.h"

namespace {
void CheckLines(const TIdHeaderList& list, const std::string& value) {
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& line = list[i];
        fuzz::Check(line.find_first_of("\r\n") == std::string::npos, "stored line holds CR or LF", value);
        bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        bool header = line.rfind("Subject:", 0) == 0 || line.rfind("X-Other:", 0) == 0;
        fuzz::Check(header || continuation, "stored line is neither a header nor a continuation", line);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string first = in.Short(200);
    std::string value = in.Rest();
    TIdHeaderList list;
    list.AssignHeader("Subject", first);
    list.AssignHeader("X-Other", "fixed, value");
    CheckLines(list, first);
    list.AssignHeader("Subject", value);
    CheckLines(list, value);
    fuzz::Check(list.ReadHeader("x-other") == "fixed, value", "another header changed", value);
    if (value.empty()) {
        fuzz::Check(list.FindHeader("Subject") == -1, "empty value did not remove the header");
        return 0;
    }
    // Replaced in place when it was there, appended after X-Other when not.
    if (!first.empty())
        fuzz::Check(list.FindHeader("SUBJECT") == 0, "replaced header moved", value);
    else
        fuzz::Check(list.FindHeader("SUBJECT") > list.FindHeader("X-Other"), "new header not at the end", value);
    if (value.find_first_of("\r\n") == std::string::npos) {
        fuzz::Check(list.ReadHeader("Subject") == bytes::Trim(value), "unfolded value differs",
                    list.ReadHeader("Subject"));
    }
    return 0;
}
