/*
 * Renders address header values: RenderAddressList joins each item's RenderAddressItem result with
 * ", ". Because RenderAddressItem may copy the address into an empty name first, rendering can
 * change the list's items.
 */
#include "message/addresses/AddressRendering.h"

#include <string>

#include "message/addresses/TIdEMailAddressItem.h"
#include "message/addresses/TIdEMailAddressList.h"

std::string RenderAddressItem(TIdEMailAddressItem& item, char encoding, TTransfer transfer, std::string_view charSet,
                              bool useAddressForName) {
    // This happens before the name is read, so an item with only a@b renders as "a@b" <a@b>.
    if (useAddressForName && item.Name().empty()) item.SetName(item.Address());
    // The address goes into a header line: a CR or LF in it would break the line.
    std::string address = item.Address();
    for (char& c : address)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string& name = item.Name();
    if (name.empty()) return address;
    // Any byte outside 32..126 (tab, CR, LF or eight-bit) sends the whole name to encoded words
    // instead of quotes.
    bool printable = true;
    for (char c : name) {
        const auto x = static_cast<unsigned char>(c);
        if (x < 32 || x > 126) {
            printable = false;
            break;
        }
    }
    std::string out;
    if (printable) {
        // This is room for the two quotes, " <" and ">"; the backslash escapes may grow the string
        // past it.
        out.reserve(name.size() + address.size() + 6);
        out.push_back('"');
        for (char c : name) {
            if (c == '\\' || c == '"') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    } else {
        out = EncodeHeaderWords(name, kAddressNameSpecials, encoding, transfer, charSet);
    }
    out.append(" <").append(address).append(">");
    return out;
}

std::string RenderAddressList(TIdEMailAddressList& list, char encoding, TTransfer transfer, bool useAddressForName,
                              std::string_view charSet) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) out.append(", ");
        out.append(RenderAddressItem(list[i], encoding, transfer, charSet, useAddressForName));
    }
    return out;
}
