// Form encoding (RFC 6749 Appendix B: the x-www-form-urlencoded algorithm,
// applied to UTF-8 bytes) and PKCE (RFC 7636), against the RFC's own
// example.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/oauth/FormEncoding.h"
#include "app/oauth/Pkce.h"
#include "coders/Base64Url.h"

// Every class of byte: kept, a space as "+", everything else as %XX in
// upper case (RFC 3986's unreserved "~" too: the form algorithm keeps only
// "*-._").
TEST(FormEncoding, EncodesEveryByteClass) {
    struct Case {
        std::string input;
        const char* encoded;
    } const cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"+", "%2B"},  // a raw "+" would read as a space
        {"/?#[]@!$&'()=,;:~%", "%2F%3F%23%5B%5D%40%21%24%26%27%28%29%3D%2C%3B%3A%7E%25"},
        {"\r\n\t", "%0D%0A%09"},
        {std::string("\0x", 2), "%00x"},
        {"\xc3\xa9", "%C3%A9"},  // UTF-8 bytes as they are
        {"\x7f\x80\xff", "%7F%80%FF"},
        {"https://outlook.office.com/SMTP.Send offline_access",
         "https%3A%2F%2Foutlook.office.com%2FSMTP.Send+offline_access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(form::Encode(c.input), c.encoded);
    }
}

TEST(FormEncoding, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const form::Fields fields{{"all", all}, {"a=b&c", "d=e&f"}, {"", ""}, {"empty", ""}};
    const std::string body = form::EncodeFields(fields);
    EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._%+=&"),
              std::string::npos);
    const auto back = form::DecodeFields(body);
    ASSERT_TRUE(back);
    // Even a pair with an empty name and value ("=") comes back.
    EXPECT_EQ(*back, fields);
}

TEST(FormEncoding, DecodesQueriesAsBrowsersSendThem) {
    const auto fields = form::DecodeFields("code=a%2Fb+c&state=xyz&&flag&code=second");
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (form::Fields{{"code", "a/b c"}, {"state", "xyz"}, {"flag", ""}, {"code", "second"}}));
    EXPECT_EQ(form::Find(*fields, "code"), "a/b c");  // the first one
    EXPECT_EQ(form::Find(*fields, "error"), std::nullopt);
    for (const char* bad : {"code=%", "code=%4", "code=%G0", "%zz=1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(form::DecodeFields(bad), std::nullopt);
    }
}

// RFC 7636 Appendix B: the 32 octets, the verifier they make, and its S256
// challenge.
TEST(Pkce, MatchesTheRfcExample) {
    const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                      22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    const std::string verifier = base64url::Encode(std::string(reinterpret_cast<const char*>(octets), 32));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkce::ChallengeS256(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Fresh verifiers have the form RFC 7636 4.1 asks for and never repeat.
TEST(Pkce, FreshValuesAreWellFormedAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string verifier = pkce::NewVerifier();
        ASSERT_EQ(verifier.size(), 43u);
        ASSERT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        const std::string state = pkce::NewState();
        ASSERT_EQ(state.size(), 22u);
        EXPECT_TRUE(seen.insert(verifier).second);
        EXPECT_TRUE(seen.insert(state).second);
    }
}
