// The loopback listener over POSIX sockets: non-blocking, every wait a poll.
#include "platform/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/TransportErrors.h"

namespace {

using Clock = std::chrono::steady_clock;

// Silent connections held at most; a browser opens one or two.
constexpr std::size_t kMaxHeld = 8;

// Takes the error number as a value, so nothing called while the message is built can change it.
[[noreturn]] void ThrowSocketError(int err) {
    throw EIdSocketError("Socket error " + std::to_string(err) + ": " + std::strerror(err) + ".", err);
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll treats a negative wait as having no limit.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for events: timeoutMs < 0 without limit, 0 only
// looks. False when the time ran out.
bool WaitFor(int fd, short events, int timeoutMs) {
    // The deadline matters only for a positive timeoutMs. Otherwise poll gets timeoutMs itself: 0
    // only looks, a negative value waits without limit. With 500 ms and an EINTR after 200 ms, the
    // next poll waits the remaining 300.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, timeoutMs > 0 ? RemainingMs(deadline) : timeoutMs);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) ThrowSocketError(errno);
    }
}

// One accepted connection.
class AcceptedChannel final : public Channel {
public:
    // Takes ownership of fd. It must be non-blocking, because Send and Receive only turn to poll
    // on EAGAIN.
    explicit AcceptedChannel(int fd) : fd_(fd) {}
    ~AcceptedChannel() override { Close(); }

    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
        if (fd_ < 0) throw EIdClosedSocket("Socket is closed.");
        for (std::size_t i = 0; i < count; ++i) {
            const char* at = pieces[i].data;
            std::size_t left = pieces[i].size;
            while (left > 0) {
                // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
                // SIGPIPE. A partial send moves at and left forward and loops.
                const ssize_t n = ::send(fd_, at, left, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        // Here timeoutMs <= 0 means no limit. The bound holds for each wait for
                        // room to write, not for the whole Send, so a peer that keeps taking bytes
                        // slowly can make Send last longer than timeoutMs.
                        if (!WaitFor(fd_, POLLOUT, timeoutMs <= 0 ? -1 : timeoutMs))
                            throw EIdWriteTimeout("Write timed out.");
                        continue;
                    }
                    ThrowSocketError(errno);
                }
                at += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }

    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        if (fd_ < 0) throw EIdClosedSocket("Socket is closed.");
        // timeoutMs goes to WaitFor as it is: 0 only looks and a negative value waits without
        // limit. A recv result of 0 means the peer closed.
        if (!WaitFor(fd_, POLLIN, timeoutMs)) return kTimedOut;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            // Readiness can turn out to be empty, so EAGAIN after poll counts as nothing arrived.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return kTimedOut;
            ThrowSocketError(errno);
        }
    }

    // fd_ becomes -1 so a second Close or the destructor does not close a descriptor number that
    // has been reused since.
    void Close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

class PosixLoopbackListener final : public LoopbackListener {
public:
    PosixLoopbackListener() {
        // Non-blocking, so Accept can take connections until EAGAIN without stalling.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd_ < 0) ThrowSocketError(errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname reads the chosen one back.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // errno is saved because close may change it.
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            ThrowSocketError(err);
        }
        // sin_port is in network byte order.
        port_ = ntohs(address.sin_port);
    }

    ~PosixLoopbackListener() override {
        for (int fd : held_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }

    int Port() const override { return port_; }

    std::unique_ptr<Channel> NextRequest(int timeoutMs) override {
        // Unlike WaitFor, a timeoutMs of 0 or less makes the deadline now, so every poll below
        // only looks and never waits without limit.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        for (;;) {
            std::vector<pollfd> waits;
            waits.push_back({fd_, POLLIN, 0});
            // Index 0 is the listening socket; the held connections follow in the deque's order.
            for (int fd : held_) waits.push_back({fd, POLLIN, 0});
            const int r = ::poll(waits.data(), waits.size(), RemainingMs(deadline));
            if (r < 0) {
                if (errno == EINTR) continue;
                ThrowSocketError(errno);
            }
            // Time ran out with no connection that has sent anything.
            if (r == 0) return nullptr;
            // A held connection with any event (data, hang-up or error) is handed out and leaves
            // held_, so the channel alone owns its descriptor. At most one comes out per call; the
            // others stay held.
            for (std::size_t i = 1; i < waits.size(); ++i) {
                if (waits[i].revents == 0) continue;
                const int fd = waits[i].fd;
                std::erase(held_, fd);
                return std::make_unique<AcceptedChannel>(fd);
            }
            // New connections only join held_, and the loop polls again. A connection is returned
            // once it has sent bytes or closed; one that stays silent is never returned.
            if (waits[0].revents != 0) Accept();
        }
    }

private:
    void Accept() {
        for (;;) {
            // accept4 makes each accepted socket non-blocking and close-on-exec at once.
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR) continue;
                // EAGAIN: nothing left; ECONNABORTED and the like: the next one.
                return;
            }
            // At kMaxHeld the oldest held connection is closed: the ninth one pushes out the
            // first.
            if (held_.size() == kMaxHeld) {
                ::close(held_.front());
                held_.pop_front();
            }
            held_.push_back(fd);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::deque<int> held_;
};

}  // namespace

// Throws EIdSocketError when the socket cannot be created, bound or set listening.
std::unique_ptr<LoopbackListener> ListenOnLoopback() { return std::make_unique<PosixLoopbackListener>(); }
