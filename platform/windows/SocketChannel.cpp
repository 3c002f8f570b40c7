// TCP connections over Winsock 2.
#include "platform/SocketChannel.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/Interruption.h"
#include "platform/TransportErrors.h"
#include "platform/windows/WinSock.h"
#include "platform/windows/WinText.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string WithStop(std::string text) {
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

[[noreturn]] void ThrowSocketError(int err) {
    throw EIdSocketError("Socket error " + std::to_string(err) + ": " + WithStop(wintext::SystemReason(err)), err);
}

bool IsIPLiteral(const std::string& host) {
    unsigned char scratch[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), scratch) == 1 || ::inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

struct AddrInfoList {
    ADDRINFOW* head = nullptr;
    ~AddrInfoList() {
        if (head) ::FreeAddrInfoW(head);
    }
};

std::string NumericAddress(const sockaddr* sa, std::size_t len) {
    wchar_t buf[NI_MAXHOST] = {};
    if (::GetNameInfoW(sa, static_cast<socklen_t>(len), buf, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return wintext::Narrow(buf);
}

// Closes a socket unless released.
struct SocketGuard {
    SOCKET s;
    ~SocketGuard() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
    SOCKET Release() {
        SOCKET r = s;
        s = INVALID_SOCKET;
        return r;
    }
};

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

enum class Wait { Read, Write, Connect };

// Waits until the socket is ready; false when timeoutMs (> 0) ran out,
// timeoutMs 0 only looks, < 0 waits without limit. select() rather than
// WSAPoll: WSAPoll does not report a refused connect on every version. A
// wait is cut into short slices: an interruption (recorded by the console
// handler's thread) ends it with EInterrupted within one slice.
bool WaitFor(SOCKET s, Wait what, int timeoutMs) {
    constexpr int kSliceMs = 100;
    const bool limited = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        if (timeoutMs != 0) interruption::ThrowIfRequested();
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        if (what == Wait::Connect) FD_SET(s, &failed);
        const int ms = timeoutMs == 0 ? 0 : limited ? std::min(RemainingMs(deadline), kSliceMs) : kSliceMs;
        timeval tv{};
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        int r = ::select(0, what == Wait::Read ? &ready : nullptr, what == Wait::Read ? nullptr : &ready,
                         what == Wait::Connect ? &failed : nullptr, &tv);
        if (r > 0) return true;
        if (r == 0) {
            if (timeoutMs == 0 || (limited && RemainingMs(deadline) == 0)) return false;
            continue;
        }
        int err = ::WSAGetLastError();
        if (err != WSAEINTR) ThrowSocketError(err);
    }
}

// A connected socket, non-blocking so that every wait goes through select
// and can be bounded.
class SocketChannel final : public Channel {
public:
    explicit SocketChannel(SOCKET s) : s_(s) {}
    ~SocketChannel() override { Close(); }

    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
        if (s_ == INVALID_SOCKET) throw EIdClosedSocket("Socket is closed.");
        WSABUF small[4];
        std::vector<WSABUF> large;
        WSABUF* buf = small;
        if (count > 4) {
            large.resize(count);
            buf = large.data();
        }
        // A WSABUF holds at most a ULONG: larger pieces go out over several sends.
        constexpr std::size_t kMaxPiece = 1u << 30;
        std::size_t piece = 0;
        std::size_t offset = 0;
        while (piece < count) {
            std::size_t n = 0;
            for (std::size_t i = piece; i < count; ++i) {
                const std::size_t skip = i == piece ? offset : 0;
                const std::size_t len = pieces[i].size - skip;
                if (len == 0) continue;
                buf[n].buf = const_cast<char*>(pieces[i].data + skip);
                buf[n].len = static_cast<ULONG>(len < kMaxPiece ? len : kMaxPiece);
                ++n;
                if (len > kMaxPiece) break;
            }
            if (n == 0) return;
            DWORD sent = 0;
            if (::WSASend(s_, buf, static_cast<DWORD>(n), &sent, 0, nullptr, nullptr) != 0) {
                int err = ::WSAGetLastError();
                if (err == WSAEINTR) continue;
                if (err == WSAEWOULDBLOCK) {
                    // The peer is not reading: wait for room, but not for ever.
                    if (!WaitFor(s_, Wait::Write, timeoutMs <= 0 ? -1 : timeoutMs))
                        throw EIdWriteTimeout("Write timed out.");
                    continue;
                }
                ThrowSocketError(err);
            }
            // Skip what went out.
            std::size_t done = sent;
            while (piece < count && done >= pieces[piece].size - offset) {
                done -= pieces[piece].size - offset;
                offset = 0;
                ++piece;
            }
            if (piece < count) offset += done;
        }
    }

    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        if (s_ == INVALID_SOCKET) throw EIdClosedSocket("Socket is closed.");
        if (!WaitFor(s_, Wait::Read, timeoutMs)) return kTimedOut;
        for (;;) {
            const int want = static_cast<int>(capacity < (1u << 30) ? capacity : (1u << 30));
            int n = ::recv(s_, buffer, want, 0);
            if (n >= 0) return n;
            int err = ::WSAGetLastError();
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

    int LocalPort() const override {
        if (s_ == INVALID_SOCKET) return 0;
        sockaddr_storage ss{};
        int len = sizeof ss;
        if (::getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
        if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        return 0;
    }

private:
    SOCKET s_;
};

// One connect attempt to one address; returns the connected socket.
SOCKET ConnectOne(const ADDRINFOW& target, const ConnectRequest& request) {
    SocketGuard sock{::WSASocketW(target.ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
    if (sock.s == INVALID_SOCKET) ThrowSocketError(::WSAGetLastError());

    // Commands are small and answered one by one: without this, a command
    // written after a data block can wait for the peer's delayed ACK.
    BOOL one = TRUE;
    ::setsockopt(sock.s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

    if (!request.boundIP.empty() || request.boundPort != 0) {
        ADDRINFOW bhints{};
        bhints.ai_family = target.ai_family;  // the local address must be of the same family
        bhints.ai_socktype = SOCK_STREAM;
        bhints.ai_protocol = IPPROTO_TCP;
        bhints.ai_flags = AI_PASSIVE;
        AddrInfoList local;
        const std::wstring boundPortText = std::to_wstring(request.boundPort);
        const std::wstring boundHost = wintext::Widen(request.boundIP);
        int rc = ::GetAddrInfoW(request.boundIP.empty() ? nullptr : boundHost.c_str(), boundPortText.c_str(), &bhints,
                                &local.head);
        if (rc != 0 || !local.head)
            throw EIdSocketError("Cannot resolve local address \"" + request.boundIP +
                                 "\": " + WithStop(wintext::SystemReason(rc)));
        if (::bind(sock.s, local.head->ai_addr, static_cast<int>(local.head->ai_addrlen)) != 0)
            ThrowSocketError(::WSAGetLastError());
    }

    // Connect without blocking so that the connect time-out can bound the
    // wait. The socket stays non-blocking: every later wait goes through select.
    u_long nonBlocking = 1;
    ::ioctlsocket(sock.s, FIONBIO, &nonBlocking);
    if (::connect(sock.s, target.ai_addr, static_cast<int>(target.ai_addrlen)) != 0) {
        int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) ThrowSocketError(err);
        if (!WaitFor(sock.s, Wait::Connect, request.connectTimeoutMs > 0 ? request.connectTimeoutMs : -1))
            throw EIdConnectTimeout("Connect timed out.");
        int soError = 0;
        int len = sizeof soError;
        if (::getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
            ThrowSocketError(::WSAGetLastError());
        if (soError != 0) ThrowSocketError(soError);
    }
    return sock.Release();
}

}  // namespace

TcpConnection ConnectTcp(const ConnectRequest& request, const ChannelStatus& status) {
    CheckConnectRequest(request);
    if (!winsock::Started()) throw EIdSocketError("Winsock 2.2 is not available.");

    // Every family unless IPv6 alone was asked for: a name can have IPv6
    // and IPv4 addresses, and either may be the one where the server is.
    const int family = request.ipVersion == TIdIPVersion::Id_IPv6 ? AF_INET6 : AF_UNSPEC;
    const std::string hostName = UnbracketedHost(request.host);
    const bool literal = IsIPLiteral(hostName);
    if (!literal && status) status(TIdStatus::hsResolving, request.host);

    ADDRINFOW hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = literal ? AI_NUMERICHOST : 0;
    AddrInfoList server;
    const std::wstring portText = std::to_wstring(request.port);
    const std::wstring host = wintext::Widen(hostName);
    int rc = ::GetAddrInfoW(host.c_str(), portText.c_str(), &hints, &server.head);
    if (rc != 0 || !server.head)
        throw EIdSocketError("Cannot resolve host \"" + request.host + "\": " + WithStop(wintext::SystemReason(rc)));

    // Every address in the resolver's order: a name can resolve to an
    // address where nothing listens before the one where the server is.
    for (const ADDRINFOW* target = server.head; target; target = target->ai_next) {
        std::string ip = NumericAddress(target->ai_addr, target->ai_addrlen);
        if (status) status(TIdStatus::hsConnecting, ip);
        try {
            SOCKET s = ConnectOne(*target, request);
            return TcpConnection{std::make_unique<SocketChannel>(s), ip};
        } catch (const EIdException&) {
            if (!target->ai_next) throw;
        }
    }
    throw EIdSocketError("Cannot resolve host \"" + request.host + "\".");
}
