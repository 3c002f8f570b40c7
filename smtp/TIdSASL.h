#pragma once
// One SASL authentication mechanism (RFC 4422). The system ships none;
// mechanisms derive from this class and supply the exchange.
#include <string>
#include <vector>

#include "platform/EIdException.h"
#include "platform/TIdBaseComponent.h"
#include "platform/TStringList.h"

KORVEX_DECLARE_EXCEPTION(EIdSASLException, EIdException);
// "Need SASL mechanisms to login with it!!"
KORVEX_DECLARE_EXCEPTION(EIdSASLMechNeeded, EIdSASLException);
// The server kept answering with a continue code past
// TIdSASLEntries::kMaxSASLRounds responses; the exchange was cancelled.
KORVEX_DECLARE_EXCEPTION(EIdSASLTooManyRounds, EIdSASLException);
// A login is required but none of the mechanisms asked for is offered by
// the server (or it offers no AUTH at all); the message names both sides.
KORVEX_DECLARE_EXCEPTION(EIdSASLMechNotOffered, EIdSASLException);

class TIdSASLEntries;

class TIdSASL : public TIdBaseComponent {
public:
    // Adds itself to the process-wide list of mechanisms.
    TIdSASL();
    explicit TIdSASL(TIdBaseComponent* owner);
    // Removes itself from the process-wide list and from every mechanism
    // list that refers to it.
    ~TIdSASL() override;

    // The response to the server's first (decoded) challenge.
    virtual std::string BeginExchange(const std::string& challenge);
    // The response to a later challenge. Here: empty.
    virtual std::string ContinueExchange(const std::string& challenge);
    virtual void EndExchange();
    // False for a null list; otherwise whether names holds MechanismName
    // (whole entry, ASCII case ignored).
    virtual bool IsOfferedBy(const TStringList* names) const;
    // The name sent after AUTH. Here: empty.
    virtual std::string MechanismName() const;
    // Mechanisms that speak first (RFC 4954 initial response) answer true
    // and give the response; it is also their answer to an empty first
    // challenge. Here: false.
    virtual bool HasInitialResponse() const { return false; }
    virtual std::string InitialResponse() { return std::string(); }
    // What the server reported about a failed exchange, decoded (the JSON
    // error of the OAuth mechanisms); empty when nothing was reported.
    virtual std::string ErrorReport() const { return std::string(); }

    // Lists that hold an entry for this mechanism; they are told when it
    // is freed.
    void FreeNotification(TIdSASLEntries* entries);
    void RemoveFreeNotification(TIdSASLEntries* entries);

    // How many mechanisms exist in the process right now.
    static std::size_t LiveCount();
    // Tells every mechanism that entries is going away.
    static void ForgetEntries(TIdSASLEntries* entries);

private:
    void Register();
    std::vector<TIdSASLEntries*> listeners_;
};
