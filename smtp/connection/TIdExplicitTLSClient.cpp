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
    if (loading_) {
        useTLS_ = value;
        return;
    }
    if (value != TIdUseTLS::utNoTLSSupport) RequireTLSTransport();
    if (value != useTLS_) {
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

void TIdExplicitTLSClient::FailTLS(bool handshake, const char* message, const EIdTLSHandshakeError* cause) {
    if (IsConnected()) CloseConnection(true);
    if (handshake && cause)
        throw EIdTLSClientTLSHandShakeFailed(HandshakeFailureText(*cause), cause->Kind(), cause->Certificate());
    if (handshake) throw EIdTLSClientTLSHandShakeFailed(message);
    throw EIdTLSClientTLSNotAvailable(message);
}

void TIdExplicitTLSClient::HandleTLSNotOffered() {
    if (useTLS_ == TIdUseTLS::utUseRequireTLS) FailTLS(false, kNotAvailable);
    if (!OnTLSNotAvailable) return;
    bool cont = true;
    OnTLSNotAvailable(this, cont);
    if (!cont) FailTLS(false, kNotAvailable);
}

void TIdExplicitTLSClient::HandleTLSCommandRefused() {
    if (useTLS_ == TIdUseTLS::utUseRequireTLS) FailTLS(false, kNotAvailable);
    bool cont = false;
    if (OnTLSCommandRefused) OnTLSCommandRefused(this, cont);
    if (!cont) FailTLS(false, kCommandFailed);
}

void TIdExplicitTLSClient::HandleTLSHandshakeError(const EIdTLSHandshakeError* cause) {
    if (useTLS_ == TIdUseTLS::utUseRequireTLS) FailTLS(true, kNotAvailable, cause);
    bool cont = false;
    if (OnTLSHandshakeError) OnTLSHandshakeError(this, cont);
    if (!cont) FailTLS(true, kNotAvailable, cause);
}
