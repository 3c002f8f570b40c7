/*
 * Lists a step on a transport that, at each handshake, records whether it ran at connect or on a
 * running chain, then returns the inner channel unchanged or, when asked to fail, closes it and
 * throws.
 */
#include "support/PretendTls.h"

#include "platform/TransportErrors.h"

std::shared_ptr<PretendTls> PretendTls::On(TIdIOHandler& io) {
    auto step = std::make_shared<PretendTls>();
    io.AddStep(step);
    return step;
}

std::unique_ptr<Channel> PretendTls::Wrap(std::unique_ptr<Channel> inner, const StepContext& context) {
    events.push_back(context.running ? "handshake on the running chain" : "handshake at connect");
    if (failHandshake) {
        inner->Close();
        throw EIdSocketError("handshake failed (test)");
    }
    return inner;
}
