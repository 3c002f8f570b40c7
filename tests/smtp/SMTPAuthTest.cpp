// Login on the connection: AUTH LOGIN, SASL with the mechanisms offered
// (tried from the last entry, cut off after too many rounds), the offer
// parsed from EHLO, the process-wide mechanism list. Every dialogue is
// checked byte for byte against a scripted peer held in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coders/TIdEncoderMIME.h"
#include "platform/TransportErrors.h"
#include "smtp/AuthOffer.h"
#include "smtp/SMTPTestFixture.h"
#include "smtp/TIdSASL.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/TIdReplySMTP.h"
#include "support/MemoryPeer.h"
#include "support/ScriptedSmtpServer.h"

namespace {

using smtptest::B64;
using smtptest::kEhlo;
using smtptest::kHelo;
using smtptest::SMTPTest;

TEST_F(SMTPTest, AuthLoginWhenOffered) {
    smtp.SetUsername("user@example");
    smtp.SetPassword("s3cret");
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 AUTH PLAIN LOGIN")
        .Expect("AUTH LOGIN")
        .Reply("334 VXNlcm5hbWU6")
        .Expect(B64("user@example"))
        .Reply("334 UGFzc3dvcmQ6")
        .Expect(B64("s3cret"))
        .Reply("235 2.7.0 Authentication successful")
        .Expect("QUIT")
        .Reply("221 bye");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_TRUE(smtp.Authenticated());
    EXPECT_TRUE(smtp.LogIn());  // remembered: nothing sent
    smtp.CloseConnection();
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_EQ(server.Error(), "");
}

TEST_F(SMTPTest, LoginSendsNothingWhenItCannot) {
    struct Case {
        bool ehlo;
        const char* offer;
        const char* user;
        TIdSMTPAuthenticationType type;
        bool authenticated;
    } cases[] = {
        {true, "250 AUTH PLAIN", "u", TIdSMTPAuthenticationType::atDefault, false},
        {true, "250 AUTH LOGIN", "", TIdSMTPAuthenticationType::atDefault, false},
        {false, nullptr, "u", TIdSMTPAuthenticationType::atDefault, false},
        {true, "250 AUTH LOGIN", "u", TIdSMTPAuthenticationType::atNone, true},
    };
    for (const Case& c : cases) {
        ScriptedSmtpServer server;
        TIdSMTP smtp;
        smtp.SetReadTimeout(5000);
        smtp.SetUseEhlo(c.ehlo);
        smtp.SetUsername(c.user);
        smtp.SetAuthType(c.type);
        server.Script().Greet("220 ready");
        if (c.ehlo) {
            server.Script().Expect(kEhlo).Reply(std::string("250-mx\r\n") + c.offer);
        } else {
            server.Script().Expect(kHelo).Reply("250 hello");
        }
        server.Start();
        smtp.SetHost("127.0.0.1");
        smtp.SetPort(server.Port());
        smtp.OpenConnection();
        EXPECT_EQ(smtp.LogIn(), c.authenticated);
        smtp.CloseConnection(false);
        EXPECT_EQ(server.Error(), "");  // the hello and nothing after it
    }
}

TEST_F(SMTPTest, RefusedPasswordRaises) {
    smtp.SetUsername("u");
    smtp.SetPassword("wrong");
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 AUTH=LOGIN")
        .Expect("AUTH LOGIN")
        .Reply("334 VXNlcm5hbWU6")
        .Expect(B64("u"))
        .Reply("334 UGFzc3dvcmQ6")
        .Expect(B64("wrong"))
        .Reply("535 5.7.8 Authentication credentials invalid");
    Open();
    try {
        smtp.LogIn();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "Authentication credentials invalid\r\n");
        EXPECT_EQ(e.ReplyEnhancedCode().ReplyAsStr(), "5.7.8");
    }
    EXPECT_FALSE(smtp.Authenticated());
    smtp.CloseConnection(false);
}

TEST_F(SMTPTest, SASLWithoutMechanisms) {
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    server.Script().Greet("220 ready").Expect(kEhlo).Reply("250-mx\r\n250 AUTH LOGIN");
    Open();
    try {
        smtp.LogIn();
        FAIL();
    } catch (const EIdSASLMechNeeded& e) {
        EXPECT_STREQ(e.ClassName(), "EIdSASLMechNeeded");
        EXPECT_EQ(e.Message(), "Need SASL mechanisms to login with it!!");
    }
    smtp.CloseConnection(false);
}

// A mechanism of the tests only: answers each challenge with a scripted
// response and records what it was asked.
class ScriptMechanism : public TIdSASL {
public:
    ScriptMechanism(std::string name, std::vector<std::string> responses)
        : name_(std::move(name)), responses_(std::move(responses)) {}
    std::string MechanismName() const override { return name_; }
    std::string BeginExchange(const std::string& challenge) override { return Next(challenge); }
    std::string ContinueExchange(const std::string& challenge) override { return Next(challenge); }
    void EndExchange() override { ++ended; }
    std::vector<std::string> challenges;
    int ended = 0;

private:
    std::string Next(const std::string& challenge) {
        challenges.push_back(challenge);
        return next_ < responses_.size() ? responses_[next_++] : std::string();
    }
    std::string name_;
    std::vector<std::string> responses_;
    std::size_t next_ = 0;
};

TEST_F(SMTPTest, SASLTriesOfferedMechanismsFromTheLastEntry) {
    ScriptMechanism first("XFIRST", {"r1", "r2"});
    ScriptMechanism second("XSECOND", {"bad"});
    ScriptMechanism unoffered("XNONE", {});
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SASLMechanisms().Add(&first);
    smtp.SASLMechanisms().Add(&unoffered);
    smtp.SASLMechanisms().Add(&second);
    smtp.SASLMechanisms().Add(&second);  // listed twice, tried once
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 AUTH XFIRST XSECOND")
        // XSECOND first (last entry), refused after its response.
        .Expect("AUTH XSECOND")
        .Reply("334 " + B64("who?"))
        .Expect(B64("bad"))
        .Reply("535 no")
        // Then XFIRST: two challenges, then success.
        .Expect("AUTH XFIRST")
        .Reply("334 " + B64("c1"))
        .Expect(B64("r1"))
        .Reply("334-" + B64("c2").substr(0, 2) + "\r\n334 " + B64("c2").substr(2))
        .Expect(B64("r2"))
        .Reply("235 ok");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(second.challenges, (std::vector<std::string>{"who?"}));
    EXPECT_EQ(second.ended, 1);
    // A challenge spread over two lines is joined with CR LF before decoding.
    ASSERT_EQ(first.challenges.size(), 2u);
    EXPECT_EQ(first.challenges[0], "c1");
    EXPECT_EQ(first.ended, 1);
    EXPECT_TRUE(unoffered.challenges.empty());
    EXPECT_EQ(server.Error(), "");
}

TEST_F(SMTPTest, SASLServerThatNeverStopsChallengingIsCutOff) {
    ScriptMechanism m("XLOOP", std::vector<std::string>(TIdSASLEntries::kMaxSASLRounds + 5, "r"));
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SASLMechanisms().Add(&m);
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 AUTH XLOOP")
        .Expect("AUTH XLOOP")
        .Reply("334 " + B64("more"));
    for (int i = 0; i < TIdSASLEntries::kMaxSASLRounds; ++i)
        server.Script().Expect(B64("r")).Reply("334 " + B64("more"));
    server.Script().Expect("*").Reply("501 5.7.0 cancelled").Expect("QUIT").Reply("221 bye");
    Open();
    try {
        smtp.LogIn();
        FAIL();
    } catch (const EIdSASLTooManyRounds& e) {
        EXPECT_STREQ(e.ClassName(), "EIdSASLTooManyRounds");
        EXPECT_NE(e.Message().find("50 responses"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(smtp.Authenticated());
    EXPECT_EQ(m.ended, 1);
    EXPECT_EQ(m.challenges.size(), static_cast<std::size_t>(TIdSASLEntries::kMaxSASLRounds));
    // The cancel was answered, so the connection is still in step.
    EXPECT_EQ(smtp.LastReply().Code(), "501");
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
}

TEST_F(SMTPTest, SASLImmediateSuccessAndNothingOffered) {
    ScriptMechanism m("XQUICK", {});
    smtp.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    smtp.SASLMechanisms().Add(&m);
    server.Script()
        .Greet("220 ready")
        .Expect(kEhlo)
        .Reply("250-mx\r\n250 AUTH XQUICK")
        .Expect("AUTH XQUICK")
        .Reply("235 fine");
    Open();
    EXPECT_TRUE(smtp.LogIn());
    EXPECT_TRUE(m.challenges.empty());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");

    ScriptedSmtpServer other;
    TIdSMTP helo;
    helo.SetUseEhlo(false);
    helo.SetAuthType(TIdSMTPAuthenticationType::atSASL);
    helo.SASLMechanisms().Add(&m);
    other.Script().Greet("220 ready").Expect(kHelo).Reply("250 hi");
    other.Start();
    helo.SetHost("127.0.0.1");
    helo.SetPort(other.Port());
    helo.OpenConnection();
    EXPECT_FALSE(helo.LogIn());  // HELO: nothing offered, nothing sent
    helo.CloseConnection(false);
    EXPECT_EQ(other.Error(), "");
}

TEST(ParseAuthOffer, Table) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> names;
    } cases[] = {
        {{"SIZE 1000", "auth=login", "AUTH LOGIN PLAIN"}, {"LOGIN", "PLAIN"}},
        {{"AUTH"}, {}},
        {{"AUTHX LOGIN"}, {}},
        {{"Auth  cram-md5   login"}, {"CRAM-MD5", "LOGIN"}},
        {{"AUTH=LOGIN=PLAIN"}, {"LOGIN", "PLAIN"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        TStringList l;
        for (const auto& s : c.lines) l.Add(s);
        auto r = ParseAuthOffer(&l, "AUTH");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Lines(), c.names);
    }
    EXPECT_EQ(ParseAuthOffer(nullptr, "AUTH"), nullptr);
}

TEST(SASLList, ProcessWideRegistryAndFreedMechanisms) {
    const std::size_t before = TIdSASL::LiveCount();
    TIdSASLEntries entries;
    {
        auto a = std::make_unique<ScriptMechanism>("A", std::vector<std::string>{});
        ScriptMechanism b("B", {});
        EXPECT_EQ(TIdSASL::LiveCount(), before + 2);
        entries.Add(a.get());
        entries.Add(&b);
        entries.Add(a.get());
        entries.Add();
        EXPECT_EQ(entries.Items(0).DisplayName(), "A");
        EXPECT_EQ(entries.Items(3).DisplayName(), "TIdSASLListEntry");
        TIdSASLEntries copy;
        copy.Assign(entries);
        EXPECT_EQ(copy.Count(), 4);
        EXPECT_EQ(copy.Items(1).SASL(), &b);
        a.reset();  // both entries of A go, in this list and in the copy
        EXPECT_EQ(entries.Count(), 2);
        EXPECT_EQ(entries.Items(0).SASL(), &b);
        EXPECT_EQ(copy.Count(), 2);
    }
    EXPECT_EQ(entries.Count(), 1);  // only the empty entry is left
    EXPECT_EQ(TIdSASL::LiveCount(), before);
    // A bad index is an error, never a stray access.
    for (int bad : {-1, 1, 1000}) {
        EXPECT_THROW(entries.Items(bad), EListError) << bad;
        EXPECT_THROW(entries.Delete(bad), EListError) << bad;
    }
    EXPECT_EQ(entries.Count(), 1);
    TIdSASL base;
    TStringList names;
    names.Add("");
    EXPECT_FALSE(base.IsOfferedBy(nullptr));
    EXPECT_EQ(base.BeginExchange("x"), "");
}

}  // namespace
