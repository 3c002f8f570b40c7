// The SMTP reply parser: any lines a server can send either parse or raise an
// EIdException of the system (a reply code outside 100..999); a parsed reply
// has no line end in its text, a numbered one formats back into lines that
// parse to the same code, and it raises as EIdSMTPReplyError.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/TStringList.h"
#include "smtp/connection/TIdReplySMTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Lines as the transport delivers them: split at LF, one CR before it removed.
    TStringList lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.Add(line);
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
    TIdReplySMTP reply;
    for (int i = 0; i < lines.Count(); ++i) (void)reply.IsFinalLine(lines[i]);
    try {
        reply.ParseReplyLines(lines);
    } catch (const EIdException&) {
        return 0;
    }
    for (int i = 0; i < reply.Text().Count(); ++i) {
        fuzz::Check(reply.Text()[i].find('\n') == std::string::npos, "LF inside reply text", reply.Text()[i]);
    }
    (void)reply.CodeNumber();
    (void)reply.EnhancedCode().ReplyAsStr();
    if (reply.CodeNumber() >= 100) {
        TStringList formatted = reply.FormatReplyLines();
        TIdReplySMTP again;
        try {
            again.ParseReplyLines(formatted);
        } catch (const EIdException&) {
            fuzz::Fail("a formatted reply does not parse", formatted.Text());
        }
        fuzz::Check(again.CodeNumber() == reply.CodeNumber(), "a formatted reply parses to another code",
                    formatted.Text());
    }
    try {
        reply.RaiseAsError();
        fuzz::Fail("RaiseAsError returned");
    } catch (const EIdSMTPReplyError& e) {
        fuzz::Check(e.ReplyNumber() == reply.CodeNumber(), "error carries another code");
    }
    return 0;
}
