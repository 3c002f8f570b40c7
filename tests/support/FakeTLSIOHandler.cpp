/*
 * Implements the recorded handshake of the fake TLS transports: opening in encrypted mode, or
 * leaving pass-through mode while open, logs "handshake" and throws when failHandshake is set.
 */
#include "support/FakeTLSIOHandler.h"

template <class Transport>
void FakeTLS<Transport>::Handshake() {
    events.push_back("handshake");
    if (failHandshake) throw EIdSocketError("handshake failed (test)");
}

template <class Transport>
void FakeTLS<Transport>::SetPassThrough(bool value) {
    events.push_back(value ? "plain" : "encrypted");
    const bool wasPlain = passThrough_;
    passThrough_ = value;
    // A handshake happens only on the switch from plain to encrypted while a connection is open;
    // switching while closed defers it to Open.
    if (wasPlain && !value && this->Opened()) Handshake();
}

template <class Transport>
void FakeTLS<Transport>::Open() {
    Transport::Open();
    // The handshake comes after the transport has connected, as it would on a real socket.
    if (!passThrough_) Handshake();
}

template class FakeTLS<TIdIOHandler>;
template class FakeTLS<MemoryIOHandler>;
