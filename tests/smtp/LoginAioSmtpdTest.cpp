// Every login mechanism against a real SMTP server (aiosmtpd on loopback,
// tests/smtp/auth_sink.py): the right secret is accepted and the message
// sent; a wrong one is refused with the server's words (for the OAuth
// mechanisms after answering its error challenge); a token too long for
// the AUTH line (aiosmtpd refuses command lines past 512 bytes) still logs in.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "message/TIdMessage.h"
#include "smtp/connection/ReplyErrors.h"
#include "smtp/SubmissionLogin.h"
#include "support/AioSmtpdSink.h"

namespace {

// Runs auth_sink.py for the life of the object.
class AuthSink {
public:
    AuthSink(const std::string& user, const std::string& secret) : port_(FreeLoopbackPort()) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script = std::string(KORVEX_SOURCE_DIR) + "/tests/smtp/auth_sink.py";
            const std::string port = std::to_string(port_);
            ::execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), user.c_str(), secret.c_str(),
                    (char*)nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        std::string seen;
        pollfd p{stdout_, POLLIN, 0};
        while (seen.find("READY\n") == std::string::npos && ::poll(&p, 1, 15000) == 1) {
            char buf[64];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        ready_ = seen.find("READY\n") != std::string::npos;
    }
    ~AuthSink() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            // Closing its input stops it; a server that hangs is killed.
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                pollfd none{-1, 0, 0};
                ::poll(&none, 0, 50);
                if (i == 99) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                }
            }
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

private:
    int port_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool ready_ = false;
};

struct Result {
    std::string error;
    std::string message;
    bool sent = false;
};

Result Send(int port, const std::string& mechanism, const std::string& secret) {
    TIdSMTP smtp;
    smtp.SetReadTimeout(15000);  // a safety net only
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(port);
    LoginSettings login;
    login.mechanism = mechanism;
    login.user = "alice@example.com";
    login.secret = secret;
    login.clearText = false;  // the test server allows AUTH in clear; the policy is tested elsewhere
    login.host = "127.0.0.1";
    login.port = port;
    ConfigureLogin(smtp, login);
    TIdMessage message;
    message.From().SetAddress("alice@example.com");
    message.Recipients().SetListText("bob@example.com");
    message.Body().Add("hello");
    Result r;
    try {
        smtp.OpenConnection();
        smtp.Deliver(message);
        r.sent = true;
    } catch (const Exception& e) {
        r.error = e.ClassName();
        r.message = e.Message();
    }
    if (smtp.IsConnected()) smtp.CloseConnection();
    return r;
}

TEST(LoginAioSmtpdTest, EveryMechanismWithTheRightAndAWrongSecret) {
    if (!AioSmtpdSink::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import aiosmtpd";
    const std::string secret = "correct horse";
    AuthSink sink("alice@example.com", secret);
    ASSERT_TRUE(sink.Ready());
    const std::string json = R"({"status":"401","schemes":"bearer","scope":"https://mail.example/"})";
    const struct Case {
        const char* mechanism;
        std::string wrongMessage;
    } cases[] = {
        {"AUTO", "Authentication credentials invalid\r\n"},
        {"PLAIN", "Authentication credentials invalid\r\n"},
        {"LOGIN", "Authentication credentials invalid\r\n"},
        {"CRAM-MD5", "Authentication credentials invalid\r\n"},
        {"XOAUTH2", "Authentication credentials invalid\r\nThe server reported: " + json + "\r\n"},
        {"OAUTHBEARER", "Authentication credentials invalid\r\nThe server reported: " + json + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mechanism);
        const Result ok = Send(sink.Port(), c.mechanism, secret);
        EXPECT_TRUE(ok.sent) << ok.error << " " << ok.message;
        const Result bad = Send(sink.Port(), c.mechanism, "wrong");
        EXPECT_FALSE(bad.sent);
        EXPECT_EQ(bad.error, "EIdSMTPReplyError");
        EXPECT_EQ(bad.message, c.wrongMessage);
    }
}

TEST(LoginAioSmtpdTest, ALongTokenLogsInAfterTheContinueReply) {
    if (!AioSmtpdSink::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import aiosmtpd";
    std::string token;
    for (int i = 0; i < 600; ++i) token += "abcDEF123-_";  // 6600 bytes, about 8.9 KB once encoded
    AuthSink sink("alice@example.com", token);
    ASSERT_TRUE(sink.Ready());
    for (const char* mechanism : {"XOAUTH2", "OAUTHBEARER", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        const Result r = Send(sink.Port(), mechanism, token);
        EXPECT_TRUE(r.sent) << r.error << " " << r.message;
    }
}

}  // namespace
