/*
 * Decides the TLS mode and what happens when an upgrade cannot go ahead. SetUseTLS checks the
 * transport and moves Port between the plain and implicit-TLS ports, and SetIOHandler and Loaded
 * turn TLS off when the transport cannot encrypt. The three Handle routines share one rule:
 * utUseRequireTLS fails at once, otherwise the matching event decides. FailTLS closes the
 * connection and throws the fitting error.
 */
#include "smtp/connection/TIdExplicitTLSClient.h"

namespace {
const char* const kNotAvailable = "SSL is not available on this server.";
const char* const kCommandFailed = "Start SSL negotiation command failed.";
}  // namespace

TIdExplicitTLSClient::TIdExplicitTLSClient() = default;

TIdExplicitTLSClient::TIdExplicitTLSClient(TIdBaseComponent* owner) : TIdTCPClientCustom(owner) {}

void TIdExplicitTLSClient::SetUseTLS(TIdUseTLS value) {
    if (IsConnected())
        throw EIdTLSClientCanNotSetWhileConnected("This value can not be set while the client is connected.");
    // While loading, the value is stored as given and every check is left to Loaded().
    if (loading_) {
        useTLS_ = value;
        return;
    }
    if (value != TIdUseTLS::utNoTLSSupport) RequireTLSTransport();
    if (value != useTLS_) {
        // Port moves only while it still equals the other default. With PlainPort 25 and
        // ImplicitTLSPort 465, Port 25 becomes 465 for utUseImplicitTLS and goes back to 25 for
        // any other mode; a custom Port such as 2525 stays.
        if (value == TIdUseTLS::utUseImplicitTLS) {
            if (Port() == plainPort_) SetPort(implicitTLSPort_);
        } else if (Port() == implicitTLSPort_) {
            SetPort(plainPort_);
        }
        useTLS_ = value;
    }
}

void TIdExplicitTLSClient::SetIOHandler(TIdIOHandler* handler) {
    TIdTCPClientCustom::SetIOHandler(handler);
    if (!loading_ && useTLS_ != TIdUseTLS::utNoTLSSupport && !TransportIsTLSCapable())
        SetUseTLS(TIdUseTLS::utNoTLSSupport);
}

void TIdExplicitTLSClient::Loaded() {
    // loading_ is cleared first so the SetUseTLS call below runs the full setter, port move
    // included, instead of only storing the value.
    loading_ = false;
    if (useTLS_ != TIdUseTLS::utNoTLSSupport && !TransportIsTLSCapable()) SetUseTLS(TIdUseTLS::utNoTLSSupport);
}

bool TIdExplicitTLSClient::OffersTLS() { return false; }

std::string TIdExplicitTLSClient::HandshakeFailureText(const EIdTLSHandshakeError& cause) const {
    return "TLS to " + Host() + ":" + std::to_string(Port()) + " failed: " + cause.Message();
}

void TIdExplicitTLSClient::RequireTLSTransport() {
    if (!TransportIsTLSCapable()) throw EIdTLSClientSSLIOHandlerRequred("SSL IOHandler is required for this setting");
}

void TIdExplicitTLSClient::StartTLSHandshake() { IOHandler()->SetPassThrough(false); }

void TIdExplicitTLSClient::FailTLS(bool handshake, const char* message, const EIdTLSHandshakeError* cause,
                                   std::string refusal) {
    // Closing before the throw leaves no half-upgraded connection open. The handshake error
    // prefers the transport's own reason, kind and certificate over the fixed message.
    if (IsConnected()) CloseConnection(true);
    if (handshake && cause)
        throw EIdTLSClientTLSHandShakeFailed(HandshakeFailureText(*cause), cause->Kind(), cause->Certificate());
    if (handshake) throw EIdTLSClientTLSHandShakeFailed(message);
    throw EIdTLSClientTLSNotAvailable(message, std::move(refusal));
}

void TIdExplicitTLSClient::HandleTLSNotOffered() {
    if (useTLS_ == TIdUseTLS::utUseRequireTLS) FailTLS(false, kNotAvailable);
    if (!OnTLSNotAvailable) return;
    // cont starts true here, so with no handler the dialogue goes on unencrypted. The refused and
    // handshake cases start false and fail instead.
    bool cont = true;
    OnTLSNotAvailable(this, cont);
    if (!cont) FailTLS(false, kNotAvailable);
}

void TIdExplicitTLSClient::HandleTLSCommandRefused() {
    // The refusal, kept before the goodbye replaces LastReply.
    const std::string refusal = RefusalText();
    if (useTLS_ == TIdUseTLS::utUseRequireTLS) FailTLS(false, kNotAvailable, nullptr, refusal);
    bool cont = false;
    if (OnTLSCommandRefused) OnTLSCommandRefused(this, cont);
    if (!cont) FailTLS(false, kCommandFailed, nullptr, refusal);
}

std::string TIdExplicitTLSClient::RefusalText() {
    // One line, at most 300 bytes, no control character: the server's
    // words go to the console as they are.
    std::string text;
    for (const std::string& line : LastReply().FormatReplyLines()) {
        if (!text.empty()) text += ' ';
        text += line;
    }
    // A 400-byte text becomes its first 300 bytes followed by "...". Bytes below 0x20 and DEL,
    // such as a tab or a stray CR, then become '?'.
    if (text.size() > 300) text = text.substr(0, 300) + "...";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

void TIdExplicitTLSClient::HandleTLSHandshakeError(const EIdTLSHandshakeError* cause) {
    if (useTLS_ == TIdUseTLS::utUseRequireTLS) FailTLS(true, kNotAvailable, cause);
    bool cont = false;
    if (OnTLSHandshakeError) OnTLSHandshakeError(this, cont);
    if (!cont) FailTLS(true, kNotAvailable, cause);
}
