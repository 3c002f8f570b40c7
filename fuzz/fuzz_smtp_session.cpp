// A whole run of the program against a server that says anything. Input:
// one byte picks the run (bits 0-1 the message shape, bits 2-4 the login
// mechanism, bit 5 HELO instead of EHLO, bit 6 pipelining), one byte the
// size of each receive (bits 0-6) and what follows the last byte (bit 7:
// silence, else a close); the rest is what the server sends. Whatever
// arrives, the run must end with one of the program's exit statuses, and
// the secret must never reach the console unless the server sent it: two
// runs with different secrets must show the same secrets.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Channel.h"
#include "platform/TIdIOHandler.h"
#include "smtp/TIdSMTP.h"

namespace {

const char kSecretA[] = "Tr0ub4dor&3-fuzz";
const char kSecretB[] = "c0rrect-h0rse-b4";

// Plays the server's bytes in receives of `chunk` bytes; then the peer has
// closed (or, when `silentAtEnd`, stays silent: an instant time-out).
class ServerBytes : public Channel {
public:
    ServerBytes(std::string bytes, std::size_t chunk, bool silentAtEnd)
        : bytes_(std::move(bytes)), chunk_(chunk), silentAtEnd_(silentAtEnd) {}

    void Send(const ConstBytes*, std::size_t, int) override {}
    long long Receive(char* buffer, std::size_t capacity, int) override {
        if (pos_ == bytes_.size()) return silentAtEnd_ ? kTimedOut : 0;
        std::size_t n = std::min({chunk_, capacity, bytes_.size() - pos_});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<long long>(n);
    }
    std::size_t Pending() const override { return 0; }
    void Close() override {}

private:
    std::string bytes_;
    std::size_t chunk_;
    bool silentAtEnd_;
    std::size_t pos_ = 0;
};

// The chain's connect step: the fuzzer's bytes as the server.
class ServerConnect final : public ConnectStep {
public:
    ServerConnect(std::string bytes, std::size_t chunk, bool silentAtEnd)
        : bytes_(std::move(bytes)), chunk_(chunk), silentAtEnd_(silentAtEnd) {}
    TcpConnection Connect(const ConnectRequest&, const ChannelStatus&) override {
        return TcpConnection{std::make_unique<ServerBytes>(bytes_, chunk_, silentAtEnd_), std::string()};
    }

private:
    std::string bytes_;
    std::size_t chunk_;
    bool silentAtEnd_;
};

class ServerIOHandler : public TIdIOHandler {
public:
    ServerIOHandler(std::string bytes, std::size_t chunk, bool silentAtEnd) {
        SetConnectStep(std::make_shared<ServerConnect>(std::move(bytes), chunk, silentAtEnd));
    }
};

struct Files {
    std::string attachment;
    std::string html;
};

const Files& TestFiles() {
    static const Files files = [] {
        char dir[] = "/tmp/korvex-fuzz-session-XXXXXX";
        if (mkdtemp(dir) == nullptr) fuzz::Fail("cannot make a scratch folder");
        Files f{std::string(dir) + "/data.bin", std::string(dir) + "/page.html"};
        std::ofstream(f.attachment, std::ios::binary) << std::string("\x00\x01\xFF line\r\n.dot\n", 16);
        std::ofstream(f.html, std::ios::binary) << "<p>Hello <img src=\"cid:data.bin\"></p>\n";
        return f;
    }();
    return files;
}

std::vector<std::string> Arguments(unsigned variant) {
    const Files& f = TestFiles();
    std::vector<std::string> args = {"korvex", "/SMTP:mail.example.com", "/FROM:Sender <sender@example.com>",
                                     "/TO:alice@example.org,bob@example.org", "/SUBJECT:Caf\xC3\xA9 report"};
    switch (variant % 4) {
        case 0:
            args.push_back("/BODYT:Plain text.");
            break;
        case 1:
            args.insert(args.end(), {"/BODYT:See attached.", "/ATTACH:" + f.attachment});
            break;
        case 2:
            args.insert(args.end(), {"/BODYT:Text \xC3\xA9", "/HTMLF:" + f.html, "/FILE:" + f.attachment,
                                     "/CC:carol@example.org", "/BCC:dave@example.org", "/HEADER:X-Tag: fuzz"});
            break;
        default:
            args.insert(args.end(), {"/BODYT:.leading dot", "/ATTACH:" + f.attachment, "/VERBOSE"});
            break;
    }
    static const char* const kLogin[] = {nullptr,    "AUTO",    "PLAIN",       "LOGIN",
                                         "CRAM-MD5", "XOAUTH2", "OAUTHBEARER", nullptr};
    const char* mechanism = kLogin[(variant >> 2) & 7];
    if (mechanism != nullptr) {
        args.insert(args.end(), {"/TLS:NONE", "/USER:bob@example.org", std::string("/AUTH:") + mechanism});
    }
    return args;
}

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

struct Outcome {
    int status;
    std::string console;
};

Outcome Run(unsigned variant, std::size_t chunk, bool silentAtEnd, const std::string& server, const char* secret) {
    setenv("KORVEX_SECRET", secret, 1);
    ServerIOHandler io(server, chunk, silentAtEnd);
    program::RunSeams seams;
    seams.transport = &io;
    seams.adjustClient = [variant](TIdSMTP& smtp) {
        const bool ehlo = (variant & 0x20) == 0;
        smtp.SetUseEhlo(ehlo);
        smtp.SetPipeLine(ehlo && (variant & 0x40) != 0);
    };
    std::ostringstream out, err;
    const int status = program::RunProgram(Arguments(variant), out, err, seams);
    return {status, out.str() + err.str()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const unsigned variant = input.Byte();
    const unsigned chunkByte = input.Byte();
    const std::size_t chunk = (chunkByte & 0x7F) + 1;
    const bool silentAtEnd = (chunkByte & 0x80) != 0;
    const std::string server(input.Rest());

    // Two runs that differ only in the secret: a secret on the console must
    // have come from the server (then the other run shows it too).
    const Outcome a = Run(variant, chunk, silentAtEnd, server, kSecretA);
    fuzz::Check(
        a.status == program::kExitOk || a.status == program::kExitFailure || a.status == program::kExitBadCommand,
        "unknown exit status", std::to_string(a.status));
    const Outcome b = Run(variant, chunk, silentAtEnd, server, kSecretB);
    fuzz::Check(a.status == b.status, "the secret changed the exit status", a.console);
    fuzz::Check(!Contains(a.console, kSecretA) || Contains(b.console, kSecretA), "the secret reached the console",
                a.console);
    fuzz::Check(!Contains(b.console, kSecretB) || Contains(a.console, kSecretB), "the secret reached the console",
                b.console);
    return 0;
}
