/*
 * Handles the proxy hop of a connection. ParseProxyUrl turns a /PROXY value into ProxySettings.
 * The ChannelStep made here first redirects the TCP connect to the proxy. It then runs the SOCKS5
 * or HTTP CONNECT hand-shake over the raw channel and hands the same channel back, now carrying
 * the destination's bytes. Route must run before the connect and Wrap after it, because Route
 * records the destination that Wrap asks the proxy for. ConnectThrough chains the three calls for
 * a single hop.
 */
#include "platform/ProxyStep.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/SocketChannel.h"

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The host as it goes into a host:port pair: an IPv6 literal in brackets.
std::string HostPort(const std::string& host, int port) {
    // Any colon marks an IPv6 literal, so ("::1", 443) becomes "[::1]:443" while ("host", 443)
    // stays "host:443".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsIPv4Literal(const std::string& host, unsigned char out[4]) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= host.size() || !std::isdigit(static_cast<unsigned char>(host[i]))) return false;
        int value = 0;
        std::size_t digits = 0;
        while (i < host.size() && std::isdigit(static_cast<unsigned char>(host[i]))) {
            value = value * 10 + (host[i] - '0');
            if (++digits > 3 || value > 255) return false;
            ++i;
        }
        out[parts++] = static_cast<unsigned char>(value);
        if (parts < 4) {
            if (i >= host.size() || host[i] != '.') return false;
            ++i;
        }
    }
    return i == host.size();
}

// An IPv6 literal as 16 bytes (RFC 4291 text forms, with "::" and an
// embedded IPv4 tail); false for anything else.
bool IsIPv6Literal(const std::string& host, unsigned char out[16]) {
    // Groups before "::" go into head and groups after it into tail; the zeros that "::" stands
    // for are put between them at the end. For "fe80::1", head is {fe80}, tail is {1}, and six
    // zero groups fill the middle.
    if (host.find(':') == std::string::npos) return false;
    std::vector<std::uint16_t> head, tail;
    bool gap = false;
    std::size_t i = 0;
    if (host.compare(0, 2, "::") == 0) {
        gap = true;
        i = 2;
    }
    while (i < host.size()) {
        std::vector<std::uint16_t>& group = gap ? tail : head;
        // An IPv4 tail fills the last two groups.
        const std::size_t nextColon = host.find(':', i);
        const std::string piece = host.substr(i, nextColon == std::string::npos ? std::string::npos : nextColon - i);
        // Only the last piece may hold a dot, and it must then be a full IPv4 literal.
        if (nextColon == std::string::npos && piece.find('.') != std::string::npos) {
            unsigned char v4[4];
            if (!IsIPv4Literal(piece, v4)) return false;
            group.push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
            group.push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
            i = host.size();
            break;
        }
        // Each group has 1 to 4 hex digits. An empty piece comes from a single leading colon or
        // from ":::".
        if (piece.empty() || piece.size() > 4) return false;
        std::uint16_t value = 0;
        for (char c : piece) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            value =
                static_cast<std::uint16_t>(value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                                             ? c - '0'
                                                             : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
        }
        group.push_back(value);
        if (nextColon == std::string::npos) {
            i = host.size();
        } else if (host.compare(nextColon, 2, "::") == 0) {
            if (gap) return false;
            gap = true;
            i = nextColon + 2;
        } else {
            i = nextColon + 1;
            // A single trailing colon leaves a group missing.
            if (i == host.size()) return false;
        }
    }
    const std::size_t groups = head.size() + tail.size();
    // With "::" there may be at most 7 explicit groups, since the gap stands for at least one
    // group. Without it there must be exactly 8.
    if (gap ? groups > 7 : groups != 8) return false;
    std::vector<std::uint16_t> all(head);
    all.resize(8 - tail.size(), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    for (int g = 0; g < 8; ++g) {
        out[2 * g] = static_cast<unsigned char>(all[g] >> 8);
        out[2 * g + 1] = static_cast<unsigned char>(all[g] & 0xFF);
    }
    return true;
}

// Standard Base64 with "=" padding for the last 1 or 2 bytes: "ab" (0x616200) gives the indexes
// 24, 22, 8, which is "YWI=".
std::string Base64(const std::string& bytes) {
    static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing stores. clear()
// then empties the string but keeps its zeroed buffer.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Text for the SOCKS5 connect reply codes 1 to 8. Any other non-zero code gets "unassigned reply
// code".
const char* Socks5Reason(int code) {
    switch (code) {
        case 1:
            return "general SOCKS server failure";
        case 2:
            return "connection not allowed by ruleset";
        case 3:
            return "network unreachable";
        case 4:
            return "host unreachable";
        case 5:
            return "connection refused";
        case 6:
            return "TTL expired";
        case 7:
            return "command not supported";
        case 8:
            return "address type not supported";
        default:
            return "unassigned reply code";
    }
}

// The hand-shake of one proxy over the channel to it.
class ProxyStep final : public ChannelStep {
public:
    explicit ProxyStep(ProxySettings proxy) : proxy_(std::move(proxy)) {}
    // The proxy password lives only in proxy_ and is zeroed when the step is destroyed.
    ~ProxyStep() override { Wipe(proxy_.secret); }

    void Route(ConnectRequest& hop) override {
        // Keeps the real destination, as UnbracketedHost returns it, for the hand-shake, and
        // points the TCP connect at the proxy instead.
        destHost_ = UnbracketedHost(hop.host);
        destPort_ = hop.port;
        hop.host = proxy_.host;
        hop.port = proxy_.port;
    }

    std::string HopName() const override { return ProxyHopName(proxy_); }

    std::unique_ptr<Channel> Wrap(std::unique_ptr<Channel> inner, const StepContext& context) override {
        // channel_ borrows the inner channel only while the hand-shake runs. On any failure the
        // channel is closed and the exception passes on, so the caller never gets a
        // half-negotiated stream.
        channel_ = inner.get();
        timeoutMs_ = context.timeoutMs;
        try {
            if (context.status)
                context.status(TIdStatus::hsStatusText,
                               "Asking " + ProxyHopName(proxy_) + " for " + HostPort(destHost_, destPort_) + ".");
            if (proxy_.kind == ProxySettings::Kind::Socks5) {
                Socks5();
            } else {
                HttpConnect();
            }
        } catch (...) {
            channel_ = nullptr;
            inner->Close();
            throw;
        }
        channel_ = nullptr;
        // No wrapping layer is added: after a successful hand-shake the proxy relays the stream
        // unchanged.
        return inner;
    }

private:
    [[noreturn]] void Fail(const std::string& why) const {
        // The message starts with the hop's name, with its first letter upper-cased, as in "The
        // SOCKS5 proxy host:1080 refused the login ...".
        throw EIdProxyError(Capitalised(ProxyHopName(proxy_)) + " " + why);
    }
    static std::string Capitalised(std::string s) {
        if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        return s;
    }
    std::string Destination() const { return HostPort(destHost_, destPort_); }

    void Send(const std::string& bytes) {
        ConstBytes piece{bytes.data(), bytes.size()};
        try {
            // A time limit of 0 or less becomes -1, meaning no limit. Transport errors are turned
            // into EIdProxyError with the proxy's name.
            channel_->Send(&piece, 1, timeoutMs_ > 0 ? timeoutMs_ : -1);
        } catch (const EIdWriteTimeout&) {
            Fail("took nothing within the time limit.");
        } catch (const EIdSocketError& e) {
            Fail("dropped the connection: " + e.Message());
        }
    }

    // Exactly `count` bytes (never more: what follows belongs to the server).
    std::string Read(std::size_t count, const char* awaited) {
        // Receive may hand out fewer bytes than asked for, so the loop continues until count bytes
        // have come. Asking only for count - got keeps it from taking the server's bytes.
        std::string out(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            long long n;
            try {
                n = channel_->Receive(out.data() + got, count - got, timeoutMs_ > 0 ? timeoutMs_ : -1);
            } catch (const EIdSocketError& e) {
                Fail("dropped the connection while " + std::string(awaited) + " was awaited: " + e.Message());
            }
            // A time-out and a closed connection both end the hand-shake with a message that names
            // what was awaited.
            if (n == Channel::kTimedOut) Fail("did not send " + std::string(awaited) + " within the time limit.");
            if (n == 0) Fail("closed the connection while " + std::string(awaited) + " was awaited.");
            got += static_cast<std::size_t>(n);
        }
        return out;
    }

    void Socks5() {
        const bool login = !proxy_.user.empty();
        // Methods offered: no authentication, and username/password with a user.
        Send(login ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3));
        const std::string choice = Read(2, "its choice of login method");
        // The first reply byte must be version 5; anything else suggests a different protocol on
        // that port.
        if (choice[0] != 0x05) Fail("answered with something that is not SOCKS5 (is it a SOCKS5 proxy?).");
        const unsigned char method = static_cast<unsigned char>(choice[1]);
        // 0xFF means the proxy accepts none of the offered methods.
        if (method == 0xFF) {
            Fail(login ? "accepts none of the login methods offered (none, username/password)."
                       : "requires a login: give the user in /PROXY (socks5://user@host:port) and the password "
                         "in KORVEX_PROXY_SECRET.");
        }
        if (method == 0x02 && !login) Fail("chose the username/password method, which was not offered.");
        if (method == 0x02) {
            // The login request is version 1 followed by the length-prefixed user and password.
            // ParseProxyUrl already keeps the user to 1 to 255 bytes.
            std::string request;
            request += '\x01';
            request += static_cast<char>(proxy_.user.size());
            request += proxy_.user;
            request += static_cast<char>(proxy_.secret.size());
            request += proxy_.secret;
            Send(request);
            // The request holds the password in clear, so it is zeroed as soon as it has been
            // sent.
            Wipe(request);
            const std::string status = Read(2, "the answer to the login");
            // The version byte of the login answer may be 1 or 5. A status byte other than 0 means
            // the login was refused.
            if (status[0] != 0x01 && status[0] != 0x05) Fail("answered the login with something that is not SOCKS5.");
            if (status[1] != 0x00) Fail("refused the login of user \"" + proxy_.user + "\" (proxy login refused).");
        } else if (method != 0x00) {
            Fail("chose login method " + std::to_string(method) + ", which was not offered.");
        }

        // The connect request starts with version 5, command 1 (connect) and a reserved 0,
        // followed by the address type: 1 for IPv4, 4 for IPv6, 3 for a name.
        std::string request("\x05\x01\x00", 3);
        unsigned char address[16];
        if (IsIPv4Literal(destHost_, address)) {
            request += '\x01';
            request.append(reinterpret_cast<const char*>(address), 4);
        } else if (IsIPv6Literal(destHost_, address)) {
            request += '\x04';
            request.append(reinterpret_cast<const char*>(address), 16);
        } else {
            // The proxy resolves the name.
            if (destHost_.size() > 255) Fail("cannot be given a host name longer than 255 bytes.");
            request += '\x03';
            request += static_cast<char>(destHost_.size());
            request += destHost_;
        }
        // The port goes in big-endian order: 443 becomes 0x01 0xBB.
        request += static_cast<char>((destPort_ >> 8) & 0xFF);
        request += static_cast<char>(destPort_ & 0xFF);
        Send(request);

        // The reply starts with version, reply code, a reserved byte and the address type, which
        // tells how many bytes follow.
        const std::string reply = Read(4, "the answer to the connect request");
        if (reply[0] != 0x05) Fail("answered the connect request with something that is not SOCKS5.");
        const int code = static_cast<unsigned char>(reply[1]);
        if (code != 0) {
            Fail("could not reach " + Destination() + " (SOCKS reply " + std::to_string(code) + ": " +
                 Socks5Reason(code) + ").");
        }
        // The address the proxy bound, which nobody needs, up to the port.
        switch (reply[3]) {
            case 0x01:
                Read(4 + 2, "the bound address");
                break;
            case 0x04:
                Read(16 + 2, "the bound address");
                break;
            // A name is preceded by its length byte; that many bytes and the 2 port bytes follow.
            case 0x03: {
                const std::string length = Read(1, "the bound address");
                Read(static_cast<unsigned char>(length[0]) + 2u, "the bound address");
                break;
            }
            default:
                Fail("answered the connect request with an unknown address type " +
                     std::to_string(static_cast<unsigned char>(reply[3])) + ".");
        }
    }

    void HttpConnect() {
        const std::string target = Destination();
        // For destination host:993 the request is "CONNECT host:993 HTTP/1.1" with a matching Host
        // header, ended by an empty line.
        std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!proxy_.user.empty()) {
            // Basic credentials are "user:password" in Base64. Each copy holding the password is
            // zeroed once it is no longer needed.
            std::string credentials = proxy_.user + ":" + proxy_.secret;
            std::string encoded = Base64(credentials);
            request += "Proxy-Authorization: Basic " + encoded + "\r\n";
            Wipe(credentials);
            Wipe(encoded);
        }
        request += "\r\n";
        Send(request);
        Wipe(request);

        // The head of the answer, up to the empty line; nothing after it is
        // read (it belongs to the server).
        constexpr std::size_t kLongestHead = 16 * 1024;
        std::string head;
        // The answer is read one byte at a time, so nothing past the blank line is taken from the
        // stream. The head ends at CRLF CRLF, or at a bare LF LF.
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            if (head.size() >= kLongestHead) Fail("sent an answer head longer than 16 KiB.");
            head += Read(1, "the answer to CONNECT");
            if (head.size() >= 2 && head.compare(head.size() - 2, 2, "\n\n") == 0) break;
        }
        std::string status = head.substr(0, head.find_first_of("\r\n"));
        // The status line must look like "HTTP/1.x NNN"; "HTTP/1.1 200 Connection established"
        // gives code 200.
        if (status.compare(0, 7, "HTTP/1.") != 0 || status.size() < 12 || status[8] != ' ' ||
            !std::isdigit(static_cast<unsigned char>(status[9])) ||
            !std::isdigit(static_cast<unsigned char>(status[10])) ||
            !std::isdigit(static_cast<unsigned char>(status[11]))) {
            Fail("answered CONNECT with something that is not HTTP (is it an HTTP proxy?).");
        }
        // Control characters become "?" before the status line is quoted in error messages.
        for (char& c : status)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        const int code = std::stoi(status.substr(9, 3));
        // Any 2xx code opens the tunnel, and the channel is then used directly.
        if (code >= 200 && code < 300) return;
        // 407 (RFC 9110 15.5.8); some proxies (tinyproxy) answer 401.
        if (code == 407 || code == 401) {
            Fail(proxy_.user.empty()
                     ? "requires a login: give the user in /PROXY (http://user@host:port) and the "
                       "password in KORVEX_PROXY_SECRET (\"" +
                           status + "\")."
                     : "refused the login of user \"" + proxy_.user + "\" (proxy login refused: \"" + status + "\").");
        }
        Fail("could not open a tunnel to " + target + " (\"" + status + "\").");
    }

    ProxySettings proxy_;
    std::string destHost_;
    int destPort_ = 0;
    // Not owned: it is set only for the length of Wrap and reset on every exit from it.
    Channel* channel_ = nullptr;
    int timeoutMs_ = 0;
};

}  // namespace

bool ParseProxyUrl(std::string_view url, ProxySettings& out, std::string& problem) {
    const std::string example =
        "write it as socks5://host:port or http://host:port, with user@ before the host "
        "for a login";
    ProxySettings parsed;
    const std::size_t schemeEnd = url.find("://");
    // Without "://" the scheme is empty and the value is rejected, so the substr below never runs
    // with npos.
    const std::string scheme = schemeEnd == std::string_view::npos ? "" : Lower(url.substr(0, schemeEnd));
    if (scheme == "socks5" || scheme == "socks5h") {
        parsed.kind = ProxySettings::Kind::Socks5;
    } else if (scheme == "http") {
        parsed.kind = ProxySettings::Kind::Http;
    } else {
        problem = "The /PROXY value needs a scheme KORVEX knows (socks5:// or http://): " + example;
        return false;
    }
    std::string_view rest = url.substr(schemeEnd + 3);
    // One trailing slash is allowed. Any other "/", "?" or "#" means a path, and the loop below
    // rejects it.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    for (char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#') {
            problem = "The /PROXY value holds a path, a space or a control character: " + example;
            return false;
        }
    }
    // The last "@" separates the user. A ":" in the user part means a password was written into
    // the value, which is refused.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            problem =
                "The /PROXY value holds a password: give the user only (user@host:port) and the password in "
                "the environment variable KORVEX_PROXY_SECRET";
            return false;
        }
        if (user.empty() || user.size() > 255) {
            problem = "The /PROXY user before \"@\" must be 1 to 255 bytes: " + example;
            return false;
        }
        parsed.user = std::string(user);
        rest = rest.substr(at + 1);
    }
    std::string_view host;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            problem = "The /PROXY value needs a port after the host: " + example;
            return false;
        }
        host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        // An unbracketed host may not itself hold a colon, so a bare IPv6 literal such as
        // "::1:1080" is rejected and must be given in brackets.
        if (colon == std::string_view::npos || rest.substr(0, colon).find(':') != std::string_view::npos) {
            problem = "The /PROXY value needs a port after the host: " + example;
            return false;
        }
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    int port = 0;
    // Up to 5 digits are read and then range-checked, so "99999" and "0" both fail at the port
    // check. Non-digits set port to -1 for the same message.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        port = -1;
    } else {
        port = std::stoi(std::string(portText));
    }
    // A missing host is reported before a bad port.
    if (host.empty()) {
        problem = "The /PROXY value needs a host: " + example;
        return false;
    }
    if (port < 1 || port > 65535) {
        problem = "The /PROXY port must be a number from 1 to 65535: " + example;
        return false;
    }
    parsed.host = std::string(host);
    parsed.port = port;
    out = std::move(parsed);
    return true;
}

std::string ProxyHopName(const ProxySettings& proxy) {
    // Gives, for example, "the HTTP proxy host:8080"; Fail upper-cases the first letter.
    return std::string(proxy.kind == ProxySettings::Kind::Socks5 ? "the SOCKS5 proxy " : "the HTTP proxy ") +
           HostPort(proxy.host, proxy.port);
}

std::shared_ptr<ChannelStep> MakeProxyStep(const ProxySettings& proxy) { return std::make_shared<ProxyStep>(proxy); }

std::unique_ptr<Channel> ConnectThrough(const ProxySettings& proxy, const std::string& host, int port, int timeoutMs) {
    ConnectRequest hop;
    hop.host = host;
    hop.port = port;
    hop.connectTimeoutMs = timeoutMs;
    // Without a proxy this is a plain TCP connect. With one it routes, connects to the proxy and
    // runs the hand-shake. timeoutMs limits both the connect and each hand-shake wait, and no
    // status callback is given, so no progress text is reported.
    if (!proxy.Given()) return ConnectTcp(hop, nullptr).channel;
    std::shared_ptr<ChannelStep> step = MakeProxyStep(proxy);
    step->Route(hop);
    TcpConnection tcp = ConnectToHop(hop, nullptr, step->HopName());
    StepContext context;
    context.timeoutMs = timeoutMs;
    return step->Wrap(std::move(tcp.channel), context);
}
