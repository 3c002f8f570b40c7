// The host form's memo, through which every body line passes: any text
// loads; no display line holds a CR or LF; each logical line's display
// lines joined give it back unchanged; a display line is never empty unless
// its logical line is.
#include <string>

#include "app/MemoLayout.h"
#include "app/TMemo.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    int width = 1 + in.Byte() * 2;
    std::string text = in.Rest();

    std::string line;
    for (char c : text)
        if (c != '\r' && c != '\n') line.push_back(c);
    auto lines = memolayout::WrapToDisplayLines(line, width);
    std::string joined;
    for (const auto& l : lines) {
        fuzz::Check(!l.empty() || line.empty(), "empty display line", line);
        joined += l;
    }
    fuzz::Check(joined == line, "display lines do not join to the line", line);

    TMemo memo;
    memo.SetText(text);
    for (int i = 0; i < memo.LineCount(); ++i) {
        fuzz::Check(memo.Line(i).find_first_of("\r\n") == std::string::npos, "CR or LF in a memo line", memo.Line(i));
    }
    memo.Append(text);
    for (int i = 0; i < memo.LineCount(); ++i) {
        fuzz::Check(memo.Line(i).find_first_of("\r\n") == std::string::npos, "CR or LF in an appended line",
                    memo.Line(i));
    }
    return 0;
}
