#pragma once
// Address rendering for the address headers (RFC 5322 section 3.4): a
// mailbox with its display name quoted or as RFC 2047 encoded words.
#include <string>
#include <string_view>

#include "coders/HeaderEncoding.h"
#include "message/addresses/TIdEMailAddressList.h"

// One mailbox as a header value: the address alone when there is no name; a
// printable name in double quotes (backslash before "\" and "\""), or the name
// as encoded words, then " <address>". With useAddressForName an empty Name
// is first set to the Address (the item changes).
std::string RenderAddressItem(TIdEMailAddressItem& item, char encoding, TTransfer transfer, std::string_view charSet,
                              bool useAddressForName);

// Every item rendered with RenderAddressItem, joined by ", "; "" for an empty list.
std::string RenderAddressList(TIdEMailAddressList& list, char encoding, TTransfer transfer, bool useAddressForName,
                              std::string_view charSet);
