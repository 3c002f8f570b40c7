/*
 * Turns an account's written OAuth settings into an OAuthPlan and refuses settings that cannot
 * work before anything is sent. ResolveOAuthPlan parses the flow first and then applies the
 * provider preset: endpoints, default flow, scope and client authentication. Next, the account's
 * own URLs, scope and client_auth override that preset, and only then is the result checked, so an
 * overridden URL is validated just like a preset one. Every refusal goes through Refuse as an
 * EOAuthSettingsError that names the account and the setting. PermissionAdvice reads a resolved
 * plan afterwards.
 */
#include "app/oauth/OAuthProvider.h"

#include "app/oauth/OAuthErrors.h"

namespace {

constexpr const char* kMicrosoftDelegatedScope = "https://outlook.office.com/SMTP.Send offline_access";
constexpr const char* kMicrosoftAppScope = "https://outlook.office365.com/.default";
constexpr const char* kGoogleScope = "https://mail.google.com/";
constexpr const char* kGoogleAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth";
constexpr const char* kGoogleTokenUrl = "https://oauth2.googleapis.com/token";

// Being [[noreturn]], it lets each caller branch on a bad setting without producing a fallback
// value; the half-built plan is simply abandoned.
[[noreturn]] void Refuse(const OAuthAccount& account, const std::string& what) {
    throw EOAuthSettingsError("The OAuth settings of account " + account.name + " cannot work: " + what + ".");
}

// Exact, case-sensitive match: "Device" or "device " gives nullopt and so an unknown-flow refusal.
std::optional<OAuthFlow> ParseFlow(const std::string& text) {
    if (text == "device") return OAuthFlow::Device;
    if (text == "browser") return OAuthFlow::Browser;
    if (text == "client_credentials") return OAuthFlow::ClientCredentials;
    return std::nullopt;
}

// A tenant goes into the endpoints' path: a GUID, a domain, or one of
// organizations, consumers, common.
bool IsTenant(const std::string& tenant) {
    // Only letters, digits, '-' and '.' are allowed, 1 to 253 characters, with no leading dot and
    // no "..". The tenant is pasted between slashes of the endpoint path, so a '/', '?' or '#' can
    // never reach it; "x/../y" is refused for its '/'.
    if (tenant.empty() || tenant.size() > 253) return false;
    for (const char c : tenant) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return tenant.front() != '.' && tenant.find("..") == std::string::npos;
}

// Returns the parsed URL or throws, quoting the setting's text together with the problem the
// parser reported.
HttpsUrl RequireUrl(const OAuthAccount& account, const char* key, const std::string& text) {
    std::string problem;
    std::optional<HttpsUrl> url = ParseHttpsUrl(text, &problem);
    if (!url) Refuse(account, std::string(key) + " \"" + text + "\" is not usable: " + problem);
    return *url;
}

}  // namespace

const char* FlowName(OAuthFlow flow) {
    switch (flow) {
        case OAuthFlow::Device:
            return "device";
        case OAuthFlow::Browser:
            return "browser";
        case OAuthFlow::ClientCredentials:
            return "client_credentials";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "?";
}

OAuthPlan ResolveOAuthPlan(const OAuthAccount& account) {
    OAuthPlan plan;
    plan.account = account.name;
    plan.provider = account.provider;
    plan.clientId = account.clientId;
    plan.clientSecret = account.clientSecret;

    std::optional<OAuthFlow> flow;
    // An empty flow defers to the provider's default chosen below; a non-empty unknown one is
    // refused at once, before the provider is even looked at.
    if (!account.flow.empty()) {
        flow = ParseFlow(account.flow);
        if (!flow)
            Refuse(account, "flow \"" + account.flow + "\" is unknown (use device, browser or client_credentials)");
    }

    std::string tokenUrl, deviceUrl, authUrl, scope;
    if (account.provider == "microsoft") {
        // With no tenant, "organizations" goes into the endpoint path, and the default flow for
        // this preset is Device.
        const std::string tenant = account.tenant.empty() ? "organizations" : account.tenant;
        if (!IsTenant(tenant))
            Refuse(account, "tenant \"" + tenant +
                                "\" is neither a tenant ID, a domain, nor organizations, "
                                "consumers or common");
        plan.flow = flow.value_or(OAuthFlow::Device);
        // App-only tokens come from the tenant's own endpoint only.
        if (plan.flow == OAuthFlow::ClientCredentials &&
            (tenant == "organizations" || tenant == "common" || tenant == "consumers"))
            Refuse(account, "client_credentials needs the tenant's ID or domain in tenant, not \"" + tenant + "\"");
        const std::string base = "https://login.microsoftonline.com/" + tenant + "/oauth2/v2.0/";
        tokenUrl = base + "token";
        deviceUrl = base + "devicecode";
        authUrl = base + "authorize";
        // The scope follows the resolved flow: the app-only scope for client credentials,
        // otherwise the delegated one, which also asks for offline_access.
        scope = plan.flow == OAuthFlow::ClientCredentials ? kMicrosoftAppScope : kMicrosoftDelegatedScope;
        plan.clientAuth = ClientAuthMethod::Body;
    } else if (account.provider == "google") {
        // Browser is both the default and the only flow accepted here; the other two choices are
        // refused with the reason.
        plan.flow = flow.value_or(OAuthFlow::Browser);
        if (plan.flow == OAuthFlow::Device)
            Refuse(account, std::string("Google's device flow does not allow the mail scope ") + kGoogleScope +
                                "; use flow = \"browser\" (the default for Google)");
        if (plan.flow == OAuthFlow::ClientCredentials)
            Refuse(account, "Google has no client_credentials grant for Gmail; use flow = \"browser\"");
        tokenUrl = kGoogleTokenUrl;
        authUrl = kGoogleAuthUrl;
        scope = kGoogleScope;
        plan.clientAuth = ClientAuthMethod::Body;
        // A refresh token on every consent, not only the first.
        plan.extraAuthorizeFields = {{"access_type", "offline"}, {"prompt", "consent"}};
    } else if (account.provider == "custom") {
        // Without a preset, the flow must come from the settings. An explicit flow wins, else a
        // device_url picks Device, else an auth_url picks Browser; with both URLs set and no flow,
        // Device is chosen.
        if (flow) {
            plan.flow = *flow;
        } else if (!account.deviceUrl.empty()) {
            plan.flow = OAuthFlow::Device;
        } else if (!account.authUrl.empty()) {
            plan.flow = OAuthFlow::Browser;
        } else {
            Refuse(account, "provider \"custom\" needs flow, or device_url or auth_url to choose one");
        }
        plan.clientAuth = ClientAuthMethod::Basic;
    } else if (account.provider.empty()) {
        Refuse(account, "provider is missing (use microsoft, google or custom)");
    } else {
        Refuse(account, "provider \"" + account.provider + "\" is unknown (use microsoft, google or custom)");
    }

    // Overrides come after the preset, so a token_url set on a "microsoft" account replaces the
    // tenant endpoint while the preset's scope and flow stay.
    if (!account.tokenUrl.empty()) tokenUrl = account.tokenUrl;
    if (!account.deviceUrl.empty()) deviceUrl = account.deviceUrl;
    if (!account.authUrl.empty()) authUrl = account.authUrl;
    plan.scope = account.scope.empty() ? scope : account.scope;

    if (account.clientId.empty()) Refuse(account, "client_id is missing");
    // Only "custom" can arrive here without a token URL, since both presets always set one.
    if (tokenUrl.empty()) Refuse(account, "token_url is missing");
    plan.tokenUrl = RequireUrl(account, "token_url", tokenUrl);
    // Each flow requires only its own endpoint: a device_url on a browser account is neither
    // parsed nor checked.
    if (plan.flow == OAuthFlow::Device) {
        if (deviceUrl.empty()) Refuse(account, "the device flow needs device_url");
        plan.deviceUrl = RequireUrl(account, "device_url", deviceUrl);
    }
    if (plan.flow == OAuthFlow::Browser) {
        if (authUrl.empty()) Refuse(account, "the browser flow needs auth_url");
        // The address is validated as https here, but plan.authUrl keeps the original text rather
        // than the parsed form.
        RequireUrl(account, "auth_url", authUrl);
        plan.authUrl = authUrl;
    }
    // Checked after the provider branch, so it also catches a "custom" account that chose
    // client_credentials without a secret.
    if (plan.flow == OAuthFlow::ClientCredentials && account.clientSecret.empty())
        Refuse(account, "client_credentials needs client_secret");

    // An explicit client_auth replaces the preset's method; an empty one keeps it.
    if (account.clientAuth == "basic") {
        plan.clientAuth = ClientAuthMethod::Basic;
    } else if (account.clientAuth == "body") {
        plan.clientAuth = ClientAuthMethod::Body;
    } else if (!account.clientAuth.empty()) {
        Refuse(account, "client_auth \"" + account.clientAuth + "\" is unknown (use basic or body)");
    }
    return plan;
}

// Every message opens with the scope the plan asked for, then adds provider-specific conditions;
// the "microsoft" text differs between the app-only and delegated flows, and other providers get a
// generic hint.
std::string PermissionAdvice(const OAuthPlan& plan) {
    const std::string issued = "The token was issued for the scope \"" + plan.scope + "\". ";
    if (plan.provider == "microsoft") {
        if (plan.flow == OAuthFlow::ClientCredentials)
            return issued + "Exchange Online accepts an app-only token for SMTP with the scope " + kMicrosoftAppScope +
                   " when the application has the permission SMTP.SendAsApp (Office 365 Exchange Online, granted by "
                   "an administrator), its service principal is registered in Exchange Online with access to the "
                   "mailbox, and SMTP AUTH is enabled for the mailbox.";
        return issued +
               "Exchange Online accepts a token for SMTP with the scope https://outlook.office.com/SMTP.Send when the "
               "application has the delegated permission SMTP.Send (Office 365 Exchange Online) and SMTP AUTH is "
               "enabled for the mailbox.";
    }
    if (plan.provider == "google")
        return issued + std::string("Gmail accepts a token for SMTP with the scope ") + kGoogleScope +
               " only: add it to the project's OAuth consent screen and sign in again.";
    return issued + "Check which scope the mail server expects.";
}
