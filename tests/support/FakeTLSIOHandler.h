#pragma once
// A transport for tests that claims to be TLS-capable. It carries the
// bytes in clear over the real socket transport and records every mode
// switch and handshake, so the STARTTLS and implicit-TLS paths can be
// checked against the scripted server. FailHandshake makes the next
// handshake throw.
#include <string>
#include <vector>

#include "platform/TIdIOHandler.h"

class FakeTLSIOHandler : public TIdIOHandler {
public:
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
