#pragma once
// A TLS-capable transport: plain pass-through until told to encrypt, then
// the platform's TLS session over the same connection (STARTTLS, RFC 3207),
// or encrypted from the connect on (implicit TLS, RFC 8314).
#include "platform/TIdIOHandler.h"
#include "platform/TlsChannel.h"

class TlsIOHandler : public TIdIOHandler {
public:
    TlsIOHandler() = default;
    explicit TlsIOHandler(TIdBaseComponent* owner) : TIdIOHandler(owner) {}

    // Certificate checks and trust; serverName defaults to Host when empty.
    const TlsOptions& Options() const { return options_; }
    void SetOptions(TlsOptions v) { options_ = std::move(v); }

    bool IsTLSCapable() const override { return true; }
    bool PassThrough() const override { return passThrough_; }
    // Leaving pass-through on an open connection runs the handshake. Any
    // byte received and not yet read at that moment came from the peer
    // before the handshake, where nobody can vouch for it (the STARTTLS
    // response injection): the connection is closed and EIdTLSHandshakeError
    // raised. A failed handshake closes the connection too.
    void SetPassThrough(bool value) override;
    // Connects; in encrypted mode the handshake follows at once.
    void Open() override;

    // True once a handshake has succeeded on the open connection.
    bool Encrypted() const { return encrypted_; }
    // The facts of the last successful handshake.
    const TlsInfo& Info() const { return info_; }

private:
    void Handshake();

    TlsOptions options_;
    TlsInfo info_;
    bool passThrough_ = true;
    bool encrypted_ = false;
};
