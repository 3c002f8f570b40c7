#pragma once
// TLS as a step of the transport's chain (platform/TransportChain.h): the
// platform's TLS session laid around the channel beneath, at the connect
// (implicit TLS, RFC 8314) or onto the running chain when the transport
// leaves pass-through mode (STARTTLS, RFC 3207). Through a proxy it runs
// end to end with the server: the certificate checked is the server's.
#include <memory>

#include "platform/TIdIOHandler.h"
#include "platform/TlsChannel.h"
#include "platform/TransportChain.h"

class TlsStep final : public ChannelStep {
public:
    // Certificate checks and trust; serverName defaults to the host the
    // step leads to (the transport's Host) when empty.
    const TlsOptions& Options() const { return options_; }
    void SetOptions(TlsOptions v) { options_ = std::move(v); }

    bool Encrypts() const override { return true; }
    void Route(ConnectRequest& hop) override;
    // Any byte received and not yet read when the step is laid onto a
    // running chain came from the peer before the handshake, where nobody
    // can vouch for it (the STARTTLS response injection): EIdTLSHandshakeError
    // without a handshake. context.timeoutMs bounds the handshake's waits
    // unless the options set their own.
    std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext& context) override;

    // True once a handshake has succeeded since the last connect.
    bool Encrypted() const { return encrypted_; }
    // The facts of the last successful handshake.
    const TlsInfo& Info() const { return info_; }

private:
    TlsOptions options_;
    TlsInfo info_;
    std::string host_;
    bool encrypted_ = false;
};

// A transport whose chain ends in a TlsStep: plain pass-through until told
// to encrypt. Steps added before the TLS step (InsertStep(0, ...), a proxy)
// run beneath it.
class TlsIOHandler : public TIdIOHandler {
public:
    TlsIOHandler() { AddStep(tls_); }
    explicit TlsIOHandler(TIdBaseComponent* owner) : TIdIOHandler(owner) { AddStep(tls_); }

    const TlsOptions& Options() const { return tls_->Options(); }
    void SetOptions(TlsOptions v) { tls_->SetOptions(std::move(v)); }
    // True once a handshake has succeeded on the open connection.
    bool Encrypted() const { return tls_->Encrypted(); }
    const TlsInfo& Info() const { return tls_->Info(); }

private:
    std::shared_ptr<TlsStep> tls_ = std::make_shared<TlsStep>();
};
