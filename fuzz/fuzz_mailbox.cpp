// The mailbox parser: any text either parses or raises EIdEmailParseError;
// for an address without brackets, quotes, separators, spaces or control bytes (in a text
// without control bytes), the
// item's text form parses back to the same address.
#include <algorithm>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "message/addresses/TIdEMailAddressItem.h"

namespace {
bool PlainAddress(const std::string& a) {
    return std::none_of(a.begin(), a.end(), [](char c) {
        return (c >= 0 && c <= 32) || c == 127 || c == '<' || c == '>' || c == '(' || c == ')' || c == '"' ||
               c == '\\' || c == ',' || c == ';' || c == ':';
    });
}
bool PlainAddresses(const TIdEMailAddressItem& item) { return PlainAddress(item.Address()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TIdEMailAddressItem item;
    try {
        item.SetText(text);
    } catch (const EIdEmailParseError&) {
        return 0;
    }
    (void)item.Domain();
    (void)item.User();
    // The round trip is promised for addresses a mail system can carry. An
    // unbracketed address can pick up brackets, quotes, separators, spaces or control
    // bytes (text after it is glued on); its text form then need not parse back
    // to the same bytes, since trimming and the bracket rules cut them off.
    // Names, too, lose control bytes to trimming.
    if (std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 32) || c == 127; })) return 0;
    if (!PlainAddresses(item)) return 0;
    std::string written = item.Text();
    TIdEMailAddressItem again;
    try {
        again.SetText(written);
    } catch (const EIdEmailParseError&) {
        fuzz::Fail("the item's own text form does not parse", written);
    }
    fuzz::Check(again.Address() == item.Address(), "re-parsed address differs", written);
    return 0;
}
