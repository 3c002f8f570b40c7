// The portable TLS policy: the one wording of each failure, the options as
// engines receive them, and StartTlsClient in front of an engine that only
// reports kinds and facts. Runs on Linux and under wine, so both builds are
// held to the same words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TlsChannel.h"
#include "platform/TlsEngine.h"
#include "platform/TlsPolicy.h"
#include "platform/TransportErrors.h"

namespace {

// Sixty-four lowercase hex digits with no separators, the form NormalizeTlsPin returns; the tests
// use it both as a pin given in and as the expected settled pin.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The same digits in uppercase pairs joined by colons, the form certificate facts carry in sha256;
// PinsAreNormalised shows that it settles back to kSha.
const std::string kShaColons =
    "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";

TlsInfo Certificate() {
    TlsInfo c;
    c.subject = "CN=localhost";
    c.issuer = "CN=KORVEX Test CA";
    c.notAfter = "2025-01-02 03:04:05 UTC";
    c.sha256 = kShaColons;
    c.names = {"localhost", "127.0.0.1", "::1"};
    return c;
}

// Builds facts for the server mail.example.org with the certificate above; the optional function
// edits them before they are returned, so each case changes only the fields it names and the rest
// stay as the base.
TlsFailureFacts Facts(void (*change)(TlsFailureFacts&) = nullptr) {
    TlsFailureFacts f;
    f.serverName = "mail.example.org";
    f.certificate = Certificate();
    if (change) change(f);
    return f;
}

// Each failure's one wording; the Schannel and OpenSSL tests expect these
// same texts from real handshakes.
TEST(TlsPolicy, EachFailureHasOneWording) {
    struct Case {
        TlsFailure kind;
        TlsFailureFacts facts;
        std::string text;
    };
    // Cases that share a kind differ by the facts they carry: Expired words notAfter unless
    // notYetValid is set, then notBefore, or a fixed phrase when notBefore is empty; NotTls and
    // Closed quote detail only when it is non-empty; Other with a detail passes it through as the
    // whole text.
    const std::vector<Case> cases = {
        {TlsFailure::HostMismatch, Facts(),
         "the certificate is valid for localhost, 127.0.0.1, ::1, not mail.example.org"},
        {TlsFailure::HostMismatch, Facts([](TlsFailureFacts& f) { f.certificate.names.clear(); }),
         "the certificate is valid for no host name, not mail.example.org"},
        {TlsFailure::Expired, Facts(), "the certificate expired on 2025-01-02 03:04:05 UTC"},
        {TlsFailure::Expired, Facts([](TlsFailureFacts& f) {
             f.notYetValid = true;
             f.notBefore = "2031-05-06 07:08:09 UTC";
         }),
         "the certificate is not valid before 2031-05-06 07:08:09 UTC"},
        {TlsFailure::Expired, Facts([](TlsFailureFacts& f) { f.notYetValid = true; }),
         "the certificate is not valid before a date still ahead"},
        {TlsFailure::SelfSigned, Facts(), "the certificate is self-signed (SHA-256 fingerprint " + kShaColons + ")"},
        {TlsFailure::UnknownIssuer, Facts(),
         "the certificate is issued by CN=KORVEX Test CA, which is not a trusted authority"},
        {TlsFailure::PinMismatch, Facts([](TlsFailureFacts& f) { f.pin = std::string(64, 'f'); }),
         "the server's certificate has the SHA-256 fingerprint " + kShaColons + ", not the pinned " +
             TlsFingerprintColons(std::string(64, 'F'))},
        {TlsFailure::NotTls, Facts([](TlsFailureFacts& f) { f.detail = "220 mx.example.net ESMTP"; }),
         "the server answered in plain text, not TLS (\"220 mx.example.net ESMTP\")"},
        {TlsFailure::NotTls, Facts(), "the server did not answer in TLS"},
        {TlsFailure::Closed, Facts(), "the server closed the connection during the TLS handshake"},
        {TlsFailure::Closed, Facts([](TlsFailureFacts& f) { f.detail = "Connection reset by peer"; }),
         "the connection broke during the TLS handshake (Connection reset by peer)"},
        {TlsFailure::TimedOut, Facts(), "the server did not answer the TLS handshake in time"},
        {TlsFailure::EarlyData, Facts(),
         "the server sent data before the TLS handshake (after its go-ahead); the connection was closed without "
         "using it"},
        {TlsFailure::Other, Facts([](TlsFailureFacts& f) { f.detail = "the certificate was refused: revoked"; }),
         "the certificate was refused: revoked"},
        {TlsFailure::Other, Facts(), "the TLS handshake failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TlsFailureText(c.kind, c.facts), c.text);
        // The exception carries the same text and kind as TlsFailureText, plus the certificate
        // facts, so a caller can show the fingerprint without parsing the message.
        const EIdTLSHandshakeError e = TlsHandshakeError(c.kind, c.facts);
        EXPECT_EQ(e.Message(), c.text);
        EXPECT_EQ(e.Kind(), c.kind);
        EXPECT_EQ(e.Certificate().sha256, c.facts.certificate.sha256);
    }
}

// Setup problems all come under the kind BadOptions; f.setup picks the wording, and only the
// fields that wording names appear, e.g. caFile for the CA file problems and pin for BadPin.
TEST(TlsPolicy, SetupProblemsHaveOneWording) {
    struct Case {
        TlsSetupProblem problem;
        std::string detail;
        std::string text;
    };
    const std::vector<Case> cases = {
        {TlsSetupProblem::CaFileUnreadable, "No such file or directory",
         "cannot read the CA file /etc/ca.pem: No such file or directory"},
        {TlsSetupProblem::CaFileEmpty, "", "the CA file /etc/ca.pem holds no PEM certificate"},
        {TlsSetupProblem::BadPin, "", "the pinned fingerprint abc is not a SHA-256 (64 hexadecimal digits)"},
        {TlsSetupProblem::NoServerName, "", "no server name to check the certificate against"},
        {TlsSetupProblem::BadServerName, "",
         "the server name mail.example.org cannot be checked against a certificate"},
        {TlsSetupProblem::SystemStore, "bad store", "cannot load the system's trusted certificates: bad store"},
        {TlsSetupProblem::EngineMissing, "no module", "TLS is not available: no module"},
        {TlsSetupProblem::EngineFailed, "out of memory", "the TLS library could not start: out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TlsFailureFacts f;
        f.setup = c.problem;
        f.detail = c.detail;
        // Every field is filled for every case, so a wording that showed the wrong field would
        // show up as a text mismatch.
        f.caFile = "/etc/ca.pem";
        f.pin = "abc";
        f.serverName = "mail.example.org";
        EXPECT_EQ(TlsFailureText(TlsFailure::BadOptions, f), c.text);
    }
}

// Colons anywhere (even leading or trailing) are dropped and uppercase is lowered; 63 or 65
// digits, a non-hex 'g', or a space is refused, e.g. kSha.substr(2) + " 0" is 64 characters long
// yet refused.
TEST(TlsPolicy, PinsAreNormalised) {
    struct Case {
        std::string in;
        std::string out;  // empty: refused
    };
    const std::vector<Case> cases = {
        {kSha, kSha},
        {kShaColons, kSha},
        {"0123456789ABCDEF" + kSha.substr(16), kSha},
        {":" + kSha + ":", kSha},
        {kSha.substr(1), ""},
        {kSha + "0", ""},
        {kSha.substr(1) + "g", ""},
        {kSha.substr(2) + " 0", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // value_or maps a refusal (no value) to "", which is why an empty out means refused.
        EXPECT_EQ(NormalizeTlsPin(c.in).value_or(""), c.out);
    }
    // Uppercases and pairs the digits: "0aFf" becomes "0A:FF".
    EXPECT_EQ(TlsFingerprintColons("0aFf"), "0A:FF");
}

TEST(TlsPolicy, OptionsAreSettledOrRefused) {
    // Builds options with only a name and a trust, and returns whatever SettleTlsOptions makes of
    // them, or lets its exception through.
    auto settle = [](std::string name, TlsTrust trust) {
        TlsOptions o;
        o.serverName = std::move(name);
        o.trust = std::move(trust);
        return SettleTlsOptions(o);
    };
    // A trailing root dot is dropped and brackets around an IPv6 literal removed, but a lone "."
    // stays as it is.
    EXPECT_EQ(settle("mail.example.org.", TlsTrust::SystemStore()).serverName, "mail.example.org");
    EXPECT_EQ(settle("[::1]", TlsTrust::SystemStore()).serverName, "::1");
    EXPECT_EQ(settle(".", TlsTrust::SystemStore()).serverName, ".");
    // Pin and None need no server name; a pin in colon form is settled to the bare lowercase
    // digits.
    const TlsOptions pinned = settle("", TlsTrust::Pin(kShaColons));
    EXPECT_EQ(pinned.trust.kind, TlsTrust::Kind::Pin);
    EXPECT_EQ(pinned.trust.value, kSha);
    EXPECT_EQ(settle("", TlsTrust::None()).trust.kind, TlsTrust::Kind::None);

    struct Refused {
        std::string name;
        TlsTrust trust;
        std::string text;
    };
    // SystemStore and CaFile both need a server name; an empty CA path is reported after the empty
    // name, hence "file : no file name given".
    const std::vector<Refused> refused = {
        {"localhost", TlsTrust::Pin("abcd"), "the pinned fingerprint abcd is not a SHA-256 (64 hexadecimal digits)"},
        {"", TlsTrust::SystemStore(), "no server name to check the certificate against"},
        {"", TlsTrust::CaFile("/etc/ca.pem"), "no server name to check the certificate against"},
        {"localhost", TlsTrust::CaFile(""), "cannot read the CA file : no file name given"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        try {
            settle(r.name, r.trust);
            // ADD_FAILURE rather than FAIL, so the loop goes on to check the remaining cases.
            ADD_FAILURE() << "settled";
        } catch (const EIdTLSHandshakeError& e) {
            EXPECT_EQ(e.Kind(), TlsFailure::BadOptions);
            EXPECT_EQ(e.Message(), r.text);
        }
    }
}

// A channel that only records whether it was closed.
class StubChannel : public Channel {
public:
    // pending lets a test claim bytes already waiting on the connection; closed, when given, is
    // set by Close so the test can see the channel was closed.
    explicit StubChannel(std::size_t pending = 0, bool* closed = nullptr) : pending_(pending), closed_(closed) {}
    void Send(const ConstBytes*, std::size_t, int) override {}
    // Always reports 0 bytes, and Send drops everything: nothing here depends on traffic.
    long long Receive(char*, std::size_t, int) override { return 0; }
    std::size_t Pending() const override { return pending_; }
    void Close() override {
        if (closed_) *closed_ = true;
    }

private:
    std::size_t pending_;
    bool* closed_;
};

// An engine that reports one prepared failure and keeps the options it got.
TlsOptions gSeen;
// The kind and facts FakeStart reports on its next call; each case sets them before calling
// StartTlsClient.
TlsHandshakeResult gAnswer;
// Counts engine calls, so a test can prove that a refusal happened before the engine ran.
int gStarts = 0;

// Records the settled options it received and reports the prepared answer; the inner channel is
// handed back only for kind Other with no detail, the state the success case below relies on when
// it resets gAnswer to a default result and expects a channel.
TlsHandshakeResult FakeStart(std::unique_ptr<Channel> inner, const TlsOptions& settled, TlsInfo&) {
    ++gStarts;
    gSeen = settled;
    TlsHandshakeResult r;
    r.kind = gAnswer.kind;
    r.facts = gAnswer.facts;
    if (gAnswer.kind == TlsFailure::Other && gAnswer.facts.detail.empty()) r.channel = std::move(inner);
    return r;
}
std::string FakeDescribe() { return "Fake TLS 1.0"; }
// The engine table built from the ABI constant, a name and the two functions above; after
// RegisterTlsEngine, TlsEngineDescription returns FakeDescribe's text.
const TlsEngine kFake{kTlsEngineAbi, "Fake", &FakeDescribe, &FakeStart};

// StartTlsClient hands settled options to the engine and words the kind and
// facts it reports, filling in what the options already say.
TEST(TlsPolicy, StartTlsClientWordsWhatTheEngineReports) {
    RegisterTlsEngine(kFake);
    EXPECT_EQ(TlsEngineDescription(), "Fake TLS 1.0");

    struct Case {
        std::string name;
        TlsTrust trust;
        TlsFailure kind;
        TlsFailureFacts facts;
        std::string text;
    };
    // The engine's facts leave out the server name, pin and CA file; the expected texts show
    // StartTlsClient filling them from the options, e.g. "mail.example.org." appears settled
    // without its dot and the pin appears in colon form.
    const std::vector<Case> cases = {
        {"mail.example.org.", TlsTrust::SystemStore(), TlsFailure::HostMismatch,
         [] {
             TlsFailureFacts f;
             f.certificate.names = {"other.example"};
             return f;
         }(),
         "the certificate is valid for other.example, not mail.example.org"},
        {"localhost", TlsTrust::Pin(kShaColons), TlsFailure::PinMismatch,
         [] {
             TlsFailureFacts f;
             f.certificate.sha256 = "AA:BB";
             return f;
         }(),
         "the server's certificate has the SHA-256 fingerprint AA:BB, not the pinned " + kShaColons},
        {"localhost", TlsTrust::CaFile("/etc/company.pem"), TlsFailure::BadOptions,
         [] {
             TlsFailureFacts f;
             f.setup = TlsSetupProblem::CaFileEmpty;
             return f;
         }(),
         "the CA file /etc/company.pem holds no PEM certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        gAnswer.kind = c.kind;
        gAnswer.facts = c.facts;
        TlsOptions o;
        o.serverName = c.name;
        o.trust = c.trust;
        TlsInfo info;
        try {
            StartTlsClient(std::make_unique<StubChannel>(), o, info);
            ADD_FAILURE() << "started";
        } catch (const EIdTLSHandshakeError& e) {
            EXPECT_EQ(e.Kind(), c.kind);
            EXPECT_EQ(e.Message(), c.text);
        }
        // Compared with SettleTlsOptions of the same options, so this checks that the engine got
        // settled options and not the raw ones.
        EXPECT_EQ(gSeen.serverName, SettleTlsOptions(o).serverName);
        EXPECT_EQ(gSeen.trust.value, SettleTlsOptions(o).trust.value);
    }

    // Success: the engine's channel comes back.
    gAnswer = TlsHandshakeResult{};
    TlsOptions o;
    o.serverName = "localhost";
    TlsInfo info;
    // The default answer yields a channel, so StartTlsClient returns non-null rather than
    // throwing.
    EXPECT_NE(StartTlsClient(std::make_unique<StubChannel>(), o, info), nullptr);

    // Bytes already waiting before the handshake: refused before the engine
    // runs, and the connection closed.
    const int starts = gStarts;
    bool closed = false;
    try {
        // Five pending bytes mean data arrived before the handshake: the kind is EarlyData and the
        // stub's Close sets closed.
        StartTlsClient(std::make_unique<StubChannel>(5, &closed), o, info);
        ADD_FAILURE() << "started with bytes before the handshake";
    } catch (const EIdTLSHandshakeError& e) {
        EXPECT_EQ(e.Kind(), TlsFailure::EarlyData);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(gStarts, starts);

    // A bad option never reaches the engine either.
    o.trust = TlsTrust::Pin("12");
    EXPECT_THROW(StartTlsClient(std::make_unique<StubChannel>(), o, info), EIdTLSHandshakeError);
    EXPECT_EQ(gStarts, starts);
}

}  // namespace
