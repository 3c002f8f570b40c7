// korvex_tls_throughput: how fast the TLS channel moves bulk data, beside
// the plain socket channel, on loopback.
//
//   korvex_tls_throughput CERT_DIR [MIB] [PIECE_BYTES]
//
// CERT_DIR is what tests/support/make_test_certs.sh writes. For each of
// "plain" and "tls" a child process accepts one connection (TLS with
// server.crt when asked) and reads until the end; this process connects,
// sends MIB mebibytes (100 by default) in sends of PIECE_BYTES (64 KiB, as
// the transport's write buffer flushes) and closes. Prints the wall time of
// the send, this process's CPU time for it and its peak resident memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/SocketChannel.h"
#include "platform/TlsChannel.h"

namespace {

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Listens on loopback and forks a reader, which exits 0 when it got
// exactly `expected` bytes; returns the port.
int StartReader(bool tls, const std::string& dir, unsigned long long expected, pid_t& pid) {
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t len = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    pid = ::fork();
    if (pid != 0) {
        ::close(ls);
        return ntohs(a.sin_port);
    }
    int fd = ::accept(ls, nullptr, nullptr);
    std::vector<char> buf(1 << 16);
    unsigned long long total = 0;
    if (!tls) {
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<unsigned long long>(n);
    } else {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_num_tickets(ctx, 0);
        // Several records per read, as bench/sink does: the reader should
        // cost little beside the sender it measures.
        SSL_CTX_set_read_ahead(ctx, 1);
        SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
        if (SSL_CTX_use_certificate_file(ctx, (dir + "/server.crt").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
            ERR_print_errors_fp(stderr);
            ::_exit(1);
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            ERR_print_errors_fp(stderr);
            ::_exit(1);
        }
        std::size_t n = 0;
        while (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1) total += n;
    }
    ::_exit(total == expected ? 0 : 3);
}

void Measure(bool tls, const std::string& dir, std::size_t total, std::size_t piece) {
    pid_t pid = -1;
    ConnectRequest request;
    request.host = "127.0.0.1";
    request.port = StartReader(tls, dir, total, pid);
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<Channel> channel = ConnectTcp(request, nullptr).channel;
    TlsInfo info;
    if (tls) {
        TlsOptions options;
        options.serverName = "localhost";
        options.trust = TlsTrust::CaFile(dir + "/ca.crt");
        options.timeoutMs = 30000;
        channel = StartTlsClient(std::move(channel), options, info);
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<char> data(piece, 'x');
    for (std::size_t sent = 0; sent < total; sent += piece) {
        ConstBytes p{data.data(), std::min(piece, total - sent)};
        channel->Send(&p, 1, 30000);
    }
    channel->Close();
    const auto t2 = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds() - cpu0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: the reader did not get every byte\n", tls ? "tls" : "plain");
        std::exit(1);
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const double wall = std::chrono::duration<double>(t2 - t1).count();
    std::printf("%-5s %s%s%shandshake %.4f s, send %.4f s (%.0f MiB/s), cpu %.4f s, peak %.2f MiB\n",
                tls ? "tls" : "plain", info.version.c_str(), tls ? " " : "", tls ? (info.cipher + ", ").c_str() : "",
                std::chrono::duration<double>(t1 - t0).count(), wall, static_cast<double>(total) / 1048576.0 / wall,
                cpu, static_cast<double>(ru.ru_maxrss) / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvex_tls_throughput CERT_DIR [MIB] [PIECE_BYTES]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const std::size_t piece = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64 * 1024;
    // Plain first, so its peak memory is not the TLS run's.
    Measure(false, dir, mib << 20, piece);
    Measure(true, dir, mib << 20, piece);
    return 0;
}
