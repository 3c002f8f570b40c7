#pragma once
// The transport as a chain. One connect step yields the first Channel (a
// TCP connection, a peer held in memory, the dry run's sink); an ordered
// list of steps is laid around it, innermost first, each wrapping the
// channel beneath it (a proxy's hand-shake, TLS). TIdIOHandler runs the
// chain on Open and reads and writes the outermost channel; a step that
// encrypts waits until the transport leaves pass-through mode, so STARTTLS
// lays it onto the running chain.
//
//   TIdIOHandler io;                               // TCP to Host:Port
//   io.AddStep(MakeProxyStep(proxy));              // through a proxy
//   io.AddStep(std::make_shared<TlsStep>());       // then TLS, end to end
#include <cstddef>
#include <memory>
#include <string>

#include "platform/Channel.h"
#include "platform/SocketChannel.h"

// The first link of the chain: makes the connection the steps are laid on.
class ConnectStep {
public:
    virtual ~ConnectStep() = default;
    // Connects to request.host:request.port (after the steps' routing: with
    // a proxy, the proxy's address), reporting hsResolving and hsConnecting
    // through `status`. Returns the channel and the numeric address.
    virtual TcpConnection Connect(const ConnectRequest& request, const ChannelStatus& status) = 0;
};

// The default first link: a TCP connection (ConnectTcp).
class TcpConnectStep final : public ConnectStep {
public:
    TcpConnection Connect(const ConnectRequest& request, const ChannelStatus& status) override {
        return ConnectTcp(request, status);
    }
};

// What a step is told when it is laid around a channel.
struct StepContext {
    // Bounds each wait of a hand-shake (<= 0: no limit).
    int timeoutMs = 0;
    // Bytes received from the channel beneath and not yet read by anyone:
    // nobody can vouch for them once the step runs (a step laid onto a
    // running chain, as STARTTLS does, should refuse when there are any).
    std::size_t unread = 0;
    // True when the step is laid onto a running chain rather than at connect.
    bool running = false;
    // Progress lines for the console (hsStatusText); may be empty.
    ChannelStatus status;
};

// A link laid around the channel beneath it.
class ChannelStep {
public:
    virtual ~ChannelStep() = default;
    // Before the connect, called from the outermost step inwards: `hop` is
    // where the steps beneath this one lead (at first the transport's Host
    // and Port). The step learns its destination from it and may send the
    // steps beneath elsewhere (a proxy sends them to itself).
    virtual void Route(ConnectRequest& hop) { (void)hop; }
    // The hop the steps beneath lead to when Route sent them elsewhere ("the
    // SOCKS5 proxy 127.0.0.1:1080"), for messages; empty otherwise.
    virtual std::string HopName() const { return {}; }
    // Lays the step around `inner` (already connected to this step's hop)
    // and returns the channel above it, which owns `inner`. Throws with the
    // reason when its hand-shake fails; `inner` is closed then.
    virtual std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext& context) = 0;
    // A step that encrypts (TLS): it makes the transport TLS-capable, and it
    // and the steps after it wait in pass-through mode until the transport
    // is told to encrypt.
    virtual bool Encrypts() const { return false; }
};

// Connects through `step` (ConnectTcp by default) to `hop`; when `hopName`
// is not empty (a proxy), a failure names it: EIdProxyError "The SOCKS5
// proxy 127.0.0.1:1080 cannot be reached: <the reason>".
TcpConnection ConnectToHop(const ConnectRequest& hop, const ChannelStatus& status, const std::string& hopName,
                           ConnectStep* step = nullptr);
