/*
 * Runs a one-connection SMTP peer for tests. The constructor binds a loopback listener on a port
 * the system picks. Start runs Run on a thread of its own, which accepts one client, plays the
 * PeerScript step by step, and then keeps recording what the client sends until it closes or a
 * deadline passes. Run and ReadLine append every received byte to received_ under mutex_, and the
 * test thread reads it through the accessors. Received, ReceivedLines and Error join the thread
 * first, so their results are final. stop_ is how the destructor ends the thread: every wait loop
 * checks it between polls of at most 50 ms.
 */
#include "support/ScriptedSmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

ScriptedSmtpServer::ScriptedSmtpServer() {
    // SOCK_CLOEXEC keeps the listener out of any child process a test starts.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads it back, so Port() is
    // valid from construction, before Start.
    a.sin_port = 0;
    // Only one connection is ever accepted, so a small backlog is enough.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

// Delegating first means the listener is bound before the script is moved in.
ScriptedSmtpServer::ScriptedSmtpServer(PeerScript script) : ScriptedSmtpServer() { script_ = std::move(script); }

ScriptedSmtpServer::~ScriptedSmtpServer() {
    // Setting stop_ before the join makes each poll loop of the thread end within one slice
    // instead of running out its 10 s deadline; the listener is closed only after the thread is
    // done with it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedSmtpServer::Start() {
    // Call Start at most once: assigning to thread_ while it is still joinable ends the program
    // through std::terminate.
    thread_ = std::thread([this] { Run(); });
}

void ScriptedSmtpServer::Wait() {
    // If Start was never called, nothing is joinable and Wait returns at once.
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedSmtpServer::Received() {
    // Joining first means the result also holds the bytes recorded after the script's last step.
    Wait();
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string ScriptedSmtpServer::ReceivedSoFar() {
    // This may run while the thread appends; the lock keeps the copy consistent.
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// Example: "HELO a\r\nQU" gives {"HELO a", "QU"}; "A\r\n" gives {"A"} with no empty last entry,
// because the loop stops when start reaches the end; no bytes give an empty vector.
std::vector<std::string> ScriptedSmtpServer::ReceivedLines() {
    const std::string all = Received();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(all.substr(start));
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string ScriptedSmtpServer::Error() {
    Wait();
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed step's error comes first. Otherwise PeerScript::AfterTheEnd judges afterScript_,
    // which is filled only when the script ran through with the connection still open.
    if (!error_.empty()) return error_;
    return script_.AfterTheEnd(afterScript_);
}

// Waits in short slices so that the destructor can stop the thread.
bool ScriptedSmtpServer::WaitReadable(int fd) {
    // The deadline covers the whole wait, while each poll lasts at most 50 ms so stop_ is seen
    // quickly. EINTR retries; any other poll error gives false. A hang-up also counts as readable,
    // and the recv that follows then returns 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Lines already in pending_ are served before the socket is read. A line ends at LF and one CR
// before it is dropped, so "EHLO x\r\n" and "EHLO x\n" both give "EHLO x". Bytes after the LF stay
// in pending_ for the next step.
bool ScriptedSmtpServer::ReadLine(int conn, std::string& line) {
    for (;;) {
        std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending_.erase(0, lf + 1);
            return true;
        }
        if (!WaitReadable(conn)) return false;
        char buf[65536];
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the client closed; like a receive error, it ends the read with no line.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        // received_ takes every byte, even those not yet consumed as lines; pending_ is used only
        // on this thread and needs no lock.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
    }
}

void ScriptedSmtpServer::Run() {
    auto fail = [this](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first failure is kept, so a later step cannot hide the cause.
        if (error_.empty()) error_ = what;
    };
    // A client has kStepTimeoutMs to connect.
    if (!WaitReadable(listenFd_)) {
        fail("no connection");
        return;
    }
    int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
        fail("accept failed");
        return;
    }
    // accepted_ lets a test tell apart a client that never connected.
    accepted_ = true;
    bool open = true;
    using Kind = PeerScript::Kind;
    // SO_LINGER with a zero timeout makes close send a reset instead of a FIN. conn = -1 also
    // skips the recording tail below.
    auto reset = [&conn, &open] {
        linger l{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(conn);
        conn = -1;
        open = false;
    };
    // The loop stops early once a step closed or reset the connection, or the destructor asked to
    // stop.
    for (std::size_t i = 0; i < script_.Size() && open && !stop_; ++i) {
        const PeerScript::Step& s = script_.Steps()[i];
        std::string line;
        switch (s.kind) {
            case Kind::Send:
            case Kind::SendAndClose: {
                if (s.kind == Kind::SendAndClose) {
                    int one = 1;
                    ::setsockopt(conn, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
                }
                std::size_t off = 0;
                while (off < s.text.size()) {
                    // Partial sends continue from off. MSG_NOSIGNAL turns a write to a closed
                    // client into an error return instead of SIGPIPE.
                    ssize_t n = ::send(conn, s.text.data() + off, s.text.size() - off, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    off += static_cast<std::size_t>(n);
                }
                // A failed send records an error but leaves the connection open, so later steps
                // still run.
                if (off < s.text.size()) fail(script_.Describe(i) + ": the send failed");
                if (s.kind == Kind::SendAndClose) {
                    // The FIN rides on the corked segment.
                    ::shutdown(conn, SHUT_WR);
                    open = false;
                }
                break;
            }
            case Kind::Expect:
            // Both kinds are read and checked the same way here; Matches gets only the step index,
            // so any difference between them lies in PeerScript.
            case Kind::ExpectStart:
                if (!ReadLine(conn, line)) {
                    fail(script_.Describe(i) + ": no line came");
                    open = false;
                } else if (!script_.Matches(i, line)) {
                    // The script is off: end the connection so that the
                    // client gets an error, not a wait.
                    const std::string text = script_.Mismatch(i, line);
                    fail(text);
                    ReportScriptMismatch("ScriptedSmtpServer", script_, i, text);
                    reset();
                }
                break;
            case Kind::ExpectData:
                // Lines are consumed without being compared, up to the lone "." that ends the
                // data. A dot-stuffed ".." line does not end it. Every line is still recorded in
                // received_.
                for (;;) {
                    if (!ReadLine(conn, line)) {
                        fail(script_.Describe(i) + ": the data did not end");
                        open = false;
                        break;
                    }
                    if (line == ".") break;
                }
                break;
            case Kind::Close:
                ::shutdown(conn, SHUT_WR);
                // Keep recording what is already on its way, briefly.
                open = false;
                break;
            case Kind::Pause: {
                // Ends early once the client has closed (its FIN is in, which
                // needs no reading unless data is queued before it).
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.count);
                // Waits in 10 ms slices for s.count milliseconds.
                while (!stop_ && std::chrono::steady_clock::now() < until) {
                    pollfd p{conn, POLLRDHUP, 0};
                    if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
                }
                break;
            }
            case Kind::Reset:
                reset();
                break;
            case Kind::TakeTheRest:
                // No reading happens here; what follows is recorded by the tail after the loop.
                break;
        }
    }
    const bool ranThrough = open && !stop_ && error_.empty();
    if (ranThrough) {
        std::lock_guard<std::mutex> lock(mutex_);
        // afterScript_ starts with bytes already buffered beyond the last line the script
        // expected.
        afterScript_ = pending_;
    }
    if (conn >= 0) {
        // Record everything until the client closes (or briefly after our
        // own close, to catch what the client still sends).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(open ? kStepTimeoutMs : 300);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{conn, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            if (r == 0) continue;
            // Any other poll error falls through to recv, whose failure ends the loop.
            if (r < 0 && errno == EINTR) continue;
            char buf[65536];
            ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(n));
            // afterScript_ stops growing once it holds 256 bytes, but a single read can take it
            // past that: at 200 bytes, a 100-byte read makes 300.
            if (ranThrough && afterScript_.size() < 256) afterScript_.append(buf, static_cast<std::size_t>(n));
        }
        ::close(conn);
    }
}
