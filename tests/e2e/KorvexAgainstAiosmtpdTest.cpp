// The built program run as a user would, against a real SMTP server
// (aiosmtpd on a free loopback port). Each test checks the console output
// line by line, the exit status, and what the server received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "e2e/E2ESupport.h"
#include "support/AiosmtpdPeer.h"

namespace {

using e2e::ConsoleLines;
using e2e::RunKorvex;
using e2e::RunResult;

// The first console line of every run; the tests below expect it, then an empty line, before
// anything else.
const std::string kBanner = "KORVEX ver 1.0, command-line e-mail sender";

// A new fixture, and so a new aiosmtpd server on its own port and a new scratch folder, is made
// for each test; cases inside one test share the server.
class AgainstAiosmtpd : public testing::Test {
protected:
    // The folder's path is kept so File can join names to it.
    void SetUp() override { dir_ = scratch_.Dir(); }

    // The switches every send needs, pointed at the server.
    std::vector<std::string> Base(const std::string& to = "/TO:alice@example.org") {
        // Tests replace args[0] or args[1] by index, so the order SMTP, PORT, FROM, TO is relied
        // on.
        return {"/SMTP:127.0.0.1", "/PORT:" + std::to_string(server_.Port()), "/FROM:sender@example.com", to};
    }
    // The list is taken by value, so the caller's own vector stays unchanged; the extra switches
    // go at the end.
    std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        e2e::WriteFile(path, bytes);
        return path;
    }
    // Header block and body of a received message.
    static std::string Headers(const std::string& data) { return data.substr(0, data.find("\r\n\r\n") + 2); }
    // The value of the first header line with this name, "<absent>" if none.
    static std::string HeaderValue(const std::string& data, const std::string& name) {
        // Prefixing CR LF lets a header on the very first line match the same CR LF name colon
        // pattern as the rest; Headers keeps the CR LF of the last header line, so the value
        // always has an end to find.
        const std::string headers = "\r\n" + Headers(data);
        std::size_t p = headers.find("\r\n" + name + ":");
        if (p == std::string::npos) return "<absent>";
        // Skips CR LF, the name and the colon: for Subject, p moves 7 + 3 = 10 past the match.
        // Only one leading space is dropped, and a folded continuation line is not joined.
        p += name.size() + 3;
        std::string v = headers.substr(p, headers.find("\r\n", p) - p);
        return v.empty() || v[0] != ' ' ? v : v.substr(1);
    }
    // The +4 skips the CR LF CR LF that ends the header block.
    static std::string BodyOf(const std::string& data) { return data.substr(data.find("\r\n\r\n") + 4); }

    AiosmtpdPeer server_;
    ScratchDir scratch_{"run"};
    std::string dir_;
};

// Two addresses in one /TO, split at the comma, must arrive as two RCPT TO commands in the order
// given.
TEST_F(AgainstAiosmtpd, PlainMessageArrivesAndConsoleShowsProgress) {
    RunResult r =
        RunKorvex(With(Base("/TO:alice@example.org,bob@example.org"), {"/SUBJECT:Hello world", "/BODYT:Line one"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The lines are compared whole, so any added or reworded progress line fails this test.
    EXPECT_EQ(ConsoleLines(r.out), (std::vector<std::string>{kBanner, "", "Connecting to 127.0.0.1.", "Connected.",
                                                             "Encoding text", "Disconnecting.", "Disconnected."}));
    auto got = server_.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mailFrom, "sender@example.com");
    EXPECT_EQ(got[0].rcptTos, (std::vector<std::string>{"alice@example.org", "bob@example.org"}));
    const std::string headers = Headers(got[0].data);
    EXPECT_NE(headers.find("\r\nSubject: Hello world\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("sender@example.com"), std::string::npos);
    EXPECT_NE(headers.find("\r\nTo: "), std::string::npos);
    EXPECT_NE(headers.find("\r\nDate: "), std::string::npos);
    EXPECT_EQ(headers.find("MIME-Version"), std::string::npos) << "plain text has no MIME header";
    // The stored body is the text line followed by an empty line.
    EXPECT_EQ(BodyOf(got[0].data), "Line one\r\n\r\n");
}

// With a host name, a resolving line comes before the connecting line, and the connecting line
// names the address the name resolved to.
TEST_F(AgainstAiosmtpd, HostNameIsResolvedFirst) {
    std::vector<std::string> args = Base();
    args[0] = "/SMTP:localhost";
    RunResult r = RunKorvex(With(args, {"/SUBJECT:s", "/BODYT:b"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto lines = ConsoleLines(r.out);
    ASSERT_GE(lines.size(), 4u);
    // Index 2 is the first line after the banner and the empty line.
    EXPECT_EQ(lines[2], "Resolving hostname localhost.");
    EXPECT_EQ(lines[3], "Connecting to 127.0.0.1.");
    EXPECT_EQ(server_.Messages().size(), 1u);
}

TEST_F(AgainstAiosmtpd, AttachmentAndBodyFileArriveIntact) {
    // Every byte value, several base64 lines long.
    std::string payload;
    // 7 is odd, so the first 256 values of i give each byte once; i / 256 shifts the cycle for
    // later blocks. For i = 37 the byte is 259 & 0xFF = 3.
    for (int i = 0; i < 5000; ++i) payload += static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::string attach = File("report.bin", payload);
    // Lines beginning with "." must survive the SMTP dot rule; a long line
    // is broken at word boundaries by the memo.
    std::string longLine;
    for (int i = 0; i < 20; ++i) longLine += "word" + std::to_string(i) + " ";
    longLine += "end";
    // A lone dot, two dots and a dot-led line: the server stores the message with dot-stuffing
    // undone, so each must come back exactly as written.
    std::string bodyFile = File("body.txt", "First line\n.\n..two dots\n.lead\n" + longLine + "\n");
    RunResult r = RunKorvex(With(Base(), {"/SUBJECT:Report", "/BODYF:" + bodyFile, "/ATTACH:" + attach}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ConsoleLines(r.out),
              (std::vector<std::string>{kBanner, "", "Connecting to 127.0.0.1.", "Connected.", "Encoding text",
                                        "Encoding attachment", "Disconnecting.", "Disconnected."}));
    auto got = server_.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(Headers(got[0].data).find("multipart/mixed"), std::string::npos);

    // Only leaf parts are returned, so the multipart container is not one of the two.
    auto parts = e2e::SplitMime(got[0].data);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].contentType, "text/plain");
    EXPECT_EQ(parts[0].transferEncoding, "7bit");
    // Python's parser hands text parts back with LF line ends.
    const std::string text = parts[0].payload;
    EXPECT_EQ(text.rfind("First line\n.\n..two dots\n.lead\n", 0), 0u) << text;
    // The long line arrives as several lines that together hold its words.
    std::string rest = text.substr(text.find(".lead\n") + 6);
    std::string joined;
    int lineCount = 0;
    // Pieces are joined with nothing between them, so this holds only if every space of the long
    // line survives on one side of a break; empty lines are not counted.
    for (std::size_t p = 0, e; (e = rest.find('\n', p)) != std::string::npos; p = e + 1) {
        joined += rest.substr(p, e - p);
        if (e > p) ++lineCount;
    }
    EXPECT_EQ(joined, longLine);
    EXPECT_GE(lineCount, 2);

    EXPECT_EQ(parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(parts[1].transferEncoding, "base64");
    EXPECT_EQ(parts[1].disposition, "attachment");
    EXPECT_EQ(parts[1].fileName, "report.bin");
    EXPECT_EQ(parts[1].payload, payload);
}

// 0 and 70000 are out of range, and 4294967321 is 2^32 + 25, which would become 25 if it were read
// into 32 bits; each must end with status 2.
TEST_F(AgainstAiosmtpd, PortThatIsNoPortFailsBeforeConnecting) {
    for (const char* port : {"/PORT:0", "/PORT:70000", "/PORT:4294967321"}) {
        std::vector<std::string> args = Base();
        args[1] = port;
        RunResult r = RunKorvex(With(args, {"/SUBJECT:s", "/BODYT:b"}));
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 2) << port;
        EXPECT_EQ(ConsoleLines(r.out),
                  (std::vector<std::string>{kBanner, "",
                                            "The PORT switch must be a port number from 1 to 65535 eg /PORT:587"}))
            << port;
        EXPECT_EQ(r.err, "");
    }
    // Events stays empty only if no run of the loop opened a connection.
    EXPECT_TRUE(server_.Events().empty()) << "a connection was made";
}

// The missing file is found before connecting: stdout holds just the banner and the empty line,
// while the error and status 1 go to stderr.
TEST_F(AgainstAiosmtpd, MissingBodyFileEndsAtTheTopLevelAndSendsNothing) {
    const std::string missing = dir_ + "/no-such-body.txt";
    RunResult r = RunKorvex(With(Base(), {"/SUBJECT:s", "/BODYF:" + missing}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ConsoleLines(r.out), (std::vector<std::string>{kBanner, ""}));
    EXPECT_EQ(r.err, "EFOpenError: Cannot open file \"" + missing + "\". No such file or directory\r\n");
    EXPECT_TRUE(server_.Messages().empty());
}

TEST_F(AgainstAiosmtpd, BadAddressFailsWithOne) {
    // The address text ends the run at the top level.
    RunResult r = RunKorvex({"/SMTP:127.0.0.1", "/PORT:" + std::to_string(server_.Port()), "/FROM:a@example.com",
                             "/TO:<b@example.org> c@example.org", "/SUBJECT:s", "/BODYT:b"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ConsoleLines(r.out), (std::vector<std::string>{kBanner, ""}));
    // Only the start of the error, its class name, is checked.
    EXPECT_EQ(r.err.rfind("EIdEmailParseError: ", 0), 0u) << r.err;
    EXPECT_TRUE(server_.Messages().empty());
}

TEST_F(AgainstAiosmtpd, ConnectionRefusedIsASendFailure) {
    // Take a port from a server that is then gone.
    int port;
    {
        AiosmtpdPeer gone;
        port = gone.Port();
    }
    std::vector<std::string> args = Base();
    args[1] = "/PORT:" + std::to_string(port);
    RunResult r = RunKorvex(With(args, {"/SUBJECT:s", "/BODYT:b"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    auto lines = ConsoleLines(r.out);
    // Banner, empty line, connecting line and the socket error line, with nothing after it.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], "Connecting to 127.0.0.1.");
    EXPECT_EQ(lines[3].rfind("EIdSocketError ", 0), 0u) << lines[3];
}

TEST_F(AgainstAiosmtpd, BareSwitchesTakeNoValueFromEarlierOnes) {
    // A bare /SUBJECT gives an empty subject (not the recipient list), and a
    // bare /TO gives no recipient (not the sender): the run stops before
    // connecting, as without /TO.
    RunResult r = RunKorvex(With(Base(), {"/SUBJECT", "/BODYT:b"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto got = server_.Messages();
    ASSERT_EQ(got.size(), 1u);
    const std::string subject = HeaderValue(got[0].data, "Subject");
    EXPECT_TRUE(subject == "" || subject == "<absent>") << subject;
    // Seven lines, as in the plain run; a missing-subject warning would add an eighth.
    EXPECT_EQ(ConsoleLines(r.out).size(), 7u) << "no subject warning: the switch was given";

    std::vector<std::string> args = Base("/TO");
    r = RunKorvex(With(args, {"/SUBJECT:s", "/BODYT:b"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ConsoleLines(r.out),
              (std::vector<std::string>{
                  kBanner, "", "You must specify TO email address(es) eg /TO:alice@example.org;bob@example.org"}));
    // The second run stopped before connecting, so the count is still the one message from the
    // first run.
    EXPECT_EQ(server_.Messages().size(), 1u) << "nothing more was delivered";
}

TEST_F(AgainstAiosmtpd, CommandLineErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string last;  // last console line
    };
    // The example command that ends the usage text; it is expected at index 15, just before the
    // error line.
    const std::string usageEnd =
        "KORVEX /FROM:sender@example.com /TO:alice@example.org /SUBJECT:\"Registration "
        "Information\" /BODYT:\"Please read attachment\" /ATTACH:\"c:\\emails\\welcome.pdf\" "
        "/SMTP:mail.example.com";
    const std::string noServer = "You must specify an SMTP Server eg /SMTP:mail.example.com";
    // Help switches print the usage and exit with 0 even when switches are missing; the last line
    // still names the first missing switch, checked in the order server, FROM, TO.
    const std::vector<Case> cases = {
        {{}, 2, noServer},
        {{"/?"}, 0, noServer},
        {{"/Helpme", "/SMTP:x"}, 0, "You must a FROM email address eg /FROM:sender@example.com"},
        {{"/help", "/SMTP:x"}, 0, "You must a FROM email address eg /FROM:sender@example.com"},
        {{"/SMTP:x"}, 2, "You must a FROM email address eg /FROM:sender@example.com"},
        {{"/SMTP:x", "/FROM:a@b"}, 2, "You must specify TO email address(es) eg /TO:alice@example.org;bob@example.org"},
        {{"/SMTP:x", "/PORT:25x", "/FROM:a@b", "/TO:c@d"}, 2, "The PORT switch must only have numbers specified"},
        {{"/SMTP:x", "/PORT", "/FROM:a@b", "/TO:c@d"}, 2, "The PORT switch must only have numbers specified"},
        {{"/SMTP:x", "/PORT:abc", "/FROM:a@b", "/TO:c@d"}, 2, "The PORT switch must only have numbers specified"},
        // An empty value is a missing switch, also for the server.
        {{"/SMTP:", "/FROM:a@b", "/TO:c@d"}, 2, noServer},
        {{"/SMTP:x", "/FROM:", "/TO:"}, 2, "You must a FROM email address eg /FROM:sender@example.com"},
        {{"/SMTP:x", "/FROM:a@b", "/TO:"},
         2,
         "You must specify TO email address(es) eg /TO:alice@example.org;bob@example.org"},
        // Other programs' ways of asking for help.
        {{"--help"}, 0, noServer},
        {{"-h", "/SMTP:x"}, 0, "You must a FROM email address eg /FROM:sender@example.com"},
        {{"/h"}, 0, noServer},
    };
    for (const Case& c : cases) {
        RunResult r = RunKorvex(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        auto lines = ConsoleLines(r.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], kBanner);
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines.back(), c.last) << testing::PrintToString(c.args);
        const std::vector<std::string> asksForUsage = {"/?", "/Helpme", "/help", "--help", "-h", "/h"};
        const bool usage =
            c.args.empty() || std::find(asksForUsage.begin(), asksForUsage.end(), c.args[0]) != asksForUsage.end();
        // A usage run prints 17 lines (banner, empty line, the usage text from Command Line: to
        // the example command, then the error line); any other error prints just banner, empty
        // line and the message.
        EXPECT_EQ(lines.size(), usage ? 17u : 3u) << r.out;
        // Checked only when the count is right, so no index past the end is read.
        if (usage && lines.size() == 17u) {
            EXPECT_EQ(lines[2], "Command Line:");
            EXPECT_EQ(lines[15], usageEnd);
        }
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(server_.Messages().empty());
}

// Recipients given by repeated switches, a sender with a name, and /HEADER
// lines, as the server received them.
TEST_F(AgainstAiosmtpd, RecipientsSenderAndHeadersOnTheWire) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after /SMTP and /PORT
        std::string mailFrom;
        std::vector<std::string> rcptTos;
        std::vector<std::pair<std::string, std::string>> headers;  // name, value ("<absent>": no such line)
    };
    // RCPT TO order is all To addresses, then all Cc, then all Bcc, whatever order the switches
    // come in; Bcc addresses are sent to, but no Bcc header line appears.
    const std::vector<Case> cases = {
        {"repeated /TO adds",
         {"/FROM:a@example.com", "/TO:one@example.org", "/TO:two@example.org,three@example.org"},
         "a@example.com",
         {"one@example.org", "two@example.org", "three@example.org"},
         {{"To", "one@example.org, two@example.org, three@example.org"}}},
        {"repeated /CC and /BCC add",
         {"/FROM:a@example.com", "/TO:t@example.org", "/CC:c1@example.org", "/BCC:b1@example.org", "/CC:c2@example.org",
          "/BCC:b2@example.org"},
         "a@example.com",
         {"t@example.org", "c1@example.org", "c2@example.org", "b1@example.org", "b2@example.org"},
         {{"Cc", "c1@example.org, c2@example.org"}, {"Bcc", "<absent>"}}},
        {"a bare address keeps its bytes",
         {"/FROM:a@example.com", "/TO:t@example.org"},
         "a@example.com",
         {"t@example.org"},
         {{"From", "\"a@example.com\" <a@example.com>"}}},
        {"a sender with a name",
         {"/FROM:Alice Smith <a@example.com>", "/TO:Bob <t@example.org>"},
         "a@example.com",
         {"t@example.org"},
         {{"From", "\"Alice Smith\" <a@example.com>"}, {"To", "\"Bob\" <t@example.org>"}}},
        {"a Message-ID of one's own answers nothing",
         {"/FROM:a@example.com", "/TO:t@example.org", "/HEADER:Message-ID: <m1@example.com>"},
         "a@example.com",
         {"t@example.org"},
         {{"Message-ID", "<m1@example.com>"}, {"In-Reply-To", "<absent>"}}},
        {"X-Mailer and Reply-To are kept",
         {"/FROM:a@example.com", "/TO:t@example.org", "/HEADER:X-Mailer: Build robot 2",
          "/HEADER:Reply-To: r@example.org"},
         "a@example.com",
         {"t@example.org"},
         {{"X-Mailer", "Build robot 2"}, {"Reply-To", "r@example.org"}}},
    };
    // All cases share one server, so each looks only at the message added since the count taken
    // before its run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = server_.Messages().size();
        std::vector<std::string> args = {"/SMTP:127.0.0.1", "/PORT:" + std::to_string(server_.Port()), "/SUBJECT:s",
                                         "/BODYT:b"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunKorvex(args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        auto got = server_.Messages();
        ASSERT_EQ(got.size(), before + 1);
        const ReceivedMessage& m = got.back();
        EXPECT_EQ(m.mailFrom, c.mailFrom);
        EXPECT_EQ(m.rcptTos, c.rcptTos);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(HeaderValue(m.data, name), value) << name;
        // Each of these header names once at most.
        const std::string headers = "\r\n" + Headers(m.data);
        for (const char* name : {"From", "To", "Cc", "Subject", "Date", "Message-ID"}) {
            const std::string line = "\r\n" + std::string(name) + ":";
            const std::size_t first = headers.find(line);
            // A second search from just past the first match must fail; a /HEADER that repeated
            // one of these names would show up here.
            EXPECT_TRUE(first == std::string::npos || headers.find(line, first + 1) == std::string::npos) << name;
        }
    }
}

TEST_F(AgainstAiosmtpd, UsageRequestWithAllSwitchesStillSends) {
    RunResult r = RunKorvex(With(Base(), {"/?", "/BODYT:b"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    auto lines = ConsoleLines(r.out);
    ASSERT_GE(lines.size(), 17u);
    EXPECT_EQ(lines[2], "Command Line:");
    EXPECT_EQ(lines[16],
              "WARNING: Sending an email without a subject may trigger some SPAM filters and "
              "render your message undeliverable. Use /SUBJECT to add subject.");
    EXPECT_EQ(lines.back(), "Disconnected.");
    EXPECT_EQ(server_.Messages().size(), 1u);
}

// An HTML body past the text body's bound (10 MiB) is read from its file as
// it is sent: it arrives whole, 8-bit text quoted-printable in a session
// without 8BITMIME, and the image it names as cid: inline beside it.
TEST_F(AgainstAiosmtpd, HtmlBodyPastTheTextBoundArrivesIntact) {
    std::string html = "<html><body>\n<img src=\"cid:logo.png\">\n";
    // Lines are added until the text passes 11 MiB, above the 10 MiB text bound; every fifth line
    // starts with a dot and each holds bytes above 0x7F, so both dot-stuffing and 8-bit encoding
    // are exercised.
    for (int i = 0; html.size() < (11u << 20); ++i)
        html += (i % 5 == 0 ? "." : "") + std::string("<p>caf\xC3\xA9 line ") + std::to_string(i) + "</p>\n";
    html += "</body></html>\n";
    const std::string htmlFile = File("page.html", html);
    // The file the HTML names as cid:logo.png: eight fixed leading bytes, CR LF among them, and
    // 3000 bytes of 0x7F.
    const std::string logo = File("logo.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, '\x7F'));
    // Sixty seconds are allowed for the 11 MiB send.
    RunResult r = RunKorvex(With(Base(), {"/SUBJECT:Page", "/HTMLF:" + htmlFile, "/FILE:" + logo}), 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto got = server_.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(Headers(got[0].data).find("multipart/related"), std::string::npos);
    auto parts = e2e::SplitMime(got[0].data);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].contentType, "text/html");
    EXPECT_EQ(parts[0].transferEncoding, "quoted-printable");
    std::string payload = parts[0].payload;
    // The source file uses LF alone, so removing every CR leaves the decoded text comparable byte
    // for byte.
    payload.erase(std::remove(payload.begin(), payload.end(), '\r'), payload.end());
    EXPECT_EQ(payload.size(), html.size());
    // Size is compared first and the content check prints only a short note, so a mismatch does
    // not dump 11 MiB into the log.
    EXPECT_TRUE(payload == html) << "the HTML differs";
    EXPECT_EQ(parts[1].disposition, "inline");
    EXPECT_EQ(parts[1].payload, std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, '\x7F'));
}

}  // namespace
