// The driver with the connection switches, run in-process: the extra usage
// lines, and the advice after a server on port 465 sent no greeting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "app/ConnectionSwitches.h"
#include "app/Program.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// "/? /VERBOSE" lists the connection switches after the fourteen lines,
// which stay first and unchanged; a plain "/?" is covered by the driver's
// own tests and prints the fourteen alone.
// The lines for the switches that came after the fourteen follow them.
TEST(ConnectionDriver, VerboseUsageAddsOneLinePerSwitch) {
    std::ostringstream out, err;
    int status = program::RunProgram({"korvex", "/?", "/VERBOSE"}, out, err);
    EXPECT_EQ(status, program::kExitOk);
    const std::vector<std::string> lines = Lines(out.str());
    const std::vector<std::string> usage = program::UsageText();
    ASSERT_EQ(usage.size(), 14u);
    std::vector<std::string> names = {"/TLS:",   "/USER:",    "/SECRET:",  "/AUTH:",   "/CACERT:", "/PIN:", "/INSECURE",
                                      "/HELO:",  "/TIMEOUT:", "/PROXY:",   "/VERBOSE", "/CC:",     "/BCC:", "/FILE:",
                                      "/HTMLF:", "/HEADER:",  "/CHARSET:", "/DRYRUN[", "/REPORT:"};
    names.insert(names.end(), {"/STORESECRET:", "/DELETESECRET:"});
    names.insert(names.end(), {"/CONFIG:", "/ACCOUNT:", "/MSGID[", "/CHECK"});
    names.insert(names.end(), {"/SIGNIN:", "/VERSION"});
    ASSERT_EQ(lines.size(), 2 + usage.size() + names.size() + 1) << out.str();
    for (std::size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(lines[2 + i], usage[i]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(lines[16 + i].rfind(names[i] + (names[i].back() == ':' || names[i].back() == '[' ? "" : " "), 0), 0u)
            << lines[16 + i];
    }
    EXPECT_EQ(lines.back(), "You must specify an SMTP Server eg /SMTP:mail.example.com");
    EXPECT_EQ(err.str(), "");
}

// A listener on 127.0.0.1:465 that accepts and never speaks, as an
// implicit-TLS server does while it waits for the client's handshake.
// Port 465 needs privileges: without them the test is skipped.
class SilentPort465 {
public:
    SilentPort465() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(465);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    }
    ~SilentPort465() { ::close(fd_); }
    bool Bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ConnectionDriver, NoGreetingOnPort465NamesImplicitTls) {
    SilentPort465 server;
    if (!server.Bound()) GTEST_SKIP() << "cannot listen on 127.0.0.1:465 here";
    for (const char* mode : {"/TLS:NONE", "/TLS:STARTTLS"}) {
        std::ostringstream out, err;
        int status = program::RunProgram({"korvex", "/SMTP:127.0.0.1", "/PORT:465", mode, "/TIMEOUT:0.3",
                                          "/FROM:a@example.com", "/TO:b@example.com", "/SUBJECT:s", "/BODYT:b"},
                                         out, err);
        EXPECT_EQ(status, program::kExitFailure) << mode;
        const std::string text = out.str();
        EXPECT_NE(text.find("EIdReadTimeout Read timed out.\r\n"
                            "The wait for the server's greeting ran out after 0.3 s.\r\n"
                            "The server sent no greeting: a server that expects TLS at once (usually on port 465) "
                            "waits silently; if this is one, use /TLS:IMPLICIT.\r\n"),
                  std::string::npos)
            << mode << ": " << text;
    }
}

}  // namespace
