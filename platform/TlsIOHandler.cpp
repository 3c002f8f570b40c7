#include "platform/TlsIOHandler.h"

#include "platform/TlsPolicy.h"

void TlsIOHandler::Handshake() {
    if (Unread() > 0) {
        Close();
        throw TlsHandshakeError(TlsFailure::EarlyData, {});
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
