#pragma once
// One entry of a mechanism list: a reference to a mechanism it does not own.
#include <string>

class TIdSASL;
class TIdSASLEntries;

class TIdSASLListEntry {
public:
    explicit TIdSASLListEntry(TIdSASLEntries* collection = nullptr) : collection_(collection) {}

    TIdSASL* SASL() const { return sasl_; }
    void SetSASL(TIdSASL* value);
    // The mechanism's name when SASL is set, else the item's class name.
    std::string DisplayName() const;
    // Copies the reference.
    void Assign(const TIdSASLListEntry& source) { SetSASL(source.SASL()); }
    TIdSASLEntries* Collection() const { return collection_; }

private:
    TIdSASLEntries* collection_;
    TIdSASL* sasl_ = nullptr;
};
