// The loopback listener over Winsock 2: non-blocking, every wait a select.
#include "platform/LoopbackListener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "platform/TransportErrors.h"
#include "platform/windows/WinSock.h"
#include "platform/windows/WinText.h"

namespace {

using Clock = std::chrono::steady_clock;

// Silent connections held at most; a browser opens one or two.
constexpr std::size_t kMaxHeld = 8;

// Builds the message from the system's text for the Winsock code and adds a final period when
// missing. The code is also kept in the exception.
[[noreturn]] void ThrowSocketError(int err) {
    std::string reason = wintext::SystemReason(err);
    if (!reason.empty() && reason.back() != '.') reason += '.';
    throw EIdSocketError("Socket error " + std::to_string(err) + ": " + reason, err);
}

// Clamps to zero so that a passed deadline makes Select poll once. A negative value would instead
// mean waiting without limit there.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// select() over the sockets for reading (or writing); the ready ones are
// left in `set`. timeoutMs < 0 waits without limit. False when time ran out.
bool Select(fd_set& set, bool write, int timeoutMs) {
    // Split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs. When timeoutMs is
    // negative a null pointer is passed and tv is unused.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    for (;;) {
        // select overwrites the sets it is given, so each try works on a copy. The caller's set
        // changes only when something is ready.
        fd_set copy = set;
        const int r =
            ::select(0, write ? nullptr : &copy, write ? &copy : nullptr, nullptr, timeoutMs < 0 ? nullptr : &tv);
        if (r > 0) {
            set = copy;
            return true;
        }
        if (r == 0) return false;
        // An interrupted wait is retried; any other error throws.
        const int err = ::WSAGetLastError();
        if (err != WSAEINTR) ThrowSocketError(err);
    }
}

bool WaitFor(SOCKET s, bool write, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    return Select(set, write, timeoutMs);
}

// One accepted connection.
class AcceptedChannel final : public Channel {
public:
    explicit AcceptedChannel(SOCKET s) : s_(s) {}
    ~AcceptedChannel() override { Close(); }

    // Writes every piece in order, at most 2^30 bytes per send call so that the length fits an
    // int. On this non-blocking socket a full send buffer gives WSAEWOULDBLOCK, and the loop then
    // waits for writability. A timeout of zero or less waits without limit there.
    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
        if (s_ == INVALID_SOCKET) throw EIdClosedSocket("Socket is closed.");
        for (std::size_t i = 0; i < count; ++i) {
            const char* at = pieces[i].data;
            std::size_t left = pieces[i].size;
            while (left > 0) {
                const int want = static_cast<int>(left < (1u << 30) ? left : (1u << 30));
                const int n = ::send(s_, at, want, 0);
                if (n == SOCKET_ERROR) {
                    const int err = ::WSAGetLastError();
                    if (err == WSAEINTR) continue;
                    if (err == WSAEWOULDBLOCK) {
                        if (!WaitFor(s_, true, timeoutMs <= 0 ? -1 : timeoutMs))
                            throw EIdWriteTimeout("Write timed out.");
                        continue;
                    }
                    ThrowSocketError(err);
                }
                at += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }

    // Waits for readability with the timeout as given, then reads once. It returns the byte count,
    // 0 when the peer closed, or kTimedOut, which is also returned when a reported readiness still
    // yields WSAEWOULDBLOCK.
    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        if (s_ == INVALID_SOCKET) throw EIdClosedSocket("Socket is closed.");
        if (!WaitFor(s_, false, timeoutMs)) return kTimedOut;
        for (;;) {
            const int want = static_cast<int>(capacity < (1u << 30) ? capacity : (1u << 30));
            const int n = ::recv(s_, buffer, want, 0);
            if (n >= 0) return n;
            const int err = ::WSAGetLastError();
            if (err == WSAEINTR) continue;
            if (err == WSAEWOULDBLOCK) return kTimedOut;
            ThrowSocketError(err);
        }
    }

    void Close() override {
        if (s_ != INVALID_SOCKET) {
            ::closesocket(s_);
            s_ = INVALID_SOCKET;
        }
    }

private:
    SOCKET s_;
};

class WindowsLoopbackListener final : public LoopbackListener {
public:
    WindowsLoopbackListener() {
        if (!winsock::Started()) ThrowSocketError(::WSAGetLastError());
        // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the listening socket.
        s_ = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s_ == INVALID_SOCKET) ThrowSocketError(::WSAGetLastError());
        // No other program may take over the port while it is ours.
        BOOL exclusive = TRUE;
        ::setsockopt(s_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        u_long nonBlocking = 1;
        // sin_port stays 0, so bind takes any free port; getsockname then reads back which one.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        // A failing step closes the socket before throwing, because the destructor does not run
        // when the constructor throws.
        if (::ioctlsocket(s_, FIONBIO, &nonBlocking) != 0 ||
            ::bind(s_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s_, 8) != 0 ||
            ::getsockname(s_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int err = ::WSAGetLastError();
            ::closesocket(s_);
            s_ = INVALID_SOCKET;
            ThrowSocketError(err);
        }
        port_ = ntohs(address.sin_port);
    }

    ~WindowsLoopbackListener() override {
        for (SOCKET s : held_) ::closesocket(s);
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
    }

    int Port() const override { return port_; }

    std::unique_ptr<Channel> NextRequest(int timeoutMs) override {
        // The deadline is fixed once, so rounds spent accepting new connections do not extend the
        // wait. A timeout of zero or less polls once.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s_, &set);
            for (SOCKET s : held_) FD_SET(s, &set);
            if (!Select(set, false, RemainingMs(deadline))) return nullptr;
            // Held sockets are checked before the listener. The first ready one leaves held_ and
            // is then owned by the returned channel; a peer that closed also counts as ready, and
            // its Receive returns 0.
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (!FD_ISSET(*it, &set)) continue;
                const SOCKET s = *it;
                held_.erase(it);
                return std::make_unique<AcceptedChannel>(s);
            }
            // New connections only join held_, and the loop selects again, so a connection is
            // returned only once it sends something or closes.
            if (FD_ISSET(s_, &set)) Accept();
        }
    }

private:
    // Accepts until the backlog is empty. When kMaxHeld (8) sockets are held, the oldest is closed
    // to make room, so held_ never exceeds eight entries.
    void Accept() {
        for (;;) {
            const SOCKET s = ::accept(s_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;  // WSAEWOULDBLOCK: nothing left
            // Accepted sockets inherit the listener's non-blocking mode.
            if (held_.size() == kMaxHeld) {
                ::closesocket(held_.front());
                held_.pop_front();
            }
            held_.push_back(s);
        }
    }

    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
    std::deque<SOCKET> held_;
};

}  // namespace

std::unique_ptr<LoopbackListener> ListenOnLoopback() { return std::make_unique<WindowsLoopbackListener>(); }
