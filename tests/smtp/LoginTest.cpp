// The login of a submission session (ConfigureLogin + LogIn) against a
// scripted peer held in memory: the exact lines each mechanism sends, success and
// refusal, the OAuth error challenge, responses too long for the AUTH line,
// which mechanism AUTO picks, and the trace, which must never hold the
// secret or anything it can be read back from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coders/TIdEncoderMIME.h"
#include "message/TIdMessage.h"
#include "smtp/SubmissionLogin.h"
#include "smtp/TIdSASL.h"
#include "smtp/connection/ReplyErrors.h"
#include "smtp/connection/TIdReplySMTP.h"
#include "support/MemoryPeer.h"

namespace {

// Shared login values for the cases below; kUser has 16 bytes and kSecret 7, which the redacted
// byte counts in the trace test are worked from.
const std::string kUser = "user@example.com";
const std::string kSecret = "s3cret!";
const std::string kToken = "tok.en-123";
const std::string kJson = R"({"status":"401","schemes":"bearer"})";
// Must stay the base64 form of kJson: the error-challenge cases expect the trace to show it
// decoded as kJson and the error message to quote kJson.
const std::string kJson64 = "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=";

// Builds expected client lines from clear values, so the tests need not hold precomputed base64
// for each one.
std::string Base64(const std::string& s) { return TIdEncoderMIME().EncodeText(s); }

// What one scripted login came to, filled by RunLogin whether LogIn returned or threw.
struct Outcome {
    std::vector<std::string> sent;  // client lines after EHLO, up to the close
    std::string peerError;          // the peer's: a line not in the script, or one missing
    std::string error;              // class name, empty on success
    std::string message;
    bool authenticated = false;
    std::vector<std::string> trace;  // "C: ..." / "S: ..."
};

// Test cases build this positionally, so field order matters: a nine-value initializer such as the
// one in TraceShowsAuthLinesRedactedWithTheirLength ends with bearerToken, preferXOAuth2 and
// linesAreStarts.
struct Script {
    std::string mechanism = "AUTO";
    std::string user = kUser;
    std::string secret = kSecret;
    bool clearText = false;
    std::string offer;  // the EHLO line after "250-mx"; empty: no AUTH line
    // Each client line after EHLO and the reply it gets.
    std::vector<std::pair<std::string, std::string>> exchange;
    bool bearerToken = false;  // the secret is an OAuth access token
    bool preferXOAuth2 = false;
    bool linesAreStarts = false;  // each line of the exchange is checked as far as given
};

// Scripts the greeting, the EHLO and its capability reply, then each exchange pair in order, and
// logs in over the in-memory peer. Errors from LogIn are caught into the Outcome rather than
// ending the test, so each case can compare class name and message.
Outcome RunLogin(const Script& s) {
    MemoryPeer server;
    server.Script()
        .Greet("220 ready")
        .Expect("EHLO " + TIdSMTPBase::LocalHostName())
        .Reply("250-mx\r\n" + (s.offer.empty() ? "250 SIZE 1000" : "250 " + s.offer));
    // Exchange pairs are played strictly in order; a client line the peer does not expect at that
    // step shows up in peerError.
    for (const auto& [line, reply] : s.exchange) {
        if (s.linesAreStarts)
            server.Script().ExpectStart(line);
        else
            server.Script().Expect(line);
        server.Script().Reply(reply);
    }
    // Declared before smtp so it is destroyed after it, since smtp holds its address.
    MemoryIOHandler io(server);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    smtp.SetReadTimeout(5000);
    Outcome out;
    // Every line in both directions is recorded with its direction, so the checks can search the
    // whole trace for leaked secrets.
    smtp.OnTrace = [&out](bool fromClient, const std::string& line) {
        out.trace.push_back((fromClient ? "C: " : "S: ") + line);
    };
    LoginSettings settings;
    settings.mechanism = s.mechanism;
    settings.user = s.user;
    settings.secret = s.secret;
    settings.clearText = s.clearText;
    settings.host = "mx.example.com";
    settings.port = 587;
    settings.bearerToken = s.bearerToken;
    settings.preferXOAuth2 = s.preferXOAuth2;
    // ConfigureLogin runs before the connection opens, so the mechanism choice is ready by the
    // time EHLO's AUTH line arrives.
    ConfigureLogin(smtp, settings);
    smtp.SetHost("127.0.0.1");
    smtp.OpenConnection();
    try {
        out.authenticated = smtp.LogIn();
    } catch (const Exception& e) {
        out.error = e.ClassName();
        out.message = e.Message();
    }
    // The script has no QUIT step and the cases expect an empty peerError, so this close must not
    // send a line the peer would count against the script.
    smtp.CloseConnection(false);
    // A stall means the client read a reply the script never gives; the read time-out would end
    // it, but the test counts it as wrong.
    EXPECT_EQ(server.Stalls(), 0) << "the client waited for a reply the script does not give";
    out.peerError = server.Error();
    std::vector<std::string> lines = server.ReceivedLines();
    EXPECT_FALSE(lines.empty());
    // The first received line is always the EHLO, which the script already checks, so sent starts
    // at the login's own lines.
    if (!lines.empty()) lines.erase(lines.begin());  // EHLO
    out.sent = lines;
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Nothing the client sent in the AUTH exchange (but the bare "AUTH MECH"
// line) may show in the trace, nor the secret in clear or in base64.
void ExpectTraceHidesSecrets(const Outcome& out, const std::string& secret) {
    // Checks the secret both in clear and in its base64 form, the two shapes a careless trace
    // would show.
    const std::string trace = Joined(out.trace);
    EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    EXPECT_EQ(trace.find(Base64(secret)), std::string::npos) << trace;
    for (const std::string& line : out.sent) {
        std::string secretPart = line;
        // For an AUTH line only what follows the mechanism is secret; for "AUTH PLAIN xyz" the
        // space after PLAIN is found at index 10 and "xyz" is checked.
        if (line.rfind("AUTH ", 0) == 0) {
            const std::size_t space = line.find(' ', 5);
            if (space == std::string::npos) continue;  // "AUTH LOGIN": nothing secret
            secretPart = line.substr(space + 1);
        }
        // An empty part comes from the empty answer to an error challenge; find("") always matches
        // at 0, so checking it would report a leak that is not there.
        if (secretPart.empty()) continue;
        EXPECT_EQ(trace.find(secretPart), std::string::npos) << secretPart << "\n" << trace;
    }
}

TEST(LoginTest, EachMechanismSucceedsAndFails) {
    // The ok cases pass only while the client's encoding of kUser with kSecret or kToken equals
    // these literals, so changing those constants means changing these lines.
    const std::string plain = "AUTH PLAIN AHVzZXJAZXhhbXBsZS5jb20AczNjcmV0IQ==";
    const std::string xoauth2 = "AUTH XOAUTH2 dXNlcj11c2VyQGV4YW1wbGUuY29tAWF1dGg9QmVhcmVyIHRvay5lbi0xMjMBAQ==";
    const std::string bearer =
        "AUTH OAUTHBEARER "
        "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9bXguZXhhbXBsZS5jb20BcG9ydD01ODcBYXV0aD1CZWFyZXIgdG9rLmVuLTEyMwEB";
    const struct Case {
        const char* name;
        Script script;
        const char* error;  // empty: success
        std::string message;
    } cases[] = {
        {"PLAIN ok", {"PLAIN", kUser, kSecret, false, "AUTH PLAIN LOGIN", {{plain, "235 2.7.0 ok"}}}, "", ""},
        {"PLAIN refused",
         {"PLAIN",
          kUser,
          kSecret,
          false,
          "AUTH PLAIN LOGIN",
          {{plain, "535 5.7.8 Authentication credentials invalid"}}},
         "EIdSMTPReplyError",
         "Authentication credentials invalid\r\n"},
        {"LOGIN ok",
         {"LOGIN",
          kUser,
          kSecret,
          false,
          "AUTH LOGIN",
          {{"AUTH LOGIN", "334 VXNlcm5hbWU6"},
           {"dXNlckBleGFtcGxlLmNvbQ==", "334 UGFzc3dvcmQ6"},
           {"czNjcmV0IQ==", "235 ok"}}},
         "",
         ""},
        {"LOGIN refused",
         {"LOGIN",
          kUser,
          kSecret,
          false,
          "AUTH LOGIN",
          {{"AUTH LOGIN", "334 VXNlcm5hbWU6"},
           {"dXNlckBleGFtcGxlLmNvbQ==", "334 UGFzc3dvcmQ6"},
           {"czNjcmV0IQ==", "535 bad password"}}},
         "EIdSMTPReplyError",
         "bad password\r\n"},
        // RFC 2195's own example.
        {"CRAM-MD5 ok",
         {"CRAM-MD5",
          "tim",
          "tanstaaftanstaaf",
          false,
          "AUTH CRAM-MD5",
          {{"AUTH CRAM-MD5", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"},
           {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "235 ok"}}},
         "",
         ""},
        {"CRAM-MD5 refused",
         {"CRAM-MD5",
          "tim",
          "tanstaaftanstaaf",
          false,
          "AUTH CRAM-MD5",
          {{"AUTH CRAM-MD5", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"},
           {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "535 5.7.8 no"}}},
         "EIdSMTPReplyError",
         "no\r\n"},
        {"XOAUTH2 ok", {"XOAUTH2", kUser, kToken, false, "AUTH XOAUTH2", {{xoauth2, "235 ok"}}}, "", ""},
        // A bad token: the JSON challenge is answered with an empty line.
        {"XOAUTH2 error challenge",
         {"XOAUTH2",
          kUser,
          kToken,
          false,
          "AUTH XOAUTH2",
          {{xoauth2, "334 " + kJson64}, {"", "535 5.7.8 Username and Password not accepted"}}},
         "EIdSMTPReplyError",
         "Username and Password not accepted\r\nThe server reported: " + kJson + "\r\n"},
        {"OAUTHBEARER ok", {"OAUTHBEARER", kUser, kToken, false, "AUTH OAUTHBEARER", {{bearer, "235 ok"}}}, "", ""},
        // RFC 7628 3.2.3: the error challenge is answered with 0x01.
        {"OAUTHBEARER error challenge",
         {"OAUTHBEARER",
          kUser,
          kToken,
          false,
          "AUTH OAUTHBEARER",
          {{bearer, "334 " + kJson64}, {"AQ==", "535 5.7.8 denied"}}},
         "EIdSMTPReplyError",
         "denied\r\nThe server reported: " + kJson + "\r\n"},
    };
    // Each case runs a fresh peer and client; error and message stay empty on success, so the same
    // three checks cover both outcomes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = RunLogin(c.script);
        EXPECT_EQ(out.peerError, "");
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.authenticated, std::string(c.error).empty());
        ExpectTraceHidesSecrets(out, c.script.secret);
        // Only the OAuth cases whose names contain "error challenge" get a 334 JSON challenge, so
        // only they must show it raw and decoded in the trace.
        if (std::string(c.name).find("error challenge") != std::string::npos) {
            // The challenge is shown as sent and decoded.
            EXPECT_NE(Joined(out.trace).find("S: 334 " + kJson64), std::string::npos);
            EXPECT_NE(Joined(out.trace).find("<decoded: " + kJson + ">"), std::string::npos);
        }
    }
}

TEST(LoginTest, TraceShowsAuthLinesRedactedWithTheirLength) {
    // PLAIN's response is a NUL, 16 user bytes, a NUL and 7 secret bytes: 25 bytes, nine base64
    // groups, 36 characters, the length the redacted line must report.
    const Outcome plain =
        RunLogin({"PLAIN", kUser, kSecret, false, "AUTH PLAIN", {{"AUTH PLAIN ", "235 ok"}}, false, false, true});
    EXPECT_NE(std::find(plain.trace.begin(), plain.trace.end(), "C: AUTH PLAIN <redacted, 36 bytes>"),
              plain.trace.end())
        << Joined(plain.trace);
    const Outcome login = RunLogin(
        {"LOGIN",
         kUser,
         kSecret,
         false,
         "AUTH LOGIN",
         {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {Base64(kUser), "334 UGFzc3dvcmQ6"}, {Base64(kSecret), "235 ok"}}});
    EXPECT_EQ(plain.peerError, "");
    EXPECT_EQ(login.peerError, "");
    // Takes only the last six trace lines, because the greeting and the EHLO exchange come first;
    // the 24 and 12 bytes are the base64 lengths of the 16-byte user and the 7-byte secret.
    EXPECT_EQ(std::vector<std::string>(login.trace.end() - 6, login.trace.end()),
              (std::vector<std::string>{"C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: <redacted, 24 bytes>",
                                        "S: 334 UGFzc3dvcmQ6", "C: <redacted, 12 bytes>", "S: 235 ok"}));
}

// A response that would make the AUTH line longer than 512 bytes must be sent after a bare "AUTH
// XOAUTH2" and its 334 reply, with no line split.
TEST(LoginTest, ResponsesPastTheAuthLineLimitFollowTheContinueReply) {
    // "AUTH XOAUTH2 " + base64 of 21 + |token| bytes: 351 gives a 509-byte
    // line (511 with CR LF), 352 a 513-byte one.
    for (std::size_t tokenLength : {std::size_t(351), std::size_t(352), std::size_t(8000)}) {
        SCOPED_TRACE(tokenLength);
        const std::string token(tokenLength, 'T');
        const std::string response = Base64(
            "user=u\x01"
            "auth=Bearer " +
            token + "\x01\x01");
        // 13 is the length of "AUTH XOAUTH2 " and 2 is CR LF; 351 gives 13 + 496 + 2 = 511,
        // inline, and 352 gives 515, continued.
        const bool inline_ = 13 + response.size() + 2 <= 512;
        Script s{"XOAUTH2", "u", token, false, "AUTH XOAUTH2", {}};
        if (inline_) {
            s.exchange = {{"AUTH XOAUTH2 " + response, "235 ok"}};
        } else {
            s.exchange = {{"AUTH XOAUTH2", "334 "}, {response, "235 ok"}};
        }
        const Outcome out = RunLogin(s);
        EXPECT_EQ(out.error, "") << out.message;
        EXPECT_TRUE(out.authenticated);
        EXPECT_EQ(out.peerError, "");
        // However long the response, each one goes on a single line with no embedded line break.
        for (const std::string& l : out.sent) EXPECT_EQ(l.find('\n'), std::string::npos);
        ExpectTraceHidesSecrets(out, token);
    }
}

// A 3000-byte token forces the continue path, and the JSON challenge then arrives after the long
// response rather than after the AUTH line; the error must still quote it.
TEST(LoginTest, ALongRefusedTokenStillGetsItsErrorReported) {
    const std::string token(3000, 'T');
    const std::string response = Base64(
        "user=u\x01"
        "auth=Bearer " +
        token + "\x01\x01");
    const Outcome out = RunLogin({"XOAUTH2",
                                  "u",
                                  token,
                                  false,
                                  "AUTH XOAUTH2",
                                  {{"AUTH XOAUTH2", "334 "}, {response, "334 " + kJson64}, {"", "535 5.7.8 no"}}});
    EXPECT_EQ(out.peerError, "");
    EXPECT_EQ(out.error, "EIdSMTPReplyError");
    EXPECT_EQ(out.message, "no\r\nThe server reported: " + kJson + "\r\n");
    ExpectTraceHidesSecrets(out, token);
}

// Two connections on one client: the "server reported" text from the first refusal must not be
// added to the second one's message.
TEST(LoginTest, AnEarlierErrorIsNotReportedForALaterRefusal) {
    // The same client logs in twice: the first token is refused with an
    // error challenge, the second with a bare 535.
    MemoryPeer servers[2];
    // One handler per connection, so the second login starts from an untouched script.
    MemoryIOHandler ios[2] = {MemoryIOHandler(servers[0]), MemoryIOHandler(servers[1])};
    TIdSMTP smtp;
    smtp.SetReadTimeout(5000);
    ConfigureLogin(smtp, LoginSettings{"XOAUTH2", "u", "tok", false, "", 0});
    std::vector<std::string> messages;
    // The challenge run comes first and uses servers[0]; the bare-535 run uses servers[1].
    for (bool challenge : {true, false}) {
        MemoryPeer& server = servers[challenge ? 0 : 1];
        const std::string response = Base64(
            "user=u\x01"
            "auth=Bearer tok\x01\x01");
        server.Script()
            .Greet("220 ready")
            .Expect("EHLO " + TIdSMTPBase::LocalHostName())
            .Reply("250-mx\r\n250 AUTH XOAUTH2")
            .Expect("AUTH XOAUTH2 " + response);
        // Only the challenge run gets the 334 JSON challenge and expects its empty answer before
        // the 535.
        if (challenge) server.Script().Reply("334 " + kJson64).Expect("");
        server.Script().Reply("535 no");
        smtp.SetIOHandler(&ios[challenge ? 0 : 1]);
        smtp.SetHost("127.0.0.1");
        smtp.OpenConnection();
        try {
            smtp.LogIn();
        } catch (const EIdSMTPReplyError& e) {
            messages.push_back(e.Message());
        }
        smtp.CloseConnection(false);
        EXPECT_EQ(server.Error(), "");
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"no\r\nThe server reported: " + kJson + "\r\n", "no\r\n"}));
}

// AUTO picks by its own preference, not the server's order: PLAIN over LOGIN over CRAM-MD5; in
// clear text only CRAM-MD5; OAuth never. Mechanism names match in any letter case.
TEST(LoginTest, AutoAndNamedChoices) {
    const std::string notOffered = "The server offers no login mechanism that can be used here (asked: ";
    const struct Case {
        const char* mechanism;
        bool clearText;
        const char* offer;
        const char* firstLine;  // the AUTH line sent; null: none
        std::string message;    // EIdSASLMechNotOffered's, when nothing is sent
    } cases[] = {
        {"AUTO", false, "AUTH LOGIN CRAM-MD5 PLAIN", "AUTH PLAIN", ""},
        {"auto", false, "AUTH CRAM-MD5 LOGIN", "AUTH LOGIN", ""},
        {"AUTO", false, "AUTH XOAUTH2 CRAM-MD5", "AUTH CRAM-MD5", ""},
        {"AUTO", true, "AUTH PLAIN LOGIN CRAM-MD5", "AUTH CRAM-MD5", ""},
        {"AUTO", true, "AUTH PLAIN LOGIN", nullptr,
         notOffered + "AUTO, which on an unencrypted connection means CRAM-MD5 only; offered: PLAIN, LOGIN)."},
        // OAuth only when named.
        {"AUTO", false, "AUTH XOAUTH2 OAUTHBEARER GSSAPI", nullptr,
         notOffered + "AUTO; offered: XOAUTH2, OAUTHBEARER, GSSAPI)."},
        {"XOAUTH2", false, "AUTH PLAIN", nullptr, notOffered + "XOAUTH2; offered: PLAIN)."},
        // A named mechanism is used as named, also in clear text.
        {"plain", true, "AUTH PLAIN", "AUTH PLAIN", ""},
        {"AUTO", false, "", nullptr, notOffered + "AUTO; offered: none, the server does not offer AUTH)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mechanism) + " / " + c.offer);
        Script script{c.mechanism, kUser, kSecret, c.clearText, c.offer, {}};
        // Each chosen mechanism is refused at once, so the peer sees exactly one AUTH line and no
        // second mechanism is tried.
        if (c.firstLine) script.exchange = {{c.firstLine, "535 no"}};
        // Start matching is needed because the chosen AUTH line may carry an initial response the
        // case does not spell out.
        script.linesAreStarts = true;
        const Outcome out = RunLogin(script);
        EXPECT_EQ(out.peerError, "");  // only the first usable mechanism is tried
        if (c.firstLine) {
            EXPECT_EQ(out.error, "EIdSMTPReplyError");
        } else {
            EXPECT_EQ(out.error, "EIdSASLMechNotOffered");
            EXPECT_EQ(out.message, c.message);
        }
        // Whether a mechanism is refused or none is offered, the error text must not carry the
        // secret.
        EXPECT_EQ(out.message.find(kSecret), std::string::npos);
    }
}

// AUTO with an OAuth access token: XOAUTH2 or OAUTHBEARER, never a
// password mechanism; XOAUTH2 first for the providers that document it.
TEST(LoginTest, AutoForABearerToken) {
    // With preferXOAuth2 set, XOAUTH2 wins when offered and OAUTHBEARER comes next; without it,
    // OAUTHBEARER wins. PLAIN and LOGIN are never chosen for a token.
    const struct Case {
        bool preferXOAuth2;
        const char* offer;
        const char* firstLine;
    } cases[] = {
        {true, "AUTH PLAIN OAUTHBEARER XOAUTH2", "AUTH XOAUTH2 "},
        {false, "AUTH PLAIN XOAUTH2 OAUTHBEARER", "AUTH OAUTHBEARER "},
        {true, "AUTH PLAIN OAUTHBEARER", "AUTH OAUTHBEARER "},
        {false, "AUTH LOGIN XOAUTH2", "AUTH XOAUTH2 "},
        {true, "AUTH PLAIN LOGIN", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        Script script{"AUTO", kUser, kSecret, false, c.offer, {}};
        // The trailing space in firstLine requires an initial response on the same line, so the
        // token goes inline.
        if (c.firstLine) script.exchange = {{c.firstLine, "235 ok"}};
        script.linesAreStarts = true;
        script.bearerToken = true;
        script.preferXOAuth2 = c.preferXOAuth2;
        const Outcome out = RunLogin(script);
        EXPECT_EQ(out.peerError, "");
        if (c.firstLine) {
            EXPECT_TRUE(out.authenticated);
        } else {
            EXPECT_EQ(out.message,
                      "The server offers no login mechanism that can be used here (asked: AUTO, which for an OAuth "
                      "token means XOAUTH2 or OAUTHBEARER; offered: PLAIN, LOGIN).");
        }
    }
}

// An unsupported name is rejected while configuring, before any connection exists.
TEST(LoginTest, UnknownMechanismIsRefusedWhenConfigured) {
    TIdSMTP smtp;
    LoginSettings s;
    s.mechanism = "SCRAM-SHA-1";
    EXPECT_THROW(ConfigureLogin(smtp, s), EIdSASLException);
}

TEST(LoginTest, ARefusedLoginEndsTheSessionBeforeMail) {
    MemoryPeer server;
    // The QUIT expected right after the 535 shows that no MAIL follows a refused login.
    server.Script()
        .Greet("220 ready")
        .Expect("EHLO " + TIdSMTPBase::LocalHostName())
        .Reply("250-mx\r\n250 AUTH PLAIN")
        .ExpectStart("AUTH PLAIN ")
        .Reply("535 5.7.8 no")
        .Expect("QUIT")  // no MAIL
        .Reply("221 bye");
    MemoryIOHandler io(server);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    smtp.SetReadTimeout(5000);
    LoginSettings s;
    s.user = kUser;
    s.secret = kSecret;
    ConfigureLogin(smtp, s);
    smtp.SetHost("127.0.0.1");
    smtp.OpenConnection();
    TIdMessage message;
    message.From().SetAddress("a@example.com");
    message.Recipients().SetListText("b@example.com");
    // Deliver runs the login itself; the refusal comes out as its exception, not as a send.
    EXPECT_THROW(smtp.Deliver(message), EIdSMTPReplyError);
    EXPECT_FALSE(smtp.Authenticated());
    smtp.CloseConnection();
    EXPECT_EQ(server.Error(), "");
}

TEST(LoginTest, WithoutLoginRequiredTheOldSaslRulesHold) {
    // atSASL without LoginRequired: a refused mechanism lets the next one
    // be tried, and none succeeding is no error.
    MemoryPeer server;
    server.Script()
        .Greet("220 ready")
        .Expect("EHLO " + TIdSMTPBase::LocalHostName())
        .Reply("250-mx\r\n250 AUTH PLAIN LOGIN")
        .ExpectStart("AUTH PLAIN ")
        .Reply("535 no")
        .Expect("AUTH LOGIN")
        .Reply("535 no");
    MemoryIOHandler io(server);
    TIdSMTP smtp;
    smtp.SetIOHandler(&io);
    smtp.SetReadTimeout(5000);
    ConfigureLogin(smtp, LoginSettings{"AUTO", kUser, kSecret, false, "", 0});
    // Called after ConfigureLogin, so this value is the one in force whatever ConfigureLogin set.
    smtp.SetLoginRequired(false);
    smtp.SetHost("127.0.0.1");
    smtp.OpenConnection();
    // Both offered mechanisms are refused in the order offered, yet LogIn only returns false
    // instead of throwing.
    EXPECT_FALSE(smtp.LogIn());
    smtp.CloseConnection(false);
    EXPECT_EQ(server.Error(), "");
}

}  // namespace
