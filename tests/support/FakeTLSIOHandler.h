#pragma once
// Transports for tests that claim to be TLS-capable. They carry the bytes
// in clear, over the real socket transport (FakeTLSIOHandler) or over a
// peer held in memory (MemoryFakeTLSIOHandler), and record every mode
// switch and handshake, so the STARTTLS and implicit-TLS paths can be
// checked against a scripted server. failHandshake makes the next
// handshake throw.
//
//   MemoryPeer peer;
//   MemoryFakeTLSIOHandler tls(peer);
//   smtp.SetIOHandler(&tls);
#include <string>
#include <vector>

#include "platform/TIdIOHandler.h"
#include "support/MemoryPeer.h"

template <class Transport>
class FakeTLS : public Transport {
public:
    using Transport::Transport;

    bool IsTLSCapable() const override { return true; }
    bool PassThrough() const override { return passThrough_; }
    void SetPassThrough(bool value) override;
    void Open() override;

    // "plain" / "encrypted" per SetPassThrough call, "handshake" per
    // handshake (at connect in encrypted mode, or on leaving plain mode
    // while open).
    std::vector<std::string> events;
    bool failHandshake = false;

private:
    void Handshake();
    bool passThrough_ = true;
};

extern template class FakeTLS<TIdIOHandler>;
extern template class FakeTLS<MemoryIOHandler>;

using FakeTLSIOHandler = FakeTLS<TIdIOHandler>;
using MemoryFakeTLSIOHandler = FakeTLS<MemoryIOHandler>;
