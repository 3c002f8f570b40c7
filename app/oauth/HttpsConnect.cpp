#include "app/oauth/HttpsConnect.h"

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
