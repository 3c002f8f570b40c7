// Test helper: one TLS client session through the platform's TLS seam.
//
//   korvex_tlsprobe <host> <port> [ca=FILE] [pin=HEX] [insecure] [timeout=MS]
//                   [name=SERVER NAME, when it is not the host connected to]
//
// Prints "OK <version> <sha256> <names...>" and the server's answer to
// "PING", or "FAIL <kind number> <message>"; exit status 0 either way, 2
// for a transport error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/CommandLine.h"
#include "platform/SocketChannel.h"
#include "platform/TlsChannel.h"
#include "platform/TransportErrors.h"

int main(int argc, char** argv) {
    cmdline::PrepareConsole();
    if (argc < 3) return 125;
    TlsOptions options;
    options.serverName = argv[1];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("ca=", 0) == 0) options.trust = TlsTrust::CaFile(a.substr(3));
        if (a.rfind("pin=", 0) == 0) options.trust = TlsTrust::Pin(a.substr(4));
        if (a.rfind("name=", 0) == 0) options.serverName = a.substr(5);
        if (a == "insecure") options.trust = TlsTrust::None();
        if (a.rfind("timeout=", 0) == 0) options.timeoutMs = std::atoi(a.c_str() + 8);
    }
    try {
        ConnectRequest request;
        request.host = argv[1];
        request.port = std::atoi(argv[2]);
        request.connectTimeoutMs = 10000;
        TcpConnection tcp = ConnectTcp(request, {});
        TlsInfo info;
        std::unique_ptr<Channel> tls;
        try {
            tls = StartTlsClient(std::move(tcp.channel), options, info);
        } catch (const EIdTLSHandshakeError& e) {
            std::printf("FAIL %d %s\n", static_cast<int>(e.Kind()), e.Message().c_str());
            return 0;
        }
        std::string names;
        for (const std::string& n : info.names) names += " " + n;
        std::printf("OK %s %s%s\n", info.version.c_str(), info.sha256.c_str(), names.c_str());
        const ConstBytes ping{"PING\r\n", 6};
        tls->Send(&ping, 1, 10000);
        std::string reply;
        char buf[256];
        while (reply.find('\n') == std::string::npos) {
            long long n = tls->Receive(buf, sizeof buf, 10000);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
        std::printf("REPLY %s", reply.c_str());
        tls->Close();
        return 0;
    } catch (const EIdException& e) {
        std::printf("ERROR %s\n", e.Message().c_str());
        return 2;
    }
}
