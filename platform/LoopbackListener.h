#pragma once
// A listening socket on the loopback interface, for the redirect of an
// OAuth sign-in in the system browser (RFC 8252 7.3): on 127.0.0.1 at a
// port the system chooses, reachable from this machine only. One
// implementation per platform.
#include <memory>

#include "platform/Channel.h"

class LoopbackListener {
public:
    virtual ~LoopbackListener() = default;

    // The port the system chose.
    virtual int Port() const = 0;
    // Waits at most timeoutMs (> 0) for a connection that has sent
    // something (or closed at once) and hands it over. Browsers open spare
    // connections that stay silent; those are held meanwhile (the oldest
    // dropped beyond a few), so they never delay the one with a request.
    // nullptr when the time ran out. Throws EIdSocketError.
    virtual std::unique_ptr<Channel> NextRequest(int timeoutMs) = 0;
};

// Listens on 127.0.0.1 at a free port. Throws EIdSocketError with the
// system's reason.
std::unique_ptr<LoopbackListener> ListenOnLoopback();
