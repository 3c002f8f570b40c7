#include "platform/TlsIOHandler.h"

void TlsIOHandler::Handshake() {
    if (Unread() > 0) {
        Close();
        throw EIdTLSHandshakeError(TlsFailure::Other,
                                   "The server sent data before the TLS handshake (after its go-ahead); "
                                   "the connection was closed without using it.");
    }
    TlsOptions options = options_;
    if (options.serverName.empty()) options.serverName = Host();
    if (options.timeoutMs <= 0) options.timeoutMs = ReadTimeout();
    try {
        info_ = TlsInfo{};
        ReplaceChannel(StartTlsClient(TakeChannel(), options, info_));
    } catch (...) {
        Close();
        throw;
    }
    encrypted_ = true;
}

void TlsIOHandler::SetPassThrough(bool value) {
    const bool wasPlain = passThrough_;
    passThrough_ = value;
    if (wasPlain && !value && Opened()) Handshake();
}

void TlsIOHandler::Open() {
    encrypted_ = false;
    TIdIOHandler::Open();
    if (!passThrough_) Handshake();
}
