#include "support/FakeTLSIOHandler.h"

void FakeTLSIOHandler::Handshake() {
    events.push_back("handshake");
    if (failHandshake) throw EIdSocketError("handshake failed (test)");
}

void FakeTLSIOHandler::SetPassThrough(bool value) {
    events.push_back(value ? "plain" : "encrypted");
    const bool wasPlain = passThrough_;
    passThrough_ = value;
    if (wasPlain && !value && Opened()) Handshake();
}

void FakeTLSIOHandler::Open() {
    TIdIOHandler::Open();
    if (!passThrough_) Handshake();
}
