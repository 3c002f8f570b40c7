// The JSON replies of token and device endpoints, as the providers
// document them and as a broken or hostile server might send them.
#include <gtest/gtest.h>

#include <string>

#include "app/oauth/HttpClient.h"
#include "app/oauth/OAuthReplies.h"

// Microsoft's and Google's token replies as their documentation shows them.
TEST(OAuthReplies, ReadsTheProvidersTokenReplies) {
    const TokenReply microsoft = ParseTokenReply(
        R"({"token_type":"Bearer","scope":"https://outlook.office.com/SMTP.Send","expires_in":3599,)"
        R"("ext_expires_in":3599,"access_token":"eyJ0eXAiOiJKV1Qi.x-y_z","refresh_token":"0.AAAA-bb_cc"})");
    EXPECT_EQ(microsoft.accessToken, "eyJ0eXAiOiJKV1Qi.x-y_z");
    EXPECT_EQ(microsoft.refreshToken, "0.AAAA-bb_cc");
    EXPECT_EQ(microsoft.expiresIn, 3599);
    EXPECT_EQ(microsoft.scope, "https://outlook.office.com/SMTP.Send");

    const TokenReply google = ParseTokenReply(
        R"({"access_token":"ya29.a0Af","expires_in":"3599","scope":"https://mail.google.com/","token_type":"bearer"})");
    EXPECT_EQ(google.accessToken, "ya29.a0Af");
    EXPECT_EQ(google.expiresIn, 3599);   // quoted by some servers
    EXPECT_EQ(google.refreshToken, "");  // no rotation

    const TokenReply bare = ParseTokenReply(R"({"access_token":"t","expires_in":null,"extra":{"deep":[1,2]}})");
    EXPECT_EQ(bare.expiresIn, std::nullopt);
    EXPECT_EQ(bare.tokenType, "");

    // Numbers out of range are brought into it.
    EXPECT_EQ(ParseTokenReply(R"({"access_token":"t","expires_in":-5})").expiresIn, 0);
    EXPECT_EQ(ParseTokenReply(R"({"access_token":"t","expires_in":3600.9})").expiresIn, 3600);
    EXPECT_EQ(ParseTokenReply(R"({"access_token":"t","expires_in":18446744073709551615})").expiresIn,
              10LL * 365 * 24 * 3600);

    // A 16 KB token (Microsoft's run past 1,500 characters) is taken whole.
    const std::string longToken(16 * 1024, 'A');
    EXPECT_EQ(ParseTokenReply(R"({"access_token":")" + longToken + R"("})").accessToken, longToken);
}

TEST(OAuthReplies, RefusesTokenRepliesThatCannotBeUsed) {
    struct Case {
        std::string body;
        const char* clause;
    } const cases[] = {
        {"<html>Service Unavailable</html>", "sent a token reply that is not a JSON object"},
        {"", "sent a token reply that is not a JSON object"},
        {R"(["access_token"])", "sent a token reply that is not a JSON object"},
        {R"({"access_token":"a")", "sent a token reply that is not a JSON object"},
        {std::string(100, '[') + std::string(100, ']'), "sent a token reply that is not a JSON object"},
        // Valid, but nested deeper than any OAuth reply: refused before parsing.
        {R"({"access_token":"a","x":)" + std::string(20, '[') + std::string(20, ']') + "}",
         "sent a token reply that is not a JSON object"},
        {R"({"token_type":"Bearer"})", "sent a token reply without access_token"},
        {R"({"access_token":""})", "sent a token reply without access_token"},
        {R"({"access_token":42})", "sent a token reply whose access_token is not a string"},
        {R"({"access_token":"a b"})", "sent a token reply whose access_token holds characters that are not allowed"},
        {"{\"access_token\":\"a\\u0001b\"}",
         "sent a token reply whose access_token holds characters that are not allowed"},
        {"{\"access_token\":\"caf\xc3\xa9\"}",
         "sent a token reply whose access_token holds characters that are not allowed"},
        {R"({"access_token":")" + std::string(64 * 1024 + 1, 'a') + R"("})",
         "sent a token reply whose access_token is too long"},
        {R"({"access_token":"a","refresh_token":"r\nX"})",
         "sent a token reply whose refresh_token holds characters that are not allowed"},
        {R"({"access_token":"a","token_type":"mac"})", "sent a token of a type other than Bearer"},
        {R"({"access_token":"a","expires_in":"soon"})", "sent a token reply whose expires_in is not a number"},
        {R"({"access_token":"a","expires_in":[1]})", "sent a token reply whose expires_in is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        try {
            ParseTokenReply(c.body);
            ADD_FAILURE() << "accepted";
        } catch (const EHttpError& e) {
            EXPECT_STREQ(e.what(), c.clause);
        }
    }
}

TEST(OAuthReplies, ReadsEveryDeviceReplyShape) {
    struct Case {
        const char* body;
        const char* uri;
        const char* complete;
        long long expiresIn;
        long long interval;
    } const cases[] = {
        // Microsoft: verification_uri and a message of its own.
        {R"({"user_code":"ABCD-EFGH","device_code":"DAQABAAEAAAD","verification_uri":"https://microsoft.com/devicelogin",)"
         R"("expires_in":900,"interval":5,"message":"To sign in, use a web browser ..."})",
         "https://microsoft.com/devicelogin", "", 900, 5},
        // Google: verification_url, interval as sent.
        {R"({"device_code":"4/4-GMMhmHCX","user_code":"GQVQ-JKEC","verification_url":"https://www.google.com/device",)"
         R"("expires_in":1800,"interval":8})",
         "https://www.google.com/device", "", 1800, 8},
        // RFC 8628 3.2: the complete form, no interval (5 s), no expires_in.
        {R"({"device_code":"d","user_code":"WDJB-MJHT","verification_uri":"https://example.com/device",)"
         R"("verification_uri_complete":"https://example.com/device?user_code=WDJB-MJHT"})",
         "https://example.com/device", "https://example.com/device?user_code=WDJB-MJHT", 900, 5},
        // A complete form that is no web address is left out.
        {R"({"device_code":"d","user_code":"U","verification_uri":"https://e.example/d",)"
         R"x("verification_uri_complete":"javascript:alert(1)"})x",
         "https://e.example/d", "", 900, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const DeviceAuthorizationReply reply = ParseDeviceAuthorizationReply(c.body);
        EXPECT_EQ(reply.verificationUri, c.uri);
        EXPECT_EQ(reply.verificationUriComplete, c.complete);
        EXPECT_EQ(reply.expiresIn, c.expiresIn);
        EXPECT_EQ(reply.interval, c.interval);
        EXPECT_FALSE(reply.deviceCode.empty());
    }
    struct Bad {
        const char* body;
        const char* clause;
    } const bad[] = {
        {R"({"user_code":"U","verification_uri":"https://e/d"})",
         "sent a device authorization reply without device_code"},
        {R"({"device_code":"d","verification_uri":"https://e/d"})",
         "sent a device authorization reply without user_code"},
        {R"({"device_code":"d","user_code":"U"})", "sent a device authorization reply without verification_uri"},
        {R"({"device_code":"d","user_code":"U","verification_uri":"file:///etc/passwd"})",
         "sent a device authorization reply whose verification_uri is not an http(s) address"},
        {R"({"device_code":"d","user_code":"U\u001b[2J","verification_uri":"https://e/d"})",
         "sent a device authorization reply whose user_code holds characters that are not allowed"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.body);
        try {
            ParseDeviceAuthorizationReply(b.body);
            ADD_FAILURE() << "accepted";
        } catch (const EHttpError& e) {
            EXPECT_STREQ(e.what(), b.clause);
        }
    }
}

TEST(OAuthReplies, ReadsErrorReplies) {
    const auto error = ParseErrorReply(
        R"({"error":"invalid_grant","error_description":"AADSTS70008: The refresh token has expired.","error_codes":[70008]})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "invalid_grant");
    EXPECT_EQ(error->description, "AADSTS70008: The refresh token has expired.");
    EXPECT_EQ(ParseErrorReply(R"({"error":"slow_down"})")->description, "");
    for (const char* body : {"", "Bad Request", R"({"error":7})", R"({"message":"x"})", R"(["error"])"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(ParseErrorReply(body), std::nullopt);
    }
}
