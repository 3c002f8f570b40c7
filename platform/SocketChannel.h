#pragma once
// TCP connections: the platform's sockets behind the Channel seam.
#include <memory>
#include <string>

#include "platform/Channel.h"

// The address family of a connect. Id_IPv4, the default, takes every
// address a name resolves to, IPv6 and IPv4, in the resolver's order (the
// name is kept for the callers that set it); Id_IPv6 keeps to IPv6.
enum class TIdIPVersion { Id_IPv4, Id_IPv6 };

struct ConnectRequest {
    std::string host;
    int port = 0;
    // Bounds the connect to each resolved address (<= 0: the system's own limit).
    int connectTimeoutMs = 0;
    std::string boundIP;
    int boundPort = 0;
    TIdIPVersion ipVersion = TIdIPVersion::Id_IPv4;
};

struct TcpConnection {
    std::unique_ptr<Channel> channel;
    std::string peerIP;  // the numeric address connected to
};

// Resolves the host (reporting hsResolving unless it is an IP address
// literal, IPv6 ones with or without brackets) and connects to each address it resolves to, in order, until one
// answers (reporting hsConnecting for each), each try bounded by the connect
// timeout. Throws EIdSocketError (bad port, resolver failure, every address
// refused: the last address's reason) or EIdConnectTimeout when the last
// address tried timed out.
TcpConnection ConnectTcp(const ConnectRequest& request, const ChannelStatus& status);

// An IPv6 address literal in brackets ("[::1]", as in URLs and mail
// address literals) without them; any other host unchanged.
std::string UnbracketedHost(const std::string& host);

// Refuses, with EIdSocketError, a port outside the TCP range and a host or
// local address holding a NUL; every platform's ConnectTcp calls it first.
void CheckConnectRequest(const ConnectRequest& request);
