/*
 * Connects to a hop through the given ConnectStep or a local TCP step, and rewords connect
 * failures as proxy errors when the hop has a name.
 */
#include "platform/TransportChain.h"

#include <cctype>

#include "platform/ProxyStep.h"
#include "platform/TransportErrors.h"

TcpConnection ConnectToHop(const ConnectRequest& hop, const ChannelStatus& status, const std::string& hopName,
                           ConnectStep* step) {
    TcpConnectStep tcp;
    ConnectStep& connect = step ? *step : tcp;
    // Without a name, any failure passes through unchanged.
    if (hopName.empty()) return connect.Connect(hop, status);
    std::string name = hopName;
    // The first letter is capitalised so the name starts the message, for example "The SOCKS5
    // proxy ...".
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    try {
        return connect.Connect(hop, status);
    } catch (const EIdConnectTimeout& e) {
        throw EIdProxyError(name + " cannot be reached (proxy unreachable): " + e.Message());
    } catch (const EIdSocketError& e) {
        throw EIdProxyError(name + " cannot be reached (proxy unreachable): " + e.Message());
    }
}
