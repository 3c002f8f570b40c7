// The provider presets and the checks made before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "app/oauth/OAuthErrors.h"
#include "app/oauth/OAuthProvider.h"

namespace {

OAuthAccount Account(const std::string& provider) {
    OAuthAccount a;
    a.name = "work";
    a.provider = provider;
    a.clientId = "11111111-2222-3333-4444-555555555555";
    return a;
}

std::string Refusal(const OAuthAccount& account) {
    try {
        ResolveOAuthPlan(account);
    } catch (const EOAuthSettingsError& e) {
        return e.Message();
    }
    return "accepted";
}

}  // namespace

TEST(OAuthPlan, MicrosoftPresets) {
    const OAuthPlan delegated = ResolveOAuthPlan(Account("microsoft"));
    EXPECT_EQ(delegated.flow, OAuthFlow::Device);
    EXPECT_EQ(delegated.tokenUrl.Shown(), "https://login.microsoftonline.com/organizations/oauth2/v2.0/token");
    ASSERT_TRUE(delegated.deviceUrl);
    EXPECT_EQ(delegated.deviceUrl->Shown(), "https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode");
    EXPECT_EQ(delegated.scope, "https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(delegated.clientAuth, ClientAuthMethod::Body);

    OAuthAccount browser = Account("microsoft");
    browser.flow = "browser";
    browser.tenant = "contoso.onmicrosoft.com";
    const OAuthPlan interactive = ResolveOAuthPlan(browser);
    EXPECT_EQ(interactive.authUrl, "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
    EXPECT_EQ(interactive.tokenUrl.Shown(),
              "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_TRUE(interactive.extraAuthorizeFields.empty());

    OAuthAccount app = Account("microsoft");
    app.flow = "client_credentials";
    app.tenant = "9188040d-6c67-4c5b-b112-36a304b66dad";
    app.clientSecret = "s";
    const OAuthPlan appOnly = ResolveOAuthPlan(app);
    EXPECT_EQ(appOnly.scope, "https://outlook.office365.com/.default");
    EXPECT_EQ(appOnly.tokenUrl.Shown(),
              "https://login.microsoftonline.com/9188040d-6c67-4c5b-b112-36a304b66dad/oauth2/v2.0/token");
    EXPECT_TRUE(PermissionAdvice(appOnly).find("SMTP.SendAsApp") != std::string::npos);
    EXPECT_TRUE(PermissionAdvice(delegated).find("delegated permission SMTP.Send") != std::string::npos);
}

TEST(OAuthPlan, GooglePreset) {
    OAuthAccount google = Account("google");
    google.clientSecret = "GOCSPX-desktop";
    const OAuthPlan plan = ResolveOAuthPlan(google);
    EXPECT_EQ(plan.flow, OAuthFlow::Browser);
    EXPECT_EQ(plan.authUrl, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(plan.tokenUrl.Shown(), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(plan.scope, "https://mail.google.com/");
    EXPECT_EQ(plan.clientAuth, ClientAuthMethod::Body);
    EXPECT_EQ(plan.extraAuthorizeFields, (form::Fields{{"access_type", "offline"}, {"prompt", "consent"}}));
    EXPECT_TRUE(PermissionAdvice(plan).find("https://mail.google.com/") != std::string::npos);
}

TEST(OAuthPlan, CustomServerAndOverrides) {
    OAuthAccount custom = Account("custom");
    custom.tokenUrl = "https://idp.example/token";
    custom.deviceUrl = "https://idp.example/device";
    OAuthPlan plan = ResolveOAuthPlan(custom);
    EXPECT_EQ(plan.flow, OAuthFlow::Device);  // chosen by the endpoint given
    EXPECT_EQ(plan.scope, "");
    EXPECT_EQ(plan.clientAuth, ClientAuthMethod::Basic);  // every server must take Basic (RFC 6749 2.3.1)

    custom.deviceUrl.clear();
    custom.authUrl = "https://idp.example/authorize?tenant=x";
    custom.scope = "smtp";
    plan = ResolveOAuthPlan(custom);
    EXPECT_EQ(plan.flow, OAuthFlow::Browser);
    EXPECT_EQ(plan.scope, "smtp");

    OAuthAccount overridden = Account("microsoft");
    overridden.tokenUrl = "https://login.microsoftonline.us/organizations/oauth2/v2.0/token";
    overridden.scope = "https://outlook.office365.us/SMTP.Send offline_access";
    overridden.clientAuth = "basic";
    plan = ResolveOAuthPlan(overridden);
    EXPECT_EQ(plan.tokenUrl.host, "login.microsoftonline.us");
    EXPECT_EQ(plan.deviceUrl->host, "login.microsoftonline.com");
    EXPECT_EQ(plan.scope, "https://outlook.office365.us/SMTP.Send offline_access");
    EXPECT_EQ(plan.clientAuth, ClientAuthMethod::Basic);
}

// Settings that cannot work are refused before anything is sent, naming
// the setting and what to write instead.
TEST(OAuthPlan, RefusesSettingsThatCannotWork) {
    const std::string prefix = "The OAuth settings of account work cannot work: ";
    struct Case {
        const char* name;
        OAuthAccount account;
        const char* reason;
    };
    auto with = [](const char* provider, auto change) {
        OAuthAccount a = Account(provider);
        change(a);
        return a;
    };
    const Case cases[] = {
        {"google device", with("google", [](OAuthAccount& a) { a.flow = "device"; }),
         "Google's device flow does not allow the mail scope https://mail.google.com/; use flow = \"browser\" (the "
         "default for Google)."},
        {"google app-only", with("google", [](OAuthAccount& a) { a.flow = "client_credentials"; }),
         "Google has no client_credentials grant for Gmail; use flow = \"browser\"."},
        {"unknown provider", with("yahoo", [](OAuthAccount&) {}),
         "provider \"yahoo\" is unknown (use microsoft, google or custom)."},
        {"no provider", with("", [](OAuthAccount&) {}), "provider is missing (use microsoft, google or custom)."},
        {"unknown flow", with("microsoft", [](OAuthAccount& a) { a.flow = "password"; }),
         "flow \"password\" is unknown (use device, browser or client_credentials)."},
        {"no client", with("microsoft", [](OAuthAccount& a) { a.clientId.clear(); }), "client_id is missing."},
        {"app-only without secret",
         with("microsoft",
              [](OAuthAccount& a) {
                  a.flow = "client_credentials";
                  a.tenant = "contoso.example";
              }),
         "client_credentials needs client_secret."},
        {"app-only on organizations",
         with("microsoft",
              [](OAuthAccount& a) {
                  a.flow = "client_credentials";
                  a.clientSecret = "s";
              }),
         "client_credentials needs the tenant's ID or domain in tenant, not \"organizations\"."},
        {"tenant with a slash", with("microsoft", [](OAuthAccount& a) { a.tenant = "x/../y"; }),
         "tenant \"x/../y\" is neither a tenant ID, a domain, nor organizations, consumers or common."},
        {"clear-text token_url", with("microsoft", [](OAuthAccount& a) { a.tokenUrl = "http://login.example/token"; }),
         "token_url \"http://login.example/token\" is not usable: it is not an https:// address."},
        {"custom without endpoints", with("custom", [](OAuthAccount&) {}),
         "provider \"custom\" needs flow, or device_url or auth_url to choose one."},
        {"custom device without device_url",
         with("custom",
              [](OAuthAccount& a) {
                  a.flow = "device";
                  a.tokenUrl = "https://idp.example/token";
              }),
         "the device flow needs device_url."},
        {"custom without token_url", with("custom", [](OAuthAccount& a) { a.authUrl = "https://idp.example/a"; }),
         "token_url is missing."},
        {"auth_url with user",
         with("custom",
              [](OAuthAccount& a) {
                  a.tokenUrl = "https://idp.example/token";
                  a.authUrl = "https://me:pw@idp.example/a";
              }),
         "auth_url \"https://me:pw@idp.example/a\" is not usable: it holds a user name or password (@)."},
        {"client_auth", with("microsoft", [](OAuthAccount& a) { a.clientAuth = "both"; }),
         "client_auth \"both\" is unknown (use basic or body)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Refusal(c.account), prefix + c.reason);
    }
}
