/*
 * Runs the client side of an SMTP session: OpenConnection requires the 220 greeting and calls
 * SendHello, whose EHLO capability list NegotiateTLS, LogIn and RaiseNotOffered read. LogIn runs
 * NegotiateTLS, whose STARTTLS upgrade repeats the hello, then authenticates by AuthType. LogIn
 * sets authenticated_ and skips its work while it holds; CloseConnection clears it, so each
 * connection logs in once. ReadReplyLines closes the connection on any 421 before raising it.
 */
#include "smtp/TIdSMTP.h"

#include "coders/TIdDecoderMIME.h"
#include "coders/TIdEncoderMIME.h"
#include "platform/TlsChannel.h"
#include "platform/TransportErrors.h"
#include "smtp/AuthOffer.h"
#include "smtp/TIdSASL.h"

TIdSMTP::TIdSMTP() : sasl_(this) { SetPort(25); }

TIdSMTP::TIdSMTP(TIdBaseComponent* owner) : TIdSMTPBase(owner), sasl_(this) { SetPort(25); }

TIdSMTP::~TIdSMTP() = default;

// HELO returns no capability list, so STARTTLS and the AUTH offer can't be seen: the login drops
// to atDefault, and required or explicit TLS drops to none, with pipelining turned off in that
// case.
void TIdSMTP::SetUseEhlo(bool value) {
    useEhlo_ = value;
    if (!value) {
        authType_ = TIdSMTPAuthenticationType::atDefault;
        if (UseTLS() == TIdUseTLS::utUseRequireTLS || UseTLS() == TIdUseTLS::utUseExplicitTLS) {
            StoreUseTLS(TIdUseTLS::utNoTLSSupport);
            pipeLine_ = false;
        }
    }
}

// Every TLS mode turns SIZE on, and required or explicit TLS need the EHLO list to find STARTTLS,
// so EHLO is forced on; for example, utUseImplicitTLS sets useSize_ but leaves UseEhlo as it was.
void TIdSMTP::SetUseTLS(TIdUseTLS value) {
    TIdSMTPBase::SetUseTLS(value);
    if (UseTLS() != TIdUseTLS::utNoTLSSupport) useSize_ = true;
    if (UseTLS() == TIdUseTLS::utUseRequireTLS || UseTLS() == TIdUseTLS::utUseExplicitTLS) SetUseEhlo(true);
}

void TIdSMTP::OpenConnection() {
    if (TIdIOHandler* io = IOHandler()) {
        // Pass-through keeps the socket plain. For a TLS-capable handler the next line decides
        // instead: plain for every mode but implicit TLS. NegotiateTLS later upgrades only a
        // pass-through connection.
        if (UseTLS() == TIdUseTLS::utUseRequireTLS || UseTLS() == TIdUseTLS::utUseExplicitTLS) io->SetPassThrough(true);
        if (io->IsTLSCapable()) io->SetPassThrough(UseTLS() != TIdUseTLS::utUseImplicitTLS);
    }
    try {
        TIdSMTPBase::OpenConnection();
    } catch (const EIdTLSHandshakeError& e) {
        // Implicit TLS: the handshake ran inside the connect.
        throw EIdTLSClientTLSHandShakeFailed(HandshakeFailureText(e), e.Kind(), e.Certificate());
    }
    try {
        ReadReply(220);
        SendHello();
    } catch (const EIdReadTimeout&) {
        // A server that stopped answering will not answer QUIT either:
        // waiting for it would only double the time the run is held.
        CloseConnection(false);
        throw;
    } catch (const EIdWriteTimeout&) {
        // Nor will one that stopped taking data take a QUIT.
        CloseConnection(false);
        throw;
    } catch (...) {
        CloseConnection(true);
        throw;
    }
}

// Capabilities are cleared first, so the second hello after STARTTLS replaces the pre-TLS list
// instead of adding to it.
void TIdSMTP::SendHello() {
    ServerCapabilities().Clear();
    const std::string name = HeloName().empty() ? LocalHostName() : HeloName();
    ehloSession_ = false;
    // EHLO accepts any reply code, but only 250 counts. Anything else falls back to HELO, which
    // must get 250 or raise, and ehloSession_ stays false.
    if (UseEhlo() && ExecuteCommand("EHLO " + name, -1) == 250) {
        ehloSession_ = true;
        ServerCapabilities().AddStrings(LastReply().Text());
        // The reply's first line is the server's greeting, not a capability, so it is dropped.
        if (ServerCapabilities().Count() > 0) ServerCapabilities().Delete(0);
        return;
    }
    ExecuteCommand("HELO " + name, 250);
}

void TIdSMTP::NegotiateTLS() {
    TIdIOHandler* io = IOHandler();
    // There is nothing to do without a TLS-capable handler, with TLS off, or on a connection that
    // is already encrypted.
    if (!io || !io->IsTLSCapable() || UseTLS() == TIdUseTLS::utNoTLSSupport || !io->PassThrough()) return;
    try {
        if (!OffersTLS()) {
            HandleTLSNotOffered();
        } else if (ExecuteCommand("STARTTLS", -1) == 220) {
            try {
                StartTLSHandshake();
            } catch (const EIdTLSHandshakeError& e) {
                HandleTLSHandshakeError(&e);
            } catch (...) {
                HandleTLSHandshakeError(nullptr);
            }
            // The hello is repeated on the encrypted channel, which refreshes the capabilities
            // that LogIn reads next.
            SendHello();
        } else {
            HandleTLSCommandRefused();
        }
    } catch (...) {
        CloseConnection(true);
        throw;
    }
}

void TIdSMTP::NotifyPeerOfClose() { ExecuteCommand("QUIT", 221); }

void TIdSMTP::CloseConnection(bool notifyPeer) {
    // Inside mail data a QUIT would be read as message text and the reply
    // would never come; closing is what makes the server drop the message.
    // A server that let a wait run out would only let the QUIT's run out too.
    if (InMailData() || TimedOut()) notifyPeer = false;
    SetInMailData(false);
    TIdSMTPBase::CloseConnection(notifyPeer);
    authenticated_ = false;
}

void TIdSMTP::ReadReplyLines() {
    TIdSMTPBase::ReadReplyLines();
    if (LastReply().CodeNumber() == 421) {
        // The server is closing the channel: anything sent now (a cleanup
        // RSET, a QUIT) would fail on the closed connection and its error
        // would hide the server's reason.
        CloseConnection(false);
        RaiseLastReplyError();
    }
}

TIdSASL& TIdSMTP::AdoptMechanism(std::unique_ptr<TIdSASL> mechanism) {
    ownedMechanisms_.push_back(std::move(mechanism));
    // Adopted mechanisms stay at fixed addresses when the vector grows, since only the owning
    // pointers move.
    return *ownedMechanisms_.back();
}

void TIdSMTP::RaiseNotOffered(const TStringList* offered) {
    std::string asked = loginRequest_;
    if (asked.empty()) {
        // With no LoginRequest, atDefault is named as LOGIN, followed by every name that
        // Candidates gives for no offer list.
        if (authType_ == TIdSMTPAuthenticationType::atDefault) asked = "LOGIN";
        for (TIdSASL* s : sasl_.Candidates(nullptr)) asked += (asked.empty() ? "" : ", ") + s->MechanismName();
    }
    std::string names;
    if (offered)
        for (const std::string& n : *offered) names += (names.empty() ? "" : ", ") + n;
    // A null or empty offer list reads as no AUTH at all.
    if (names.empty()) names = "none, the server does not offer AUTH";
    throw EIdSASLMechNotOffered("The server offers no login mechanism that can be used here (asked: " + asked +
                                "; offered: " + names + ").");
}

void TIdSMTP::LogInRequired() {
    std::unique_ptr<TStringList> offered = ParseAuthOffer(&ServerCapabilities(), "AUTH");
    const std::vector<TIdSASL*> candidates = sasl_.Candidates(offered.get());
    if (candidates.empty()) RaiseNotOffered(offered.get());
    // Only the first: trying the next mechanism with the same wrong secret
    // would only add failed logins on the server's books.
    TIdSASL& mechanism = *candidates.front();
    TIdEncoderMIME encoder;
    TIdDecoderMIME decoder;
    // 235 means success and 334 a further challenge; the mechanism's data passes through the MIME
    // encoder and decoder.
    if (TIdSASLEntries::TryMechanism("AUTH", mechanism, encoder, decoder, {"235"}, {"334"}, *this)) {
        authenticated_ = true;
        return;
    }
    // The OAuth mechanisms keep the server's error challenge, and adding it to the reply text puts
    // it into the raised error.
    const std::string report = mechanism.ErrorReport();
    if (!report.empty()) LastReply().Text().Add("The server reported: " + report);
    RaiseLastReplyError();
}

bool TIdSMTP::LogIn() {
    if (authenticated_) return true;
    NegotiateTLS();
    switch (authType_) {
        case TIdSMTPAuthenticationType::atNone:
            authenticated_ = true;
            break;
        case TIdSMTPAuthenticationType::atDefault:
            if (!username_.empty()) {
                std::unique_ptr<TStringList> names = ParseAuthOffer(&ServerCapabilities(), "AUTH");
                if (names && names->IndexOf("LOGIN") >= 0) {
                    TIdEncoderMIME encoder;
                    // In AUTH LOGIN, each 334 asks for the next item, first the encoded user name
                    // and then the password, and 235 accepts.
                    ExecuteCommand("AUTH LOGIN", 334);
                    ExecuteSecretCommand(encoder.EncodeText(username_), 0, {334});
                    ExecuteSecretCommand(encoder.EncodeText(password_), 0, {235});
                    authenticated_ = true;
                } else if (loginRequired_) {
                    RaiseNotOffered(names.get());
                }
            }
            break;
        case TIdSMTPAuthenticationType::atSASL:
            if (sasl_.Count() == 0) throw EIdSASLMechNeeded("Need SASL mechanisms to login with it!!");
            if (loginRequired_) {
                LogInRequired();
                break;
            }
            // Without LoginRequired, the result of trying the entries against the AUTH offer
            // becomes Authenticated.
            authenticated_ = sasl_.LogInWithMechanisms("AUTH", {"235"}, {"334"}, *this, &ServerCapabilities(), "AUTH");
            break;
    }
    return authenticated_;
}

void TIdSMTP::ExpandMailingList(const std::string& name) { ExecuteCommand("EXPN " + name, TIdReplyCodes{250, 251}); }

std::string TIdSMTP::VerifyMailbox(const std::string& name) {
    ExecuteCommand("VRFY " + name, TIdReplyCodes{250, 251});
    return LastReply().Text().Empty() ? std::string() : LastReply().Text()[0];
}

void TIdSMTP::Assign(const TIdSMTP& source) {
    if (&source == this) return;
    authType_ = source.authType_;
    SetHeloName(source.HeloName());
    sasl_.Assign(source.sasl_);
    SetUseEhlo(source.UseEhlo());
    SetUseTLS(source.UseTLS());
    SetHost(source.Host());
    SetMailAgent(source.MailAgent());
    SetPort(source.Port());
    SetTag(source.Tag());
    username_ = source.username_;
    password_ = source.password_;
    loginRequired_ = source.loginRequired_;
    loginRequest_ = source.loginRequest_;
    // This is copied after SetUseTLS, which may have turned it on, so the source's own value wins.
    useSize_ = source.useSize_;
    OnTLSNotAvailable = source.OnTLSNotAvailable;
    OnTLSCommandRefused = source.OnTLSCommandRefused;
    OnTLSHandshakeError = source.OnTLSHandshakeError;
    OnConnected = source.OnConnected;
    OnDisconnected = source.OnDisconnected;
    OnWork = source.OnWork;
    OnWorkBegin = source.OnWorkBegin;
    OnWorkEnd = source.OnWorkEnd;
    OnStatus = source.OnStatus;
}
