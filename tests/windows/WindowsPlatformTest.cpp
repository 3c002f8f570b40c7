// The Windows side of the platform: the command line as the system hands it
// over, file sharing, and the Winsock transport against a loopback peer.
#include <gtest/gtest.h>

// Order matters: winsock2.h before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Exception.h"
#include "platform/SecretSource.h"
#include "platform/SocketChannel.h"
#include "platform/TFileStream.h"
#include "platform/TransportErrors.h"
#include "platform/windows/WinSock.h"
#include "platform/windows/WinText.h"

namespace fs = std::filesystem;

namespace {

std::string FromHex(const std::string& hex) {
    std::string out;
    // Two hex digits make one byte, so "6869" gives "hi". An odd last digit is ignored, and a
    // non-hex pair makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct ChildRun {
    std::string output;  // raw bytes of standard output
    // args[0] is the child's own argument 0.
    std::vector<std::string> args;
};

// Starts ArgDump with exactly this command line and reads what it prints.
ChildRun RunArgDump(const std::wstring& commandLine) {
    const std::wstring exe = wintext::Widen(KORVEX_ARGDUMP);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &sa, 0));
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may modify the command-line buffer, so it gets a writable copy.
    std::wstring line = commandLine;
    const BOOL started =
        ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(writeEnd);
    ChildRun run;
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << wintext::SystemReason(::GetLastError());
        ::CloseHandle(readEnd);
        return run;
    }
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
    ::WaitForSingleObject(pi.hProcess, 30000);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(readEnd);
    // Each CR LF-ended line is one hex-encoded argument; a last line without CR LF is still taken.
    std::size_t at = 0;
    while (at < run.output.size()) {
        std::size_t end = run.output.find("\r\n", at);
        if (end == std::string::npos) end = run.output.size();
        run.args.push_back(FromHex(run.output.substr(at, end - at)));
        at = end + 2;
    }
    return run;
}

}  // namespace

TEST(WindowsCommandLine, TheProgramSplitsItsOwnCommandLine) {
    struct Case {
        const char* name;
        std::wstring line;
        std::vector<std::string> args;  // without argument 0
    };
    // Each line starts with a word standing for argument 0; the comparison drops run.args[0],
    // which is the module path.
    const std::vector<Case> cases = {
        {"whole word quoted", L"argdump \"/SUBJECT:Hello there\"", {"/SUBJECT:Hello there"}},
        {"quotes inside the word", L"argdump /SUBJECT:\"Hello there\"", {"/SUBJECT:Hello there"}},
        {"path with spaces keeps its backslashes",
         L"argdump /ATTACH:\"C:\\New Folder\\picture.jpg\"",
         {"/ATTACH:C:\\New Folder\\picture.jpg"}},
        {"no escape before a quote", L"argdump \"C:\\dir\\\" /TO:a\\\"b c\"", {"C:\\dir\\", "/TO:a\\b c"}},
        {"empty quotes and tabs", L"argdump\t\"\"\t/TO:x", {"", "/TO:x"}},
        // UTF-16 on the system side, UTF-8 inside: é, 日本, and an emoji
        // outside the basic plane (a surrogate pair).
        {"non-ASCII text",
         L"argdump /SUBJECT:caf\u00e9 \u65e5\u672c \U0001F600",
         {"/SUBJECT:caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80"}},
    };
    for (const auto& c : cases) {
        ChildRun run = RunArgDump(c.line);
        ASSERT_FALSE(run.args.empty()) << c.name;
        EXPECT_EQ(std::vector<std::string>(run.args.begin() + 1, run.args.end()), c.args) << c.name;
    }
}

TEST(WindowsCommandLine, ArgumentZeroIsTheModulePathNeverASwitch) {
    // A command line whose first word looks like a switch: argument 0 is
    // still the program's path, and the word is not handed on.
    ChildRun run = RunArgDump(L"/SMTP:evil /TO:a");
    // Argument 0 plus "/TO:a": the first word of the line is used up as the program name whatever
    // it looks like.
    ASSERT_EQ(run.args.size(), 2u) << run.output;
    EXPECT_NE(run.args[0][0], '/') << run.args[0];
    EXPECT_NE(run.args[0].find("argdump"), std::string::npos) << run.args[0];
    EXPECT_EQ(run.args[1], "/TO:a");
}

TEST(WindowsCommandLine, ConsoleLinesKeepTheirCrLf) {
    ChildRun run = RunArgDump(L"argdump x");
    // Two lines, each ending in exactly one CR LF: the run time adds no CR.
    EXPECT_EQ(run.output.find("\r\r"), std::string::npos);
    ASSERT_EQ(run.args.size(), 2u);
    // "78" is the hex of the byte 'x', the last argument, so the output ends in exactly one CR LF.
    EXPECT_EQ(run.output.substr(run.output.size() - 4), "78\r\n");
}

TEST(WindowsFiles, OpenForReadingRefusesFilesOthersWrite) {
    const fs::path path = fs::path(testing::TempDir()) / "korvex-shared.txt";
    std::ofstream(path, std::ios::binary) << "text";
    const std::string name = path.string();
    {
        // This handle writes while allowing others both to read and to write, so the refusal can
        // only come from the share mode TFileStream asks for.
        HANDLE writer = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        try {
            TFileStream f(name, TFileMode::fmOpenRead);
            ADD_FAILURE() << "opened a file another handle writes";
        } catch (const EFOpenError& e) {
            // The message is the quoted path, then the system's own text for the sharing
            // violation.
            EXPECT_EQ(e.Message(),
                      "Cannot open file \"" + name + "\". " + wintext::SystemReason(ERROR_SHARING_VIOLATION));
        }
        ::CloseHandle(writer);
    }
    {
        // While the program reads, nobody may open the file for writing;
        // other readers may.
        TFileStream f(name, TFileMode::fmOpenRead);
        // With TFileStream open, a request for write access is refused; the reader below asks to
        // share reading only, which works because TFileStream holds only read access.
        HANDLE writer = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        HANDLE reader =
            ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
        char buf[4];
        // The refused openers leave the stream's own reads unaffected.
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "text");
    }
    fs::remove(path);
}

TEST(WindowsFiles, MissingFileAndDirectoryGiveTheSystemsReason) {
    // The folder is missing too, so the expected reason is path-not-found rather than
    // file-not-found.
    const std::string missing = (fs::path(testing::TempDir()) / "no-such-dir" / "file.txt").string();
    try {
        TFileStream f(missing, TFileMode::fmOpenRead);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". " + wintext::SystemReason(ERROR_PATH_NOT_FOUND));
    }
    // Opening a directory as a file also fails with EFOpenError.
    EXPECT_THROW(TFileStream(testing::TempDir(), TFileMode::fmOpenRead), EFOpenError);
}

namespace {

// A loopback listener on a free port.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
    Listener() {
        EXPECT_TRUE(winsock::Started());
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The zeroed address leaves port 0, so bind takes a free port, read back by getsockname.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(s, 4), 0);
        int len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { Close(); }
    void Close() {
        if (s != INVALID_SOCKET) ::closesocket(s);
        s = INVALID_SOCKET;
    }
    // Blocks until a client connects; each test calls it after its Connect.
    SOCKET Accept() { return ::accept(s, nullptr, nullptr); }
};

// wine exports its version from ntdll; Windows does not.
bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Only the presence of the export is checked; it is never called.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TcpConnection Connect(int port, std::vector<std::string>* statuses = nullptr) {
    ConnectRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.connectTimeoutMs = 5000;
    // Each status callback's string argument is collected when statuses is given; with null,
    // nothing is kept.
    return ConnectTcp(r, [statuses](TIdStatus, const std::string& arg) {
        if (statuses) statuses->push_back(arg);
    });
}

}  // namespace

TEST(WindowsSockets, SendsReceivesAndSeesThePeerClose) {
    Listener l;
    std::vector<std::string> statuses;
    TcpConnection c = Connect(l.port, &statuses);
    EXPECT_EQ(c.peerIP, "127.0.0.1");
    EXPECT_EQ(statuses, std::vector<std::string>{"127.0.0.1"});  // a literal is not resolved
    EXPECT_GT(c.channel->LocalPort(), 0);
    SOCKET peer = l.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);

    // Gathered pieces arrive in order, the empty ones skipped.
    const ConstBytes pieces[] = {{"HELO ", 5}, {"", 0}, {"x", 1}, {"\r\n", 2}};
    // The four pieces total 8 bytes; the peer reads until it has 8, since TCP may split them
    // across reads.
    c.channel->Send(pieces, 4, 5000);
    std::string got;
    char buf[64];
    while (got.size() < 8) {
        int n = ::recv(peer, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "HELO x\r\n");

    // Nothing sent yet: the wait runs out; 0 only looks.
    EXPECT_EQ(c.channel->Receive(buf, sizeof buf, 0), Channel::kTimedOut);
    // Receive returns kTimedOut for a wait with no data, whether the limit is 0 or 100 ms.
    EXPECT_EQ(c.channel->Receive(buf, sizeof buf, 100), Channel::kTimedOut);
    ::send(peer, "220 ok\r\n", 8, 0);
    EXPECT_EQ(c.channel->Receive(buf, sizeof buf, 5000), 8);
    EXPECT_EQ(std::string(buf, 8), "220 ok\r\n");

    ::shutdown(peer, SD_SEND);
    // 0 means an orderly close, kept apart from kTimedOut.
    EXPECT_EQ(c.channel->Receive(buf, sizeof buf, 5000), 0);
    ::closesocket(peer);
    c.channel->Close();
    // A second Close is allowed; Receive after Close throws EIdClosedSocket.
    c.channel->Close();
    EXPECT_THROW(c.channel->Receive(buf, sizeof buf, 0), EIdClosedSocket);
}

TEST(WindowsSockets, ResetIsASocketError) {
    if (RunningUnderWine())
        GTEST_SKIP() << "wine 8 ends a reset stream like an orderly close: recv returns 0, SO_ERROR is 0 and "
                        "FD_CLOSE carries error 0, so no Windows program can see the reset there";
    Listener l;
    TcpConnection c = Connect(l.port);
    SOCKET peer = l.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    // Closing with unread data in the receive buffer makes the system
    // answer with a reset instead of an orderly close.
    const ConstBytes unread{"QUIT\r\n", 6};
    c.channel->Send(&unread, 1, 5000);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(peer, &readable);
    timeval tv{5, 0};
    // Waiting until the peer can read makes sure the bytes have arrived, so closesocket finds them
    // unread.
    ASSERT_EQ(::select(0, &readable, nullptr, nullptr, &tv), 1);
    ::closesocket(peer);
    char buf[16];
    try {
        const long long n = c.channel->Receive(buf, sizeof buf, 5000);
        ADD_FAILURE() << "a reset read as " << n;
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), WSAECONNRESET);
        // The message begins with the number of WSAECONNRESET.
        EXPECT_EQ(e.Message().rfind("Socket error 10054: ", 0), 0u) << e.Message();
    }
}

TEST(WindowsSockets, WriteToAPeerThatDoesNotReadTimesOut) {
    Listener l;
    TcpConnection c = Connect(l.port);
    SOCKET peer = l.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    // Up to 256 sends of 1 MiB each is more than the socket buffers take while the peer never
    // reads, so some send runs past its 300 ms limit.
    const std::string block(1 << 20, 'x');
    const ConstBytes piece{block.data(), block.size()};
    EXPECT_THROW(
        {
            for (int i = 0; i < 256; ++i) c.channel->Send(&piece, 1, 300);
        },
        EIdWriteTimeout);
    ::closesocket(peer);
}

TEST(WindowsSockets, ConnectFailures) {
    int freePort = 0;
    {
        Listener l;
        // The listener is destroyed at the end of the block, so nothing listens on this port when
        // Connect runs.
        freePort = l.port;
    }
    // Nobody listens: refused, with the system's reason.
    try {
        Connect(freePort);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), WSAECONNREFUSED) << e.Message();
    }
    // Ports 0 and 65536 are both rejected with EIdSocketError.
    EXPECT_THROW(Connect(0), EIdSocketError);
    EXPECT_THROW(Connect(65536), EIdSocketError);
    ConnectRequest r;
    r.host = "name.invalid";
    r.port = 25;
    std::vector<TIdStatus> seen;
    try {
        ConnectTcp(r, [&](TIdStatus s, const std::string&) { seen.push_back(s); });
        ADD_FAILURE() << "resolved name.invalid";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.Message().rfind("Cannot resolve host \"name.invalid\": ", 0), 0u) << e.Message();
    }
    // Exactly one status, hsResolving, comes before the resolution fails.
    EXPECT_EQ(seen, std::vector<TIdStatus>{TIdStatus::hsResolving});
}

TEST(WindowsSockets, NameResolvesAndBindsTheLocalAddress) {
    Listener l;
    ConnectRequest r;
    r.host = "localhost";
    r.port = l.port;
    // boundIP sets the local side; getpeername on the accepted socket then shows the client's
    // local port.
    r.boundIP = "127.0.0.1";
    std::vector<TIdStatus> seen;
    TcpConnection c = ConnectTcp(r, [&](TIdStatus s, const std::string&) { seen.push_back(s); });
    EXPECT_EQ(c.peerIP, "127.0.0.1");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), TIdStatus::hsResolving);
    SOCKET peer = l.Accept();
    sockaddr_in from{};
    int len = sizeof from;
    ::getpeername(peer, reinterpret_cast<sockaddr*>(&from), &len);
    EXPECT_EQ(ntohs(from.sin_port), c.channel->LocalPort());
    ::closesocket(peer);
}

#include "platform/windows/CertNames.h"

TEST(CertificateNames, WhatANameCovers) {
    struct Case {
        const char* host;
        std::vector<std::string> dns;
        std::vector<std::string> ips;
        const char* cn;
        bool matches;
    };
    // Each case gives the host, the certificate's DNS names, its IP entries, its common name, and
    // whether the host is covered.
    const std::vector<Case> cases = {
        {"mail.example.com", {"mail.example.com"}, {}, "", true},
        {"MAIL.Example.COM.", {"mail.example.com"}, {}, "", true},  // case and a trailing dot
        {"mail.example.com", {"*.example.com"}, {}, "", true},
        {"a.b.example.com", {"*.example.com"}, {}, "", false},  // one label only
        {"example.com", {"*.example.com"}, {}, "", false},
        {"evil.com", {"*.com"}, {}, "", false},                   // never a wildcard over a top-level domain
        {"mail.example.com", {"m*.example.com"}, {}, "", false},  // no partial wildcards
        {"mail.example.com", {"other.example.com"}, {}, "mail.example.com", false},  // CN ignored beside DNS names
        {"mail.example.com", {}, {}, "mail.example.com", true},                      // CN only without DNS names
        {"127.0.0.1", {"127.0.0.1"}, {}, "", false},                                 // an address needs an IP entry
        {"127.0.0.1", {}, {"127.0.0.1"}, "", true},
        {"::1", {}, {"0:0:0:0:0:0:0:1"}, "", true},  // compared as addresses
        {"127.0.0.2", {}, {"127.0.0.1"}, "127.0.0.2", false},
        {"", {"*.example.com"}, {}, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(certnames::Matches(c.host, c.dns, c.ips, c.cn), c.matches) << c.host;
    }
}

namespace {

// Returns the ESecretUnavailable message, or "" when the command succeeded.
std::string SecretCommandFailure(const std::string& command, int limitMs, std::string* errors = nullptr) {
    try {
        secrets::FirstLineOfCommand(command, limitMs, errors);
    } catch (const ESecretUnavailable& e) {
        return e.Message();
    }
    return "";
}

// The helper command runs through cmd.exe within its time limit: a command
// that outlives it is ended with what it started (its job); its standard
// error is kept for a failure only.
TEST(WindowsSecretCommand, FirstLineLimitAndStandardError) {
    // In cmd.exe "&" separates commands. The first line, "tok-1", is returned; with no space
    // before the "&", it has no trailing space.
    EXPECT_EQ(secrets::FirstLineOfCommand("echo tok-1& echo second", 20000), "tok-1");
    std::string errors = "untouched";
    EXPECT_EQ(secrets::FirstLineOfCommand("echo tok-2& echo just a warning 1>&2", 20000, &errors), "tok-2");
    // On success the errors string is left as it was.
    EXPECT_EQ(errors, "untouched");

    EXPECT_EQ(SecretCommandFailure("echo leaked-secret& echo no such entry 1>&2& exit /b 3", 20000, &errors),
              "The secret command exited with status 3.");
    // On failure it receives standard error, including the space echo keeps before "&" and the CR
    // LF.
    EXPECT_EQ(errors, "no such entry \r\n");

    const auto start = std::chrono::steady_clock::now();
    // ping -n 30 runs for about half a minute; the 500 ms limit ends it and the message shows the
    // limit as 0.5 seconds.
    EXPECT_EQ(SecretCommandFailure("echo leaked-secret& ping -n 30 127.0.0.1 >nul", 500),
              "The secret command did not finish within 0.5 seconds and was ended.");
    // Ended, not waited for: well under the half minute the command asks for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
