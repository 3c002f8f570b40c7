// korvex_sink: a small, fast SMTP peer for benchmarks, listening on loopback.
//
//   korvex_sink serve [--port N] [--log] [--tls CERT KEY] [--pipelining]
//       Accepts one connection at a time, answers every command at once and
//       throws the mail data away. Prints the port it listens on as the first
//       line of standard output. With --log, one line per message (data bytes)
//       goes to standard error. With --tls, every connection is TLS from the
//       start (implicit TLS, RFC 8314) with that certificate and key. With
//       --pipelining, EHLO offers PIPELINING (RFC 2920). Runs until killed.
//   korvex_sink send --port N --file MESSAGE
//       Plays the client side of one transaction (EHLO, MAIL, RCPT, DATA) and
//       streams MESSAGE, which must already be mail data (CR LF line ends,
//       leading dots doubled), followed by "." and QUIT. This is the lower
//       bound for moving a ready-made message of that size through the sink.
//   korvex_sink run LOG -- COMMAND [ARGS...]
//       Runs COMMAND with standard input from /dev/null and its output into
//       LOG, then prints "wall_seconds cpu_seconds peak_rss_kib" of that one
//       process and exits with its status (wall time to the microsecond, where
//       /usr/bin/time rounds to 10 ms).
//
// Every reply goes out in one send with TCP_NODELAY, so a client never waits
// on Nagle's algorithm and the peer's delayed acknowledgement.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kBufSize = 1 << 20;

bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool Reply(int fd, std::string_view text) { return SendAll(fd, text.data(), text.size()); }

// The first CR LF "." CR LF in [from, end), or nullptr. Found through its
// dot: memchr runs many times faster than memmem, and base64 (most of a
// large message) holds no dot at all, so the sink's search costs little
// beside the sender it measures.
const char* FindEndOfData(const char* from, const char* end) {
    const char* p = from + 2;
    while (p + 2 < end) {
        p = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - 2 - p)));
        if (p == nullptr) return nullptr;
        if (p[-2] == '\r' && p[-1] == '\n' && p[1] == '\r' && p[2] == '\n') return p - 2;
        ++p;
    }
    return nullptr;
}

// One served connection: the socket, or a TLS session over it.
struct Conn {
    int fd;
    SSL* ssl;  // nullptr: plain

    ssize_t Recv(char* p, size_t n) {
        if (ssl == nullptr) return ::recv(fd, p, n, 0);
        size_t got = 0;
        if (SSL_read_ex(ssl, p, n, &got) == 1) return static_cast<ssize_t>(got);
        return SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    bool Reply(std::string_view text) {
        if (ssl == nullptr) return ::Reply(fd, text);
        size_t put = 0;
        return SSL_write_ex(ssl, text.data(), text.size(), &put) == 1;
    }
};

void SetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Serves one connection. Commands are taken from a line buffer, so a client
// that pipelines several commands in one packet is answered in order.
void ServeConnection(Conn conn, bool log, bool pipelining) {
    if (!conn.Reply("220 korvex-sink ready\r\n")) return;

    std::vector<char> buf(kBufSize + 8);
    char* const data = buf.data() + 8;  // room before for the end-of-data carry
    std::string pending;                // command bytes not yet ending in LF
    bool inData = false;
    char carry[4];
    size_t carryLen = 0;
    unsigned long long dataBytes = 0;
    unsigned messages = 0;

    for (;;) {
        ssize_t n = conn.Recv(data, kBufSize);
        if (n < 0 && conn.ssl == nullptr && errno == EINTR) continue;
        if (n <= 0) return;
        const char* p = data;
        const char* end = data + n;
        while (p < end) {
            if (inData) {
                // Search for CR LF "." CR LF across the previous chunk's tail.
                char* from = const_cast<char*>(p) - carryLen;
                std::memcpy(from, carry, carryLen);
                const char* hit = FindEndOfData(from, end);
                if (hit == nullptr) {
                    dataBytes += static_cast<unsigned long long>(end - p);
                    size_t total = static_cast<size_t>(end - from);
                    carryLen = total < 4 ? total : 4;
                    std::memcpy(carry, end - carryLen, carryLen);
                    p = end;
                    break;
                }
                const char* stop = hit + 5;
                if (stop > p) dataBytes += static_cast<unsigned long long>(stop - p);
                p = stop;
                inData = false;
                ++messages;
                if (log) std::fprintf(stderr, "message %u: %llu bytes\n", messages, dataBytes);
                if (!conn.Reply("250 2.0.0 discarded\r\n")) return;
                continue;
            }
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (lf == nullptr) {
                if (pending.size() + static_cast<size_t>(end - p) > 4096) return;  // no such command
                pending.append(p, end);
                p = end;
                break;
            }
            pending.append(p, lf);
            p = lf + 1;
            std::string verb = pending.substr(0, 4);
            for (char& c : verb) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            pending.clear();
            bool ok = true;
            if (verb == "EHLO") {
                ok = conn.Reply(pipelining ? "250-korvex-sink\r\n250-PIPELINING\r\n250 8BITMIME\r\n"
                                           : "250-korvex-sink\r\n250 8BITMIME\r\n");
            } else if (verb == "HELO" || verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
                ok = conn.Reply("250 2.0.0 OK\r\n");
            } else if (verb == "DATA") {
                inData = true;
                dataBytes = 0;
                carry[0] = '\r';  // the data starts at the beginning of a line
                carry[1] = '\n';
                carryLen = 2;
                ok = conn.Reply("354 End data with <CR><LF>.<CR><LF>\r\n");
            } else if (verb == "QUIT") {
                conn.Reply("221 2.0.0 Bye\r\n");
                return;
            } else {
                ok = conn.Reply("502 5.5.1 Not implemented\r\n");
            }
            if (!ok) return;
        }
    }
}

// Accepts and serves connections; tlsCtx non-null for implicit TLS.
int Serve(int port, bool log, bool pipelining, SSL_CTX* tlsCtx) {
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    if (ls < 0) {
        std::perror("socket");
        return 1;
    }
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bind");
        return 1;
    }
    if (::listen(ls, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            std::perror("accept");
            return 1;
        }
        SetNoDelay(fd);
        // A client that stops talking cannot keep the sink from the next one.
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL* ssl = nullptr;
        if (tlsCtx != nullptr) {
            ssl = SSL_new(tlsCtx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                ERR_print_errors_fp(stderr);
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
        }
        ServeConnection(Conn{fd, ssl}, log, pipelining);
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(fd);
    }
}

// Reads one reply (all its lines) and returns its code, or -1.
int ReadReply(int fd, std::string& in) {
    for (;;) {
        size_t start = 0;
        size_t lf;
        while ((lf = in.find('\n', start)) != std::string::npos) {
            std::string_view line(in.data() + start, lf - start);
            start = lf + 1;
            if (line.size() >= 4 && line[3] == '-') continue;
            int code = line.size() >= 3 ? std::atoi(std::string(line.substr(0, 3)).c_str()) : -1;
            in.erase(0, start);
            return code;
        }
        char b[4096];
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        in.append(b, static_cast<size_t>(n));
    }
}

int Send(int port, const char* file) {
    int in = ::open(file, O_RDONLY);
    if (in < 0) {
        std::perror(file);
        return 1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    SetNoDelay(fd);
    std::string rx;
    struct Step {
        const char* cmd;
        int want;
    };
    const Step steps[] = {{nullptr, 220},
                          {"EHLO localhost\r\n", 250},
                          {"MAIL FROM:<a@example.com>\r\n", 250},
                          {"RCPT TO:<b@example.com>\r\n", 250},
                          {"DATA\r\n", 354}};
    for (const Step& s : steps) {
        if (s.cmd != nullptr && !Reply(fd, s.cmd)) return 1;
        if (ReadReply(fd, rx) != s.want) {
            std::fprintf(stderr, "unexpected reply\n");
            return 1;
        }
    }
    std::vector<char> buf(kBufSize);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::perror("read");
            return 1;
        }
        if (n == 0) break;
        if (!SendAll(fd, buf.data(), static_cast<size_t>(n))) {
            std::perror("send");
            return 1;
        }
    }
    if (!Reply(fd, ".\r\n") || ReadReply(fd, rx) != 250) return 1;
    if (!Reply(fd, "QUIT\r\n")) return 1;
    ReadReply(fd, rx);
    ::close(fd);
    ::close(in);
    return 0;
}

int Run(const char* log, char** cmd) {
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(cmd[0], cmd);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 1;
        }
    }
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("%.6f %.6f %ld\n", wall, cpu, ru.ru_maxrss);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: korvex_sink serve [--port N] [--log] [--tls CERT KEY] [--pipelining]\n"
                 "       korvex_sink send --port N --file MESSAGE\n"
                 "       korvex_sink run LOG -- COMMAND [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) return Usage();
    std::string mode = argv[1];
    if (mode == "run") {
        if (argc < 5 || std::string(argv[3]) != "--") return Usage();
        return Run(argv[2], argv + 4);
    }
    int port = 0;
    bool log = false;
    bool pipelining = false;
    const char* file = nullptr;
    const char* cert = nullptr;
    const char* key = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (a == "--file" && i + 1 < argc)
            file = argv[++i];
        else if (a == "--log")
            log = true;
        else if (a == "--pipelining")
            pipelining = true;
        else if (a == "--tls" && i + 2 < argc)
            cert = argv[++i], key = argv[++i];
        else
            return Usage();
    }
    if (port < 0 || port > 65535) return Usage();
    if (mode == "serve") {
        SSL_CTX* ctx = nullptr;
        if (cert != nullptr) {
            ctx = SSL_CTX_new(TLS_server_method());
            if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
                ERR_print_errors_fp(stderr);
                return 1;
            }
            // The client never resumes: tickets would only be bytes it must read.
            SSL_CTX_set_num_tickets(ctx, 0);
            // Several records per recv: the sink reads what has arrived
            // rather than one record header, then its body, at a time.
            SSL_CTX_set_read_ahead(ctx, 1);
            SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
        }
        return Serve(port, log, pipelining, ctx);
    }
    if (mode == "send" && file != nullptr && port > 0) return Send(port, file);
    return Usage();
}
