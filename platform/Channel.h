#pragma once
// The seam beneath TIdIOHandler: one connected byte stream. A TCP socket, a
// TLS session over another channel, or a scripted peer held in memory all
// look the same from above, so the protocol code never knows which
// transport it runs on.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/TIdStatus.h"

// One piece of a gathered send.
struct ConstBytes {
    const char* data;
    std::size_t size;
};

class Channel {
public:
    // Receive's answer when the wait ran out before any byte arrived.
    static constexpr long long kTimedOut = -1;

    virtual ~Channel() = default;

    // Sends every byte of the pieces, in order. timeoutMs bounds each wait
    // for the peer to take more (<= 0: no limit). Throws EIdWriteTimeout
    // "Write timed out." when a wait runs out, EIdSocketError on failure.
    virtual void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) = 0;
    // Waits for data at most timeoutMs (< 0: no limit; 0: only looks) and
    // copies up to `capacity` bytes. Returns the count (> 0), 0 when the
    // peer has closed its side, kTimedOut when nothing came in time.
    // Throws EIdSocketError (a reset, or a failure the system reports).
    virtual long long Receive(char* buffer, std::size_t capacity, int timeoutMs) = 0;
    // Bytes that Receive can hand out without waiting (already decrypted
    // or scripted); a socket answers 0.
    virtual std::size_t Pending() const { return 0; }
    // Ends the stream. Safe to repeat; Send and Receive are not called after.
    virtual void Close() = 0;
    // The local TCP port, 0 where there is none.
    virtual int LocalPort() const { return 0; }
};

// Status reports of a connect: hsResolving with the host name,
// hsConnecting with each numeric address tried.
using ChannelStatus = std::function<void(TIdStatus status, const std::string& argument)>;
