#pragma once
// A loopback peer for the writer benchmark: accepts one TCP connection, records
// every byte received until the client closes, and sends nothing. The
// writer reads nothing, so no replies are needed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

class RecordingPeer {
public:
    // With discard, bytes are counted but not kept.
    explicit RecordingPeer(bool discard = false) : discard_(discard) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 1) != 0)
            throw std::runtime_error("bind/listen");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~RecordingPeer() {
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            thread_.join();
        }
        ::close(listener_);
    }
    RecordingPeer(const RecordingPeer&) = delete;
    RecordingPeer& operator=(const RecordingPeer&) = delete;

    int Port() const { return port_; }
    // Waits until the client has closed the connection; returns what it sent.
    std::string Received() {
        if (thread_.joinable()) thread_.join();
        return data_;
    }
    unsigned long long ByteCount() {
        if (thread_.joinable()) thread_.join();
        return count_;
    }

private:
    void Run() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            count_ += static_cast<unsigned long long>(n);
            if (!discard_) data_.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    bool discard_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string data_;
    unsigned long long count_ = 0;
};
