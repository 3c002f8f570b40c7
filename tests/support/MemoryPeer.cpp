/*
 * Plays a scripted peer entirely in memory for client tests. MemoryConnect reports status and
 * hands out a MemoryChannel whose calls all forward to one MemoryPeer. Sent bytes go to received_
 * and, while the script is still running, also to unread_. RunScript then works through the steps,
 * consuming lines for Expect steps and queuing replies in outbox_, which ChannelReceive hands
 * back. A fault can be armed for the n-th connect, send or receive, and a later Fail call replaces
 * it. Error reports a mismatch, an unfinished script, or what arrived after the script's end.
 */
#include "support/MemoryPeer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/TransportErrors.h"

namespace {

// The same wording the socket transport uses for a system error.
EIdSocketError SystemError(int err) {
    return EIdSocketError("Socket error " + std::to_string(err) + ": " + std::strerror(err) + ".", err);
}

bool IsAddressLiteral(const std::string& host) {
    if (host.find(':') != std::string::npos) return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Holds a reference, so the MemoryPeer must outlive every channel it hands out.
class MemoryChannel : public Channel {
public:
    explicit MemoryChannel(MemoryPeer& peer) : peer_(peer) {}
    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
        peer_.ChannelSend(pieces, count, timeoutMs);
    }
    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        return peer_.ChannelReceive(buffer, capacity, timeoutMs);
    }
    std::size_t Pending() const override { return peer_.ChannelPending(); }
    void Close() override { peer_.ChannelClose(); }

private:
    MemoryPeer& peer_;
};

// n is checked against the running count of receive calls; for example, FailReceive(2,
// Fault::TimeOut) makes the second receive report a time-out.
void MemoryPeer::FailReceive(int n, Fault fault) {
    faultOp_ = Op::Receive;
    faultCall_ = n;
    fault_ = fault;
}

void MemoryPeer::FailSend(int n, Fault fault) {
    faultOp_ = Op::Send;
    faultCall_ = n;
    fault_ = fault;
}

// Only the first connect can be failed this way, and it always fails as a refused connection.
void MemoryPeer::FailConnect() {
    faultOp_ = Op::Connect;
    faultCall_ = 1;
    fault_ = Fault::SocketError;
}

std::unique_ptr<Channel> MemoryPeer::Connect() {
    // The script runs at connect time, so a greeting step is already queued before the client's
    // first read.
    ++connects_;
    if (Armed(Op::Connect, connects_)) {
        faultHit_ = true;
        throw SystemError(ECONNREFUSED);
    }
    RunScript();
    return std::make_unique<MemoryChannel>(*this);
}

// Splits on CRLF only: a bare LF stays inside a line, and a last piece with no CRLF is still
// returned.
std::vector<std::string> MemoryPeer::ReceivedLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = received_.find("\r\n", start)) != std::string::npos) {
        lines.push_back(received_.substr(start, end - start));
        start = end + 2;
    }
    if (start < received_.size()) lines.push_back(received_.substr(start));
    return lines;
}

std::string MemoryPeer::Error() const {
    if (!mismatch_.empty()) return mismatch_;
    // An unfinished script is reported at the step where it stopped. Otherwise AfterTheEnd judges
    // the unread bytes together with those sent after the script ended.
    if (!ScriptDone()) return script_.Describe(step_) + " did not run";
    return script_.AfterTheEnd(unread_.substr(unreadStart_) + afterScript_);
}

// Takes one LF-ended line and strips a CR right before the LF, so "EHLO x\r\n" and "EHLO x\n" both
// give "EHLO x". While no full line has arrived, it returns false and consumes nothing.
bool MemoryPeer::TakeLine(std::string& line) {
    const std::size_t lf = unread_.find('\n', unreadStart_);
    if (lf == std::string::npos) return false;
    std::size_t end = lf;
    if (end > unreadStart_ && unread_[end - 1] == '\r') --end;
    line.assign(unread_, unreadStart_, end - unreadStart_);
    unreadStart_ = lf + 1;
    // Drop consumed bytes now and then, so a long DATA block stays cheap.
    if (unreadStart_ >= 64 * 1024 || unreadStart_ == unread_.size()) {
        unread_.erase(0, unreadStart_);
        unreadStart_ = 0;
    }
    return true;
}

// Stops when a step needs input that has not arrived, at a Pause, at the script's end, or when the
// state leaves Open. An early return leaves step_ unchanged, so the next call resumes at the same
// step.
void MemoryPeer::RunScript() {
    using Kind = PeerScript::Kind;
    std::string line;
    while (step_ < script_.Size() && state_ == State::Open) {
        const PeerScript::Step& s = script_.Steps()[step_];
        switch (s.kind) {
            case Kind::Send:
                outbox_ += s.text;
                break;
            case Kind::Expect:
            case Kind::ExpectStart:
                if (!TakeLine(line)) return;
                if (!script_.Matches(step_, line)) {
                    // The script is off: stop playing it and end the
                    // connection, so the client gets an error, not a wait.
                    mismatch_ = script_.Mismatch(step_, line);
                    // A mismatch that follows a fired fault is only kept in mismatch_ and is not
                    // reported.
                    if (!faultHit_) ReportScriptMismatch("MemoryPeer", script_, step_, mismatch_);
                    Drop(State::Reset);
                    return;
                }
                break;
            case Kind::ExpectData:
                // If the terminating "." has not arrived yet, the lines read so far stay consumed
                // and the next call continues inside the block.
                for (;;) {
                    if (!TakeLine(line)) return;
                    if (line == ".") break;
                }
                break;
            case Kind::SendAndClose:
                outbox_ += s.text;
                // Closed ends the loop after this step, but the queued text is still read out
                // before the client sees end of stream.
                state_ = State::Closed;
                break;
            case Kind::Close:
                state_ = State::Closed;
                break;
            case Kind::Reset:
                Drop(State::Reset);
                break;
            case Kind::TakeTheRest:
                break;
            case Kind::Pause:
                // Nothing in memory passes time: the pause outlasts every
                // wait of the client, so the script stops here.
                return;
        }
        ++step_;
    }
}

void MemoryPeer::Drop(State state) {
    // A failed connection loses whatever the client has not read yet.
    state_ = state;
    outbox_.clear();
    outStart_ = 0;
}

long long MemoryPeer::ChannelReceive(char* buffer, std::size_t capacity, int timeoutMs) {
    ++receiveCalls_;
    // Each call is logged with its direction, its time-out and how many bytes the client had sent
    // by then.
    calls_.push_back({false, timeoutMs, received_.size()});
    if (Armed(Op::Receive, receiveCalls_)) {
        faultHit_ = true;
        switch (fault_) {
            case Fault::SocketError:
                Drop(State::Reset);
                throw SystemError(ECONNRESET);
            case Fault::PeerClose:
                Drop(State::Closed);
                return 0;
            case Fault::TimeOut:
                return Channel::kTimedOut;
        }
    }
    // Runs the script first, so replies made possible by earlier sends are queued before the
    // outbox is checked.
    RunScript();
    if (ChannelPending() > 0) {
        std::size_t n = std::min(capacity, ChannelPending());
        // With chunkSize_ 3, the reply "250 OK\r\n" (8 bytes) arrives over three reads of 3, 3 and
        // 2 bytes.
        if (chunkSize_ > 0) n = std::min(n, chunkSize_);
        std::memcpy(buffer, outbox_.data() + outStart_, n);
        outStart_ += n;
        if (outStart_ == outbox_.size()) {
            outbox_.clear();
            outStart_ = 0;
        }
        return static_cast<long long>(n);
    }
    // Replies left by a Close step are delivered first; only when none remain does a closed peer
    // return 0 for end of stream, while a reset peer throws.
    if (state_ == State::Closed) return 0;
    if (state_ == State::Reset) throw SystemError(ECONNRESET);
    // Nothing will ever come: a client allowed to wait without limit would
    // hang here, so that is a fault of the test or the client.
    if (timeoutMs < 0)
        throw std::logic_error("MemoryPeer: the client waits without a time-out for a reply the script does not give");
    // Only waits with a positive time-out count as stalls; a zero time-out is a poll and is not
    // counted.
    if (timeoutMs > 0) ++stalls_;
    return Channel::kTimedOut;
}

void MemoryPeer::ChannelSend(const ConstBytes* pieces, std::size_t count, int timeoutMs) {
    ++sendCalls_;
    calls_.push_back({true, timeoutMs, received_.size()});
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.append(pieces[i].data, pieces[i].size);
    if (Armed(Op::Send, sendCalls_)) {
        faultHit_ = true;
        switch (fault_) {
            case Fault::SocketError:
                Drop(State::Reset);
                throw SystemError(ECONNRESET);
            case Fault::PeerClose:
                Drop(State::Closed);
                throw SystemError(EPIPE);
            case Fault::TimeOut:
                throw EIdWriteTimeout("Write timed out.");
        }
    }
    // Collected before the reset check below, so bytes are kept here even when that check then
    // throws.
    if (faultHit_) afterFault_ += bytes;
    // A reset connection refuses more data; a peer that only closed its
    // side still takes the first bytes, as a socket does.
    if (state_ == State::Reset) throw SystemError(ECONNRESET);
    received_ += bytes;
    // Once the script has run through (or left) nothing reads these bytes
    // again.
    if (!ScriptDone() && mismatch_.empty()) {
        unread_ += bytes;
        RunScript();
    } else if (mismatch_.empty() && afterScript_.size() < 256) {
        afterScript_ += bytes.substr(0, 256);
    }
}

TcpConnection MemoryConnect::Connect(const ConnectRequest& request, const ChannelStatus& status) {
    // Resolving is reported only for host names. peer_.Address() is reported as the connected
    // address, whatever host was asked for.
    if (status && !IsAddressLiteral(request.host)) status(TIdStatus::hsResolving, request.host);
    if (status) status(TIdStatus::hsConnecting, peer_.Address());
    std::unique_ptr<Channel> channel = peer_.Connect();
    return TcpConnection{std::move(channel), peer_.Address()};
}
