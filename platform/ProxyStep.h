#pragma once
// Proxies as a step of the transport's chain (platform/TransportChain.h):
// the connect goes to the proxy, and the step asks it for a tunnel to the
// destination, over which the rest of the chain (TLS, the SMTP dialogue)
// runs end to end.
//
//   SOCKS5 (RFC 1928): the destination's name is sent to the proxy, which
//   resolves it; username/password login per RFC 1929 when a user is given.
//   HTTP CONNECT (RFC 9110 9.3.6): "Proxy-Authorization: Basic" (RFC 7617)
//   when a user is given.
//
// Every refusal names the hop and the reason, and never holds the password.
#include <memory>
#include <string>
#include <string_view>

#include "platform/TransportChain.h"
#include "platform/TransportErrors.h"

struct ProxySettings {
    enum class Kind { None, Socks5, Http };
    Kind kind = Kind::None;
    std::string host;  // a name or an IP address literal, without brackets
    int port = 0;
    std::string user;    // empty: no login
    std::string secret;  // the password that goes with user (never from the URL)

    bool Given() const { return kind != Kind::None; }
};

// Reads "socks5://[user@]host:port" or "http://[user@]host:port" (the
// scheme in any case; an IPv6 literal in brackets; a trailing "/" allowed).
// Returns false with what is wrong in `problem`; a password in the URL
// ("user:password@") is refused, and `problem` does not repeat it.
bool ParseProxyUrl(std::string_view url, ProxySettings& out, std::string& problem);

// How messages name the hop: "the SOCKS5 proxy 127.0.0.1:1080".
std::string ProxyHopName(const ProxySettings& proxy);

// A failure of the proxy hop: the proxy cannot be reached, refused the
// login, could not reach the destination, or answered something that is not
// its protocol. The message says which and why.
class EIdProxyError : public EIdSocketError {
public:
    explicit EIdProxyError(const std::string& message) : EIdSocketError(message) {}
    const char* ClassName() const override { return "EIdProxyError"; }
};

// The step for `proxy` (Given() must be true). The secret is copied into
// the step and wiped when the step goes.
std::shared_ptr<ChannelStep> MakeProxyStep(const ProxySettings& proxy);

// Opens a channel to host:port through `proxy` (or directly when it is not
// given), connect bounded by timeoutMs, as the transport's chain does.
// For callers without a TIdIOHandler (the HTTPS requests of the sign-in).
std::unique_ptr<Channel> ConnectThrough(const ProxySettings& proxy, const std::string& host, int port, int timeoutMs);
