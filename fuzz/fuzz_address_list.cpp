// The address list parser: any text either parses or raises
// EIdEmailParseError, and no parsed address holds CR or LF; for addresses
// without brackets, quotes, separators, spaces or control bytes (in a text
// without control bytes), the list's text form
// parses back to the same addresses.
#include <algorithm>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "message/addresses/TIdEMailAddressList.h"

namespace {
bool PlainAddress(const std::string& a) {
    return std::none_of(a.begin(), a.end(), [](char c) {
        return (c >= 0 && c <= 32) || c == 127 || c == '<' || c == '>' || c == '(' || c == ')' || c == '"' ||
               c == '\\' || c == ',' || c == ';' || c == ':';
    });
}
bool PlainAddresses(const TIdEMailAddressList& list) {
    return std::all_of(list.begin(), list.end(), [](const auto& item) { return PlainAddress(item->Address()); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TIdEMailAddressList list;
    try {
        list.SetListText(text);
    } catch (const EIdEmailParseError&) {
        return 0;
    }
    for (const auto& item : list) {
        fuzz::Check(item->Address().find_first_of("\r\n") == std::string::npos, "CR or LF in a parsed address",
                    item->Address());
    }
    // The round trip is promised for addresses a mail system can carry. An
    // unbracketed address can pick up brackets, quotes, separators, spaces or control
    // bytes (text after it is glued on); its text form then need not parse back
    // to the same bytes, since trimming and the bracket rules cut them off.
    // Names, too, lose control bytes to trimming.
    if (std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 32) || c == 127; })) return 0;
    if (!PlainAddresses(list)) return 0;
    std::string written = list.ListText();
    TIdEMailAddressList again;
    try {
        again.SetListText(written);
    } catch (const EIdEmailParseError&) {
        fuzz::Fail("the list's own text form does not parse", written);
    }
    fuzz::Check(again.Count() == list.Count(), "re-parsed list has another count", written);
    for (int i = 0; i < list.Count(); ++i) {
        fuzz::Check(again[i].Address() == list[i].Address(), "re-parsed address differs", written);
    }
    return 0;
}
