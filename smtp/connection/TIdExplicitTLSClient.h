#pragma once
// A client that can run over TLS: implicitly from the connect, or
// explicitly after a STARTTLS-style command. The transport does the
// encryption; this class only asks it to switch modes.
#include <functional>

#include "platform/TStringList.h"
#include "platform/TlsChannel.h"
#include "smtp/connection/TIdTCPClientCustom.h"

enum class TIdUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

// (Asender, VContinue): VContinue true lets the dialogue go on unencrypted.
using TIdOnTLSNegotiationFailure = std::function<void(TIdBaseComponent* Asender, bool& VContinue)>;

class TIdExplicitTLSClient : public TIdTCPClientCustom {
public:
    TIdExplicitTLSClient();
    explicit TIdExplicitTLSClient(TIdBaseComponent* owner);

    TIdUseTLS UseTLS() const { return useTLS_; }
    // EIdTLSClientCanNotSetWhileConnected while connected;
    // EIdTLSClientSSLIOHandlerRequred for a TLS value without a TLS-capable
    // transport. Moves Port between PlainPort and ImplicitTLSPort.
    virtual void SetUseTLS(TIdUseTLS value);
    // The extension lines of the server's last hello reply.
    TStringList& ServerCapabilities() { return capabilities_; }
    const TStringList& ServerCapabilities() const { return capabilities_; }
    int PlainPort() const { return plainPort_; }
    void SetPlainPort(int v) { plainPort_ = v; }
    int ImplicitTLSPort() const { return implicitTLSPort_; }
    void SetImplicitTLSPort(int v) { implicitTLSPort_ = v; }

    TIdOnTLSNegotiationFailure OnTLSNotAvailable;
    TIdOnTLSNegotiationFailure OnTLSCommandRefused;
    TIdOnTLSNegotiationFailure OnTLSHandshakeError;

    // A transport that is not TLS-capable turns UseTLS off.
    void SetIOHandler(TIdIOHandler* handler) override;

    // Whether the server offers the upgrade. Here: false.
    virtual bool OffersTLS();
    // EIdTLSClientSSLIOHandlerRequred unless the transport is TLS-capable.
    virtual void RequireTLSTransport();
    // Switches the transport to encrypted mode (the handshake).
    virtual void StartTLSHandshake();

    // While loading from a stored form, UseTLS is stored without checks;
    // Loaded() then turns it off when the transport is not TLS-capable.
    void SetLoading(bool v) { loading_ = v; }
    bool Loading() const { return loading_; }
    virtual void Loaded();

protected:
    // "TLS to host:port failed: " and the transport's reason.
    std::string HandshakeFailureText(const EIdTLSHandshakeError& cause) const;
    // The three failure routines: with utUseRequireTLS fail at once;
    // otherwise ask the event and fail unless it sets VContinue. Failing
    // closes the connection (with notification) and throws.
    void HandleTLSNotOffered();
    void HandleTLSCommandRefused();
    // cause: the transport's reason, when it gave one; the raised error
    // carries its message, kind and certificate facts.
    void HandleTLSHandshakeError(const EIdTLSHandshakeError* cause = nullptr);
    // Stores UseTLS without the setter's checks.
    void StoreUseTLS(TIdUseTLS v) { useTLS_ = v; }
    bool TransportIsTLSCapable() const { return IOHandler() && IOHandler()->IsTLSCapable(); }

private:
    // LastReply as one printable line ("454 4.7.0 TLS not available").
    std::string RefusalText();
    [[noreturn]] void FailTLS(bool handshake, const char* message, const EIdTLSHandshakeError* cause = nullptr,
                              std::string refusal = {});

    TIdUseTLS useTLS_ = TIdUseTLS::utNoTLSSupport;
    TStringList capabilities_;
    int plainPort_ = 0;
    int implicitTLSPort_ = 0;
    bool loading_ = false;
};
