#pragma once
// An SMTP peer held in memory, for tests: it plays a PeerScript, each step
// run as soon as the client's lines allow it, checks every client line the
// script expects, records every byte the client writes, and can make the
// n-th receive or send (or the connect) fail. No threads, no sockets, no
// waiting: a wait for a reply the script does not give is answered at once
// as a time-out, so every run is deterministic and a client that would wait
// for ever fails the test.
//
//   MemoryPeer peer;
//   peer.Script().Greet("220 ready").Expect("HELO me").Reply("250 hello").Expect("QUIT").Reply("221 bye");
//   MemoryIOHandler io(peer);
//   client.SetIOHandler(&io);
//   ... client connects, talks, closes ...
//   EXPECT_EQ(peer.Error(), "");   // every step ran
//
// A client line that differs from the one expected fails the test at once
// and resets the connection. Once an injected failure (FailReceive...) has
// hit, the client leaves the script by design: a differing line then only
// stops the script, without a test failure.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Channel.h"
#include "platform/TIdIOHandler.h"
#include "support/PeerScript.h"

class MemoryPeer {
public:
    // How an injected failure shows itself to the client.
    enum class Fault {
        SocketError,  // connection reset: EIdSocketError "Socket error 104: ..."
        PeerClose,    // receive: the peer's FIN (0 bytes); send: a broken pipe
        TimeOut,      // receive: the wait runs out; send: EIdWriteTimeout
    };

    MemoryPeer() = default;
    explicit MemoryPeer(PeerScript script) : script_(std::move(script)) {}
    MemoryPeer(const MemoryPeer&) = delete;
    MemoryPeer& operator=(const MemoryPeer&) = delete;

    // The script, played in order from the connect on; steps added while
    // the connection runs are played as the client's lines allow.
    PeerScript& Script() { return script_; }
    const PeerScript& Script() const { return script_; }

    // Failure injection; n counts calls from 1 over the whole connection.
    // Only one failure is armed at a time (the last call wins).
    void FailReceive(int n, Fault fault);
    void FailSend(int n, Fault fault);
    // The connect is refused: EIdSocketError "Socket error 111: ...".
    void FailConnect();
    // Hands the client at most this many bytes per receive (0: all that is ready).
    void SetChunkSize(std::size_t bytes) { chunkSize_ = bytes; }
    // The numeric address the connect reports (and PeerIP shows).
    void SetAddress(std::string address) { address_ = std::move(address); }
    const std::string& Address() const { return address_; }

    // The channel of one connection; the peer must outlive it. Throws
    // EIdSocketError when FailConnect was asked for.
    std::unique_ptr<Channel> Connect();

    // Every byte the client's sends delivered, in order.
    const std::string& Received() const { return received_; }
    // Received split at CR LF (a last unterminated piece is kept).
    std::vector<std::string> ReceivedLines() const;
    // Bytes the client tried to send after the injected failure took effect
    // (the failing send itself excluded), delivered or not.
    const std::string& SentAfterFault() const { return afterFault_; }
    bool FaultHit() const { return faultHit_; }
    // One receive or send of the client, in call order.
    struct Call {
        bool send;
        int timeoutMs;
        std::size_t receivedBefore;  // Received().size() when it was made
    };
    const std::vector<Call>& Calls() const { return calls_; }
    // Calls so far over the connection.
    int ReceiveCalls() const { return receiveCalls_; }
    int SendCalls() const { return sendCalls_; }
    int Connects() const { return connects_; }
    // Waits that the script left unanswered (each reported as a time-out).
    int Stalls() const { return stalls_; }
    // True once the client closed its channel.
    bool ClientClosed() const { return clientClosed_; }
    // True when every script step has run.
    bool ScriptDone() const { return step_ == script_.Size(); }
    // The client line that differed from the one expected, else the first
    // step that did not run (the client never sent what it waits for), else
    // a line the client sent after the last step (unless the script closed
    // the connection); empty when the client kept to the script.
    std::string Error() const;

private:
    friend class MemoryChannel;
    enum class State { Open, Closed, Reset };
    enum class Op { None, Receive, Send, Connect };
    // Ends the connection from the peer's side, dropping unread replies.
    void Drop(State state);
    // Runs every step that the client's lines so far allow.
    void RunScript();
    // Takes one complete line from the client's unread bytes.
    bool TakeLine(std::string& line);
    long long ChannelReceive(char* buffer, std::size_t capacity, int timeoutMs);
    void ChannelSend(const ConstBytes* pieces, std::size_t count, int timeoutMs);
    std::size_t ChannelPending() const { return outbox_.size() - outStart_; }
    void ChannelClose() { clientClosed_ = true; }
    bool Armed(Op op, int call) const { return !faultHit_ && faultOp_ == op && faultCall_ == call; }

    PeerScript script_;
    std::size_t step_ = 0;
    std::string mismatch_;     // the first differing client line, described
    std::string afterScript_;  // the start of what came after the last step

    std::string outbox_;  // scripted bytes not yet received by the client
    std::size_t outStart_ = 0;
    std::string unread_;  // client bytes not yet consumed by a step
    std::size_t unreadStart_ = 0;
    std::string received_;
    std::string afterFault_;
    std::vector<Call> calls_;
    State state_ = State::Open;

    Op faultOp_ = Op::None;
    int faultCall_ = 0;
    Fault fault_ = Fault::SocketError;
    bool faultHit_ = false;

    std::size_t chunkSize_ = 0;
    std::string address_ = "127.0.0.1";
    int receiveCalls_ = 0;
    int sendCalls_ = 0;
    int connects_ = 0;
    int stalls_ = 0;
    bool clientClosed_ = false;
};

// The connect step of a chain over a MemoryPeer: reports "Resolving
// hostname %s." (unless the host is an address literal) and "Connecting to
// %s." with the peer's address, like the TCP connect, then talks to the
// peer. Steps listed on the transport are laid around it as on a socket:
//
//   TIdIOHandler io;
//   io.SetConnectStep(std::make_shared<MemoryConnect>(peer));
//   io.AddStep(std::make_shared<PretendTls>());   // support/PretendTls.h
class MemoryConnect final : public ConnectStep {
public:
    explicit MemoryConnect(MemoryPeer& peer) : peer_(peer) {}
    TcpConnection Connect(const ConnectRequest& request, const ChannelStatus& status) override;

private:
    MemoryPeer& peer_;
};

// The transport over a MemoryPeer and nothing else (MemoryConnect).
class MemoryIOHandler : public TIdIOHandler {
public:
    explicit MemoryIOHandler(MemoryPeer& peer, TIdBaseComponent* owner = nullptr) : TIdIOHandler(owner) {
        SetConnectStep(std::make_shared<MemoryConnect>(peer));
    }
};
