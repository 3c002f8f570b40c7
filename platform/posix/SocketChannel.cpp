// TCP connections over POSIX sockets.
#include "platform/SocketChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Interruption.h"
#include "platform/TransportErrors.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowSocketError(int err) {
    throw EIdSocketError("Socket error " + std::to_string(err) + ": " + std::strerror(err) + ".", err);
}

std::string ResolverReason(int rc) {
    if (rc == EAI_SYSTEM) return std::strerror(errno);
    return gai_strerror(rc);
}

bool IsIPLiteral(const std::string& host) {
    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) freeaddrinfo(head);
    }
};

std::string NumericAddress(const sockaddr* sa, socklen_t len) {
    char buf[NI_MAXHOST] = {};
    if (getnameinfo(sa, len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return buf;
}

// Closes a socket descriptor unless released.
struct SocketGuard {
    int fd;
    ~SocketGuard() {
        if (fd >= 0) ::close(fd);
    }
    int Release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Milliseconds left until deadline, for restarting an interrupted poll.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for `events`; false when timeoutMs (> 0) ran out.
// A wait (timeoutMs not 0) also watches the interruption pipe and ends with
// EInterrupted when the run is interrupted.
bool WaitFor(int fd, short events, int timeoutMs) {
    const bool limited = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    const int wake = timeoutMs != 0 ? interruption::WakeDescriptor() : -1;
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        int r = ::poll(p, wake >= 0 ? 2 : 1, limited ? RemainingMs(deadline) : (timeoutMs == 0 ? 0 : -1));
        if (timeoutMs != 0) interruption::ThrowIfRequested();
        if (r > 0 && p[0].revents != 0) return true;
        if (r == 0) return false;
        if (r < 0 && errno != EINTR) ThrowSocketError(errno);
    }
}

// A connected socket, non-blocking so that every wait goes through poll
// and can be bounded.
class SocketChannel final : public Channel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    ~SocketChannel() override { Close(); }

    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
        if (fd_ < 0) throw EIdClosedSocket("Socket is closed.");
        // Sends gather at most a few pieces: no allocation on the data path.
        iovec small[4];
        std::vector<iovec> large;
        iovec* iov = small;
        if (count > 4) {
            large.resize(count);
            iov = large.data();
        }
        for (std::size_t i = 0; i < count; ++i) iov[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
        iovec* at = iov;
        std::size_t left = count;
        while (left > 0 && at->iov_len == 0) ++at, --left;
        while (left > 0) {
            msghdr msg{};
            msg.msg_iov = at;
            msg.msg_iovlen = left;
            ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The peer is not reading: wait for room, but not for ever.
                    if (!WaitFor(fd_, POLLOUT, timeoutMs <= 0 ? -1 : timeoutMs))
                        throw EIdWriteTimeout("Write timed out.");
                    continue;
                }
                ThrowSocketError(errno);
            }
            // Partial send: skip what went out and send the rest.
            std::size_t sent = static_cast<std::size_t>(n);
            while (left > 0 && sent >= at->iov_len) {
                sent -= at->iov_len;
                ++at;
                --left;
            }
            if (left > 0) {
                at->iov_base = static_cast<char*>(at->iov_base) + sent;
                at->iov_len -= sent;
            }
        }
    }

    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        if (fd_ < 0) throw EIdClosedSocket("Socket is closed.");
        if (!WaitFor(fd_, POLLIN, timeoutMs)) return kTimedOut;
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return kTimedOut;
            ThrowSocketError(errno);
        }
    }

    void Close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int LocalPort() const override {
        if (fd_ < 0) return 0;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
        if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        return 0;
    }

private:
    int fd_;
};

// One connect attempt to one address; returns the connected descriptor.
int ConnectOne(const addrinfo& target, const ConnectRequest& request) {
    SocketGuard sock{::socket(target.ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (sock.fd < 0) ThrowSocketError(errno);

    // Commands are small and answered one by one: without this, a command
    // written after a data block can wait for the peer's delayed ACK.
    int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (!request.boundIP.empty() || request.boundPort != 0) {
        addrinfo bhints{};
        bhints.ai_family = target.ai_family;  // the local address must be of the same family
        bhints.ai_socktype = SOCK_STREAM;
        bhints.ai_protocol = IPPROTO_TCP;
        bhints.ai_flags = AI_PASSIVE;
        AddrInfoList local;
        const std::string boundPortText = std::to_string(request.boundPort);
        int rc = getaddrinfo(request.boundIP.empty() ? nullptr : request.boundIP.c_str(), boundPortText.c_str(),
                             &bhints, &local.head);
        if (rc != 0 || !local.head)
            throw EIdSocketError("Cannot resolve local address \"" + request.boundIP + "\": " + ResolverReason(rc) +
                                 ".");
        if (::bind(sock.fd, local.head->ai_addr, local.head->ai_addrlen) != 0) ThrowSocketError(errno);
    }

    // Connect without blocking so that the connect time-out can bound the
    // wait and a signal cannot leave the connect half done. The socket stays
    // non-blocking: every later wait goes through poll.
    int flags = ::fcntl(sock.fd, F_GETFL, 0);
    ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(sock.fd, target.ai_addr, target.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) ThrowSocketError(errno);
        if (!WaitFor(sock.fd, POLLOUT, request.connectTimeoutMs > 0 ? request.connectTimeoutMs : -1))
            throw EIdConnectTimeout("Connect timed out.");
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) ThrowSocketError(errno);
        if (err != 0) ThrowSocketError(err);
    }
    return sock.Release();
}

}  // namespace

TcpConnection ConnectTcp(const ConnectRequest& request, const ChannelStatus& status) {
    CheckConnectRequest(request);

    // Every family unless IPv6 alone was asked for: a name can have IPv6
    // and IPv4 addresses, and either may be the one where the server is.
    const int family = request.ipVersion == TIdIPVersion::Id_IPv6 ? AF_INET6 : AF_UNSPEC;
    const std::string hostName = UnbracketedHost(request.host);
    const bool literal = IsIPLiteral(hostName);
    if (!literal && status) status(TIdStatus::hsResolving, request.host);

    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = literal ? AI_NUMERICHOST : 0;
    AddrInfoList server;
    const std::string portText = std::to_string(request.port);
    int rc = getaddrinfo(hostName.c_str(), portText.c_str(), &hints, &server.head);
    if (rc != 0 || !server.head)
        throw EIdSocketError("Cannot resolve host \"" + request.host + "\": " + ResolverReason(rc) + ".");

    // Every address in the resolver's order: a name can resolve to an
    // address where nothing listens before the one where the server is.
    for (const addrinfo* target = server.head; target; target = target->ai_next) {
        std::string ip = NumericAddress(target->ai_addr, target->ai_addrlen);
        if (status) status(TIdStatus::hsConnecting, ip);
        try {
            int fd = ConnectOne(*target, request);
            return TcpConnection{std::make_unique<SocketChannel>(fd), ip};
        } catch (const EIdException&) {
            if (!target->ai_next) throw;
        }
    }
    throw EIdSocketError("Cannot resolve host \"" + request.host + "\".");
}
