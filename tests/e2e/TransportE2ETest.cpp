// The program's way to its server, run as a user would: IPv6 literals in
// both written forms.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/E2ESupport.h"
#include "support/AiosmtpdPeer.h"

namespace {

using e2e::ConsoleLines;
using e2e::RunKorvex;
using e2e::RunResult;

bool HasIPv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(TransportE2E, IPv6LiteralWithAndWithoutBrackets) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "the kernel offers no IPv6 loopback here";
    AiosmtpdPeer::Options options;
    options.host = "::1";
    AiosmtpdPeer server(options);
    for (const std::string smtp : {"/SMTP:::1", "/SMTP:[::1]"}) {
        SCOPED_TRACE(smtp);
        RunResult r = RunKorvex({smtp, "/PORT:" + std::to_string(server.Port()), "/FROM:sender@example.com",
                                 "/TO:alice@example.org", "/SUBJECT:v6", "/BODYT:over IPv6"});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = ConsoleLines(r.out);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], "Connecting to ::1.");
        EXPECT_EQ(lines[3], "Connected.");
    }
    EXPECT_EQ(server.Messages().size(), 2u);
}

}  // namespace
