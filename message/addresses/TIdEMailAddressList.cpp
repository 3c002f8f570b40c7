#include "message/addresses/TIdEMailAddressList.h"

#include <algorithm>

#include "platform/ByteString.h"

namespace {

// A mailbox whose text form is empty or "<>": no address and no name. A
// name of nothing but spaces and control bytes counts as none, because it
// reads back as none.
bool IsEmptyMailbox(const TIdEMailAddressItem& item) {
    if (!item.Address().empty()) return false;
    return bytes::Trim(item.Name()).empty();
}

}  // namespace

TIdEMailAddressItem& TIdEMailAddressList::Add() {
    items_.push_back(std::make_unique<TIdEMailAddressItem>());
    return *items_.back();
}

TIdEMailAddressItem& TIdEMailAddressList::Items(int index) {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<std::size_t>(index)];
}

const TIdEMailAddressItem& TIdEMailAddressList::Items(int index) const {
    return const_cast<TIdEMailAddressList*>(this)->Items(index);
}

void TIdEMailAddressList::Delete(int index) {
    Items(index);  // range check
    items_.erase(items_.begin() + index);
}

void TIdEMailAddressList::Assign(const TIdEMailAddressList& other) {
    if (&other == this) return;
    items_.clear();
    for (const auto& item : other.items_) Add().Assign(*item);
}

std::string TIdEMailAddressList::ListText() const {
    std::string r;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!r.empty()) r += ", ";
        r += items_[i]->ListEntryText(i + 1 == items_.size());
    }
    return r;
}

void TIdEMailAddressList::AddParsed(std::string_view text) {
    TIdEMailAddressItem& item = Add();
    item.SetText(text);  // a parse error leaves the item in the list
    if (IsEmptyMailbox(item)) items_.pop_back();
}

void TIdEMailAddressList::SetListText(std::string_view value) {
    items_.clear();
    if (bytes::Trim(value).empty()) return;

    constexpr std::string_view kSeparators = ":;(\", \t";
    std::string_view d = value;
    std::size_t i = d.find_first_of(kSeparators);
    if (i == std::string_view::npos) {
        // Mends the lone-entry path to drop an empty or "<>" mailbox like
        // every other path does, so a list never holds an empty recipient.
        AddParsed(bytes::TrimLeft(d));
        return;
    }

    std::string pending;
    bool inQuote = false;
    int depth = 0;
    std::size_t s = 0;  // the unconsumed text is d[s..]
    while (i != std::string_view::npos) {
        switch (d[i]) {
            case ' ':
            case '\t':
            case '(':
            case ')':
            case '"':
                if (d[i] == '"') inQuote = !inQuote;
                if (d[i] == '(') ++depth;
                if (d[i] == ')') --depth;
                pending.append(d.substr(s, i - s + 1));
                s = i + 1;
                break;
            case ',':
                pending.append(d.substr(s, i - s));
                s = i + 1;
                AddParsed(pending);
                pending.clear();
                break;
            case ':':
                // A group name ("Friends: a@b, c@d;") is not a mailbox.
                s = i + 1;
                pending.clear();
                break;
            case ';':
                pending.append(d.substr(s, i - s));
                s = i + 1;
                if (!bytes::Trim(pending).empty()) {
                    AddParsed(bytes::TrimLeft(pending));
                    pending.clear();
                }
                break;
            case '\\': {
                std::size_t e = std::min(i + 2, d.size());
                pending.append(d.substr(s, e - s));
                s = e;
                break;
            }
            default:
                s = i + 1;
                break;
        }
        std::string_view delimiters = depth > 0 ? "(\\)" : inQuote ? "\"\\" : kSeparators;
        i = s < d.size() ? d.find_first_of(delimiters, s) : std::string_view::npos;
    }
    std::string_view rest = d.substr(std::min(s, d.size()));
    if (bytes::Trim(pending).empty() && bytes::Trim(rest).empty()) return;
    pending.append(rest);
    AddParsed(bytes::TrimLeft(pending));
}
