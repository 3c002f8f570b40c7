#pragma once
// The ordered list of SASL mechanisms a client may log in with, and the
// SASL exchange itself (RFC 4954 for SMTP).
#include <memory>
#include <string>
#include <vector>

#include "platform/TIdBaseComponent.h"
#include "platform/TStringList.h"
#include "smtp/TIdSASLListEntry.h"

class TIdSASL;
class TIdTCPConnection;
class TIdEncoderMIME;
class TIdDecoderMIME;

class TIdSASLEntries {
public:
    // Responses one mechanism may send in one exchange. Real mechanisms
    // need a handful; a server that keeps sending challenges is cut off.
    static constexpr int kMaxSASLRounds = 50;

    explicit TIdSASLEntries(TIdBaseComponent* owner = nullptr) : owner_(owner) {}
    ~TIdSASLEntries();
    TIdSASLEntries(const TIdSASLEntries&) = delete;
    TIdSASLEntries& operator=(const TIdSASLEntries&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    // Items and Delete throw EListError for an index out of range.
    TIdSASLListEntry& Items(int index) { return *items_[CheckedIndex(index)]; }
    const TIdSASLListEntry& Items(int index) const { return *items_[CheckedIndex(index)]; }
    // Appends an empty entry (or one for sasl) and returns it.
    TIdSASLListEntry& Add();
    TIdSASLListEntry& Add(TIdSASL* sasl);
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Copies the entries (the references) of source.
    void Assign(const TIdSASLEntries& source);
    // Removes every entry referring to sasl, from the last to the first.
    void RemoveByComp(TIdSASL* sasl);

    // The longest AUTH command line with its initial response, CR LF
    // included (RFC 4954 section 4); a longer response waits for the 334.
    static constexpr std::size_t kMaxAuthLine = 512;

    // The mechanisms to try, in the order to try them: the listed ones
    // (from the last entry to the first, each once) that offered holds, or
    // all of them when offered is null.
    std::vector<TIdSASL*> Candidates(const TStringList* offered) const;

    // Tries the listed mechanisms that the server offers (all of them when
    // capabilities is null), from the last entry to the first, each once;
    // true at the first that succeeds.
    bool LogInWithMechanisms(const std::string& command, const std::vector<std::string>& okCodes,
                             const std::vector<std::string>& continueCodes, TIdTCPConnection& connection,
                             const TStringList* capabilities, const std::string& tag);
    // One mechanism: command + " " + name (with the base64 initial response
    // when the mechanism has one and the line stays within kMaxAuthLine;
    // otherwise that response follows the first continue reply), then
    // base64 responses to the base64 challenges while the server answers a
    // continue code. Every response is traced redacted. Codes are compared
    // as text. Past kMaxSASLRounds responses the exchange is
    // cancelled with "*" (RFC 4954 section 4) and EIdSASLTooManyRounds raised.
    static bool TryMechanism(const std::string& command, TIdSASL& mechanism, TIdEncoderMIME& encoder,
                             TIdDecoderMIME& decoder, const std::vector<std::string>& okCodes,
                             const std::vector<std::string>& continueCodes, TIdTCPConnection& connection);

    TIdBaseComponent* Owner() const { return owner_; }

private:
    std::size_t CheckedIndex(int index) const;

    TIdBaseComponent* owner_;
    std::vector<std::unique_ptr<TIdSASLListEntry>> items_;
};
