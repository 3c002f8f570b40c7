#pragma once
// A step for tests that claims to encrypt and carries the bytes in clear:
// listed on a transport's chain it makes the transport TLS-capable, so the
// STARTTLS and implicit-TLS paths run against a scripted server or a
// MemoryPeer. It records each handshake; failHandshake makes them throw.
//
//   TIdIOHandler io;
//   io.SetConnectStep(std::make_shared<MemoryConnect>(peer));
//   auto tls = PretendTls::On(io);
//   smtp.SetIOHandler(&io);
#include <memory>
#include <string>
#include <vector>

#include "platform/TIdIOHandler.h"
#include "platform/TransportChain.h"

class PretendTls final : public ChannelStep {
public:
    // Lists a new PretendTls as the outermost step of io and returns it.
    static std::shared_ptr<PretendTls> On(TIdIOHandler& io);

    bool Encrypts() const override { return true; }
    std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext& context) override;

    // "handshake at connect" (implicit TLS) or "handshake on the running
    // chain" (STARTTLS), one per handshake.
    std::vector<std::string> events;
    bool failHandshake = false;
};
