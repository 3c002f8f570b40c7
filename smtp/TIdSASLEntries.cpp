/*
 * Holds entries that point to mechanisms it does not own and runs the AUTH exchange.
 * LogInWithMechanisms parses the server's offer, picks candidates in list order from last to
 * first, and tries each through TryMechanism until one succeeds. Entries register this list with
 * their mechanism, so a freed mechanism removes its own entries.
 */
#include "smtp/TIdSASLEntries.h"

#include <algorithm>
#include <string>

#include "coders/TIdDecoderMIME.h"
#include "coders/TIdEncoderMIME.h"
#include "platform/ByteString.h"
#include "platform/Exception.h"
#include "smtp/AuthOffer.h"
#include "smtp/TIdSASL.h"
#include "smtp/connection/TIdTCPConnection.h"

namespace {

bool Contains(const std::vector<std::string>& codes, const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The challenge of the last reply: its text lines joined with CR LF,
// trailing blanks removed, base64-decoded.
std::string Challenge(TIdTCPConnection& connection, TIdDecoderMIME& decoder) {
    return decoder.DecodeText(bytes::TrimRight(connection.LastReply().Text().Text()));
}

}  // namespace

TIdSASLEntries::~TIdSASLEntries() { TIdSASL::ForgetEntries(this); }

TIdSASLListEntry& TIdSASLEntries::Add() {
    // Each entry knows this list, so a later SetSASL registers the list for free notification.
    items_.push_back(std::make_unique<TIdSASLListEntry>(this));
    return *items_.back();
}

TIdSASLListEntry& TIdSASLEntries::Add(TIdSASL* sasl) {
    TIdSASLListEntry& e = Add();
    e.SetSASL(sasl);
    return e;
}

std::size_t TIdSASLEntries::CheckedIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return static_cast<std::size_t>(index);
}

void TIdSASLEntries::Delete(int index) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(CheckedIndex(index)));
}

void TIdSASLEntries::Assign(const TIdSASLEntries& source) {
    // Without this guard, clearing items_ would also empty the source.
    if (&source == this) return;
    items_.clear();
    for (const auto& e : source.items_) Add().Assign(*e);
}

void TIdSASLEntries::RemoveByComp(TIdSASL* sasl) {
    // Walks backward, so each Delete shifts only entries already visited.
    for (int i = Count() - 1; i >= 0; --i)
        if (items_[static_cast<std::size_t>(i)]->SASL() == sasl) Delete(i);
}

bool TIdSASLEntries::LogInWithMechanisms(const std::string& command, const std::vector<std::string>& okCodes,
                                         const std::vector<std::string>& continueCodes, TIdTCPConnection& connection,
                                         const TStringList* capabilities, const std::string& tag) {
    std::unique_ptr<TStringList> offered = ParseAuthOffer(capabilities, tag);
    const std::vector<TIdSASL*> candidates = Candidates(offered.get());
    // Returns false without sending anything when no listed mechanism is offered.
    if (candidates.empty()) return false;
    TIdEncoderMIME encoder;
    TIdDecoderMIME decoder;
    for (TIdSASL* s : candidates)
        if (TryMechanism(command, *s, encoder, decoder, okCodes, continueCodes, connection)) return true;
    return false;
}

std::vector<TIdSASL*> TIdSASLEntries::Candidates(const TStringList* offered) const {
    std::vector<TIdSASL*> candidates;
    for (int i = Count() - 1; i >= 0; --i) {
        TIdSASL* s = Items(i).SASL();
        if (!s) continue;
        // A null offer, as from null capabilities, filters nothing.
        if (offered && !s->IsOfferedBy(offered)) continue;
        // Two entries for one mechanism yield one try.
        if (std::find(candidates.begin(), candidates.end(), s) == candidates.end()) candidates.push_back(s);
    }
    return candidates;
}

bool TIdSASLEntries::TryMechanism(const std::string& command, TIdSASL& mechanism, TIdEncoderMIME& encoder,
                                  TIdDecoderMIME& decoder, const std::vector<std::string>& okCodes,
                                  const std::vector<std::string>& continueCodes, TIdTCPConnection& connection) {
    const std::string start = command + " " + mechanism.MechanismName();
    std::string initial;
    bool initialPending = false;
    if (mechanism.HasInitialResponse()) {
        initial = encoder.EncodeText(mechanism.InitialResponse());
        // RFC 4954: an empty initial response is sent as "=".
        if (initial.empty()) initial = "=";
        // The line length adds a space and CR LF. For "AUTH PLAIN" (10) with a 500-character
        // response, 10 + 1 + 500 + 2 = 513 > 512, so the response waits for the first continue
        // reply.
        initialPending = start.size() + 1 + initial.size() + 2 > kMaxAuthLine;
    }
    if (mechanism.HasInitialResponse() && !initialPending)
        connection.ExecuteSecretCommand(start + " " + initial, start.size() + 1, {});
    else
        connection.ExecuteCommand(start, -1);
    auto code = [&connection]() { return connection.LastReply().Code(); };
    // Any reply other than an ok or continue code fails this mechanism, and the caller moves on to
    // the next.
    if (!Contains(okCodes, code()) && !Contains(continueCodes, code())) return false;
    if (Contains(okCodes, code())) return true;

    // A mechanism's later answers are secret as much as its first one.
    auto respond = [&](const std::string& encoded) { connection.ExecuteSecretCommand(encoded, 0, {}); };
    auto noteError = [&]() {
        if (!mechanism.ErrorReport().empty()) connection.Trace(false, "<decoded: " + mechanism.ErrorReport() + ">");
    };
    if (initialPending) {
        // A deferred response goes out as the first answer; an empty one, held as "=", becomes an
        // empty line.
        respond(initial == "=" ? std::string() : initial);
    } else {
        // Without a deferred response, the first answer is computed from the decoded first
        // challenge.
        std::string response = mechanism.BeginExchange(Challenge(connection, decoder));
        noteError();
        respond(encoder.EncodeText(response));
    }
    if (!Contains(okCodes, code()) && !Contains(continueCodes, code())) {
        mechanism.EndExchange();
        return false;
    }
    // Counts the responses already sent. With the limit at 50, the loop throws before sending a
    // 51st.
    int rounds = 1;
    while (Contains(continueCodes, code())) {
        if (++rounds > kMaxSASLRounds) {
            mechanism.EndExchange();
            // "*" cancels the exchange; the server must answer 501.
            connection.ExecuteCommand("*", -1);
            throw EIdSASLTooManyRounds("SASL exchange cancelled: the server asked for more than " +
                                       std::to_string(kMaxSASLRounds) + " responses.");
        }
        const std::string response = mechanism.ContinueExchange(Challenge(connection, decoder));
        noteError();
        respond(encoder.EncodeText(response));
        // Every failure path calls EndExchange before returning, so the mechanism can reset its
        // state.
        if (!Contains(okCodes, code()) && !Contains(continueCodes, code())) {
            mechanism.EndExchange();
            return false;
        }
    }
    const bool result = Contains(okCodes, code());
    // The result is read before EndExchange runs.
    mechanism.EndExchange();
    return result;
}
