#pragma once
// One mailbox: an address and an optional display name, with the text form
// used in address header fields ("Name <local@domain>").
#include <string>
#include <string_view>

#include "platform/EIdException.h"

// Raised by the mailbox parser for an "@" outside the angle brackets once a
// "<" has been seen.
KORVEX_DECLARE_EXCEPTION(EIdEmailParseError, EIdException);

class TIdEMailAddressItem {
public:
    TIdEMailAddressItem() = default;
    virtual ~TIdEMailAddressItem() = default;
    TIdEMailAddressItem(const TIdEMailAddressItem&) = delete;
    TIdEMailAddressItem& operator=(const TIdEMailAddressItem&) = delete;

    // Copies Address and Name.
    void Assign(const TIdEMailAddressItem& other);

    // The address (local part, "@", domain), stored unchanged.
    const std::string& Address() const { return address_; }
    void SetAddress(std::string v) { address_ = std::move(v); }
    // The display name; empty when none.
    const std::string& Name() const { return name_; }
    void SetName(std::string v) { name_ = std::move(v); }

    // The text form: the address alone, or the display name (quoted when it
    // holds characters outside the plain set) followed by the address in
    // angle brackets. Every text form parses back to the same address: an
    // address that only reads back unbracketed is written bare.
    std::string Text() const;
    // The text form as one entry of an address list: like Text, but an
    // entry that is not the last never leaves a quote or comment open, which
    // would swallow the entries after it.
    std::string ListEntryText(bool isLast) const;
    // Parses one mailbox; replaces Address and Name. CR and LF count as
    // spaces, so no line break can reach either field through this path.
    // Throws EIdEmailParseError "@ Outside address".
    void SetText(std::string_view value);

    // The address part of the text form: "<...>" when a name goes with it or
    // the local part needs quoting, the bare address otherwise; "<>" for an
    // empty address with a name.
    std::string AddressForm() const;

    // The text after the last "@" of Address; empty without "@".
    std::string Domain() const;
    // Replaces everything after the first "@" (appends "@" + v without one).
    void SetDomain(std::string_view v);
    // The text before the last "@" of Address; empty without "@".
    std::string User() const;
    // Replaces everything before the first "@" (an address without "@"
    // becomes the domain of the result).
    void SetUser(std::string_view v);

private:
    std::string address_;
    std::string name_;
};
