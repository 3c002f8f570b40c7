// Code-set facts that hold on every platform.
#include "platform/SystemInfo.h"

#include "platform/ByteString.h"

namespace sysinfo {

namespace {
// Drops every '-' and '_' so that the spellings "utf-8", "utf_8" and "utf8" all give "utf8".
std::string Normalise(const std::string& codeset) {
    std::string r;
    for (char c : codeset)
        if (c != '-' && c != '_') r += bytes::LowCase(c);
    return r;
}
}  // namespace

bool IsUtf8Codeset(const std::string& codeset) { return Normalise(codeset) == "utf8"; }

// Unknown code sets, UTF-8 among them, give false. Example: 0xA0 is not a lead byte in
// "Shift_JIS", whose lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC. In "GBK" it is, since the lead
// bytes there run from 0x81 to 0xFE.
bool IsLeadByteIn(const std::string& codeset, unsigned char c) {
    std::string n = Normalise(codeset);
    if (n == "sjis" || n == "shiftjis" || n == "cp932" || n == "windows31j")
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (n == "gbk" || n == "gb2312" || n == "gb18030" || n == "cp936" || n == "euccn") return c >= 0x81 && c <= 0xFE;
    if (n == "big5" || n == "big5hkscs" || n == "cp950") return c >= 0x81 && c <= 0xFE;
    if (n == "euckr" || n == "cp949" || n == "uhc") return c >= 0x81 && c <= 0xFE;
    return false;
}

}  // namespace sysinfo
