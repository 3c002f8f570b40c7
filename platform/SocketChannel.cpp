// The checks every platform's connect makes before it touches the network.
#include "platform/SocketChannel.h"

#include "platform/TransportErrors.h"

void CheckConnectRequest(const ConnectRequest& request) {
    // A port outside the TCP range must never wrap around to another port.
    if (request.port < 1 || request.port > 65535)
        throw EIdSocketError("Invalid port " + std::to_string(request.port) + ": a TCP port must be from 1 to 65535.");
    if (request.boundPort < 0 || request.boundPort > 65535)
        throw EIdSocketError("Invalid local port " + std::to_string(request.boundPort) +
                             ": a TCP port must be from 0 to 65535.");
    if (request.host.find('\0') != std::string::npos || request.boundIP.find('\0') != std::string::npos)
        throw EIdSocketError("Invalid host name.");
}

std::string UnbracketedHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' && host.find(':') != std::string::npos)
        return host.substr(1, host.size() - 2);
    return host;
}
