/*
 * Builds the OpenTlsChannel functions that the rest of the program calls to open TLS connections.
 * The direct opener connects over TCP and then starts TLS. The proxied opener first gets a tunnel
 * from ConnectThrough, and falls back to the direct opener when no proxy is given. Both copy the
 * captured trust options for each connection and set the server name and timeout on that copy.
 */
#include "app/oauth/HttpsConnect.h"

#include <memory>

#include "platform/SocketChannel.h"

OpenTlsChannel DirectTlsOpener(TlsOptions trust) {
    return [trust](const std::string& host, int port, int timeoutMs) {
        ConnectRequest request;
        request.host = host;
        request.port = port;
        request.connectTimeoutMs = timeoutMs;
        TcpConnection tcp = ConnectTcp(request, nullptr);
        TlsOptions options = trust;
        options.serverName = host;
        options.timeoutMs = timeoutMs;
        TlsInfo info;
        return StartTlsClient(std::move(tcp.channel), options, info);
    };
}

OpenTlsChannel ProxiedTlsOpener(TlsOptions trust, ProxySettings proxy) {
    if (!proxy.Given()) return DirectTlsOpener(std::move(trust));
    // The proxy settings sit behind one shared const pointer, so every copy of the returned
    // std::function reads the same settings.
    auto shared = std::make_shared<const ProxySettings>(std::move(proxy));
    return [trust, shared](const std::string& host, int port, int timeoutMs) {
        std::unique_ptr<Channel> tunnel = ConnectThrough(*shared, host, port, timeoutMs);
        TlsOptions options = trust;
        // The tunnel is asked for host exactly as given, but the certificate name is checked
        // against UnbracketedHost(host).
        options.serverName = UnbracketedHost(host);
        options.timeoutMs = timeoutMs;
        TlsInfo info;
        return StartTlsClient(std::move(tunnel), options, info);
    };
}
