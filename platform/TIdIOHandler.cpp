#include "platform/TIdIOHandler.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::size_t kInitialReceiveBuffer = 64 * 1024;

[[noreturn]] void ThrowSocketError(int err) {
    throw EIdSocketError("Socket error " + std::to_string(err) + ": " + std::strerror(err) + ".", err);
}

std::string ResolverReason(int rc) {
    if (rc == EAI_SYSTEM) return std::strerror(errno);
    return gai_strerror(rc);
}

bool IsIPLiteral(const std::string& host) {
    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
           inet_pton(AF_INET6, host.c_str(), scratch) == 1;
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
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

TIdIOHandler::TIdIOHandler() = default;

TIdIOHandler::TIdIOHandler(TIdBaseComponent* owner) : TIdBaseComponent(owner) {}

TIdIOHandler::~TIdIOHandler() {
    if (fd_ >= 0) ::close(fd_);
}

void TIdIOHandler::DoStatus(TIdStatus status, const std::string& argument) {
    if (OnStatus) OnStatus(this, status, IdStatusText(status, argument));
}

void TIdIOHandler::Open() {
    if (fd_ >= 0) Close();
    closedGracefully_ = false;
    readLnTimedOut_ = false;
    // A port outside the TCP range must never wrap around to another port.
    if (port_ < 1 || port_ > 65535)
        throw EIdSocketError("Invalid port " + std::to_string(port_) + ": a TCP port must be from 1 to 65535.");
    if (boundPort_ < 0 || boundPort_ > 65535)
        throw EIdSocketError("Invalid local port " + std::to_string(boundPort_) +
                             ": a TCP port must be from 0 to 65535.");
    if (host_.find('\0') != std::string::npos || boundIP_.find('\0') != std::string::npos)
        throw EIdSocketError("Invalid host name.");

    const int family = ipVersion_ == TIdIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
    const bool literal = IsIPLiteral(host_);
    if (!literal) DoStatus(TIdStatus::hsResolving, host_);

    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = literal ? AI_NUMERICHOST : 0;
    AddrInfoList server;
    const std::string portText = std::to_string(port_);
    int rc = getaddrinfo(host_.c_str(), portText.c_str(), &hints, &server.head);
    if (rc != 0 || !server.head)
        throw EIdSocketError("Cannot resolve host \"" + host_ + "\": " + ResolverReason(rc) + ".");
    const addrinfo* target = server.head;

    SocketGuard sock{::socket(target->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (sock.fd < 0) ThrowSocketError(errno);

    // Commands are small and answered one by one: without this, a command
    // written after a data block can wait for the peer's delayed ACK.
    int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (!boundIP_.empty() || boundPort_ != 0) {
        addrinfo bhints{};
        bhints.ai_family = family;
        bhints.ai_socktype = SOCK_STREAM;
        bhints.ai_protocol = IPPROTO_TCP;
        bhints.ai_flags = AI_PASSIVE;
        AddrInfoList local;
        const std::string boundPortText = std::to_string(boundPort_);
        rc = getaddrinfo(boundIP_.empty() ? nullptr : boundIP_.c_str(), boundPortText.c_str(), &bhints,
                         &local.head);
        if (rc != 0 || !local.head)
            throw EIdSocketError("Cannot resolve local address \"" + boundIP_ + "\": " + ResolverReason(rc) + ".");
        if (::bind(sock.fd, local.head->ai_addr, local.head->ai_addrlen) != 0) ThrowSocketError(errno);
    }

    std::string ip = NumericAddress(target->ai_addr, target->ai_addrlen);
    DoStatus(TIdStatus::hsConnecting, ip);

    // Connect without blocking so that ConnectTimeout can bound the wait
    // and a signal cannot leave the connect half done.
    int flags = ::fcntl(sock.fd, F_GETFL, 0);
    ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(sock.fd, target->ai_addr, target->ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) ThrowSocketError(errno);
        const bool limited = connectTimeout_ > 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeout_);
        for (;;) {
            pollfd p{sock.fd, POLLOUT, 0};
            int r = ::poll(&p, 1, limited ? RemainingMs(deadline) : -1);
            if (r > 0) break;
            if (r == 0) throw EIdConnectTimeout("Connect timed out.");
            if (errno != EINTR) ThrowSocketError(errno);
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) ThrowSocketError(errno);
        if (err != 0) ThrowSocketError(err);
    }
    ::fcntl(sock.fd, F_SETFL, flags & ~O_NONBLOCK);

    fd_ = sock.Release();
    peerIP_ = ip;
    if (in_.size() < kInitialReceiveBuffer) in_.resize(kInitialReceiveBuffer);
    inStart_ = inEnd_ = scanned_ = 0;
    out_.clear();
    buffering_ = false;
}

void TIdIOHandler::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    inStart_ = inEnd_ = scanned_ = 0;
    out_.clear();
    buffering_ = false;
}

int TIdIOHandler::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

bool TIdIOHandler::Connected() {
    if (fd_ < 0) return false;
    if (Buffered() > 0) return true;
    // Nothing unread: start at the front, so that a buffer that ReadBytes
    // emptied up to its very end still has room to notice the peer's close.
    inStart_ = inEnd_ = scanned_ = 0;
    // Look without waiting: a readable socket that yields 0 bytes (or a
    // reset) means the peer has gone.
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return true;
    if (in_.empty()) return true;
    ssize_t n;
    do {
        n = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        inEnd_ += static_cast<std::size_t>(n);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Close();
    closedGracefully_ = true;
    DoStatus(TIdStatus::hsDisconnected);
    return false;
}

void TIdIOHandler::EnsureOpen() const {
    if (fd_ >= 0) return;
    if (closedGracefully_) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    throw EIdClosedSocket("Socket is closed.");
}

void TIdIOHandler::PeerClosed() {
    Close();
    closedGracefully_ = true;
    DoStatus(TIdStatus::hsDisconnected);
    throw EIdConnClosedGracefully("Connection Closed Gracefully.");
}

void TIdIOHandler::SendVector(iovec* iov, int count) {
    EnsureOpen();
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowSocketError(errno);
        }
        // Partial send: skip what went out and send the rest.
        std::size_t sent = static_cast<std::size_t>(n);
        while (count > 0 && sent >= iov->iov_len) {
            sent -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
            iov->iov_len -= sent;
        }
    }
}

void TIdIOHandler::SendAll(const char* data, std::size_t count) {
    iovec iov{const_cast<char*>(data), count};
    SendVector(&iov, 1);
}

void TIdIOHandler::WriteBufferFlush() {
    if (out_.empty()) return;
    try {
        SendAll(out_.data(), out_.size());
    } catch (...) {
        out_.clear();
        throw;
    }
    out_.clear();
}

void TIdIOHandler::WriteLn(std::string_view line) {
    EnsureOpen();
    if (buffering_) {
        out_.append(line);
        out_.append("\r\n", 2);
        if (out_.size() >= kWriteBufferFlushSize) WriteBufferFlush();
        return;
    }
    // Text and line end in one send.
    iovec iov[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\r\n"), 2}};
    SendVector(iov, 2);
}

void TIdIOHandler::Write(std::string_view bytes) { WriteBytes(bytes.data(), bytes.size()); }

void TIdIOHandler::WriteBytes(const void* data, std::size_t count) {
    EnsureOpen();
    if (count == 0) return;
    const char* p = static_cast<const char*>(data);
    if (!buffering_) {
        SendAll(p, count);
        return;
    }
    if (out_.size() + count < kWriteBufferFlushSize) {
        out_.append(p, count);
        return;
    }
    // A large piece goes out together with what has collected, without
    // being copied into the buffer first.
    iovec iov[2] = {{out_.data(), out_.size()}, {const_cast<char*>(p), count}};
    try {
        SendVector(out_.empty() ? iov + 1 : iov, out_.empty() ? 1 : 2);
    } catch (...) {
        out_.clear();
        throw;
    }
    out_.clear();
}

void TIdIOHandler::WriteLines(const TStringList& lines) {
    EnsureOpen();
    if (buffering_) {
        for (const std::string& l : lines) {
            out_.append(l);
            out_.append("\r\n", 2);
        }
        if (out_.size() >= kWriteBufferFlushSize) WriteBufferFlush();
        return;
    }
    std::size_t total = 0;
    for (const std::string& l : lines) total += l.size() + 2;
    std::string block;
    block.reserve(total);
    for (const std::string& l : lines) {
        block.append(l);
        block.append("\r\n", 2);
    }
    SendAll(block.data(), block.size());
}

void TIdIOHandler::WriteBufferOpen() {
    EnsureOpen();
    buffering_ = true;
    if (out_.capacity() < kWriteBufferFlushSize) out_.reserve(kWriteBufferFlushSize + 1024);
}

void TIdIOHandler::WriteBufferClose() {
    buffering_ = false;
    WriteBufferFlush();
}

void TIdIOHandler::WriteBufferCancel() {
    buffering_ = false;
    out_.clear();
}

TIdIOHandler::WriteBufferScope::~WriteBufferScope() {
    if (!io_ || !io_->WriteBuffering()) return;
    try {
        io_->WriteBufferClose();
    } catch (...) {
    }
}

void TIdIOHandler::WriteBufferScope::Close() {
    TIdIOHandler* io = io_;
    io_ = nullptr;
    if (io->WriteBuffering()) io->WriteBufferClose();
}

bool TIdIOHandler::FillReceiveBuffer() {
    EnsureOpen();
    // Make room: move unread data to the front, grow only for a line that
    // does not fit.
    if (inStart_ > 0 && (inEnd_ == in_.size() || inStart_ >= in_.size() / 2)) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    if (inEnd_ == in_.size()) in_.resize(std::max<std::size_t>(kInitialReceiveBuffer, in_.size() * 2));

    const int timeout = readTimeout_ > 0 ? readTimeout_ : -1;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, timeout);
        if (r > 0) break;
        if (r == 0) return false;
        if (errno != EINTR) ThrowSocketError(errno);
    }
    for (;;) {
        ssize_t n = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, 0);
        if (n > 0) {
            inEnd_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) PeerClosed();
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        ThrowSocketError(errno);
    }
}

std::string TIdIOHandler::ReadLn() {
    readLnTimedOut_ = false;
    EnsureOpen();
    // A reply can only come after what we have written has gone out.
    WriteBufferFlush();
    const std::size_t limit =
        maxLineLength_ > 0 ? static_cast<std::size_t>(maxLineLength_) : static_cast<std::size_t>(kDefaultMaxLineLength);
    for (;;) {
        const char* base = in_.data() + inStart_;
        const std::size_t avail = Buffered();
        const void* lf = scanned_ < avail ? std::memchr(base + scanned_, '\n', avail - scanned_) : nullptr;
        if (lf) {
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
            std::size_t content = len;
            if (content > 0 && base[content - 1] == '\r') --content;
            if (content > limit) throw EIdReadLnMaxLineLengthExceeded("Max line length exceeded.");
            std::string line(base, content);
            inStart_ += len + 1;
            scanned_ = 0;
            if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
            return line;
        }
        scanned_ = avail;
        // No LF yet: the line (plus a possible CR) is already too long.
        if (avail > limit + 1) throw EIdReadLnMaxLineLengthExceeded("Max line length exceeded.");
        if (!FillReceiveBuffer()) {
            readLnTimedOut_ = true;
            return std::string();
        }
    }
}

void TIdIOHandler::ReadBytes(void* buffer, std::size_t count) {
    EnsureOpen();
    WriteBufferFlush();
    char* dst = static_cast<char*>(buffer);
    while (count > 0) {
        if (Buffered() == 0) {
            inStart_ = inEnd_ = scanned_ = 0;
            if (!FillReceiveBuffer()) throw EIdReadTimeout("Read timed out.");
            continue;
        }
        const std::size_t n = std::min(count, Buffered());
        std::memcpy(dst, in_.data() + inStart_, n);
        dst += n;
        count -= n;
        inStart_ += n;
        scanned_ = 0;
    }
}

void TIdIOHandler::SetPassThrough(bool value) {
    if (!value) throw EIdSocketError("This transport cannot encrypt the connection.");
}
