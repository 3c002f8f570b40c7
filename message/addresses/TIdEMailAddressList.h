#pragma once
// An ordered, owned list of mailboxes and its text form: the mailboxes
// separated by commas or semicolons.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message/addresses/TIdEMailAddressItem.h"

class TIdEMailAddressList {
public:
    TIdEMailAddressList() = default;
    virtual ~TIdEMailAddressList() = default;
    TIdEMailAddressList(const TIdEMailAddressList&) = delete;
    TIdEMailAddressList& operator=(const TIdEMailAddressList&) = delete;

    // Appends a new empty item and returns it.
    TIdEMailAddressItem& Add();
    // Item at a 0-based index; throws EListError when out of range.
    TIdEMailAddressItem& Items(int index);
    const TIdEMailAddressItem& Items(int index) const;
    TIdEMailAddressItem& operator[](int index) { return Items(index); }
    const TIdEMailAddressItem& operator[](int index) const { return Items(index); }
    int Count() const { return static_cast<int>(items_.size()); }
    // Removes and frees the item at index; throws EListError when out of range.
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Replaces the items with copies of other's items.
    void Assign(const TIdEMailAddressList& other);

    // The items' Text joined by ", ".
    std::string ListText() const;
    // Empties the list and fills it from a text of mailboxes separated by
    // "," or ";" (outside double quotes and comments). A group name before
    // ":" is dropped; entries whose text form is empty or "<>" make no item.
    // Throws EIdEmailParseError from the mailbox parser; items parsed before
    // the failing one stay, and so does the failing one.
    void SetListText(std::string_view value);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    // Appends an item parsed from text; drops it again when its text form
    // is empty or "<>".
    void AddParsed(std::string_view text);

    std::vector<std::unique_ptr<TIdEMailAddressItem>> items_;
};
