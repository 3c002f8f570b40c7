#pragma once
// What an account's OAuth settings mean: the provider presets (Microsoft
// identity platform, Google, or a custom server), the flow, the scope, the
// endpoints and how the client proves who it is. Resolved once, checked
// before anything is sent.
#include <optional>
#include <string>

#include "app/oauth/FormEncoding.h"
#include "app/oauth/HttpClient.h"

enum class OAuthFlow {
    Device,             // RFC 8628: a code typed in on another device
    Browser,            // RFC 8252 loopback redirect with PKCE (RFC 7636)
    ClientCredentials,  // RFC 6749 4.4: the application itself, no user
};

// How a confidential client sends its secret (RFC 6749 2.3.1): in HTTP
// Basic (client_secret_basic) or in the request body (client_secret_post),
// never both.
enum class ClientAuthMethod { Basic, Body };

// An account's OAuth settings as written (the [account.NAME.oauth] table),
// with the client secret already read from its secret source. Empty
// strings mean "not set".
struct OAuthAccount {
    std::string name;          // NAME: shown in messages, names the stored tokens
    std::string provider;      // "microsoft", "google" or "custom"
    std::string clientId;      // client_id
    std::string clientSecret;  // the secret itself; empty for a public client
    std::string tenant;        // Microsoft only; default "organizations"
    std::string flow;          // "device", "browser" or "client_credentials"; default per provider
    std::string scope;         // default per provider and flow
    std::string tokenUrl;      // token_url, device_url, auth_url: custom endpoints,
    std::string deviceUrl;     // or overrides of a preset's
    std::string authUrl;
    std::string clientAuth;  // "basic" or "body": how the secret is sent; default per provider
};

// The resolved settings the engine works from.
struct OAuthPlan {
    std::string account;
    std::string provider;  // "microsoft", "google" or "custom"
    OAuthFlow flow = OAuthFlow::Device;
    std::string clientId;
    std::string clientSecret;
    std::string scope;  // may be empty for custom (then not sent)
    HttpsUrl tokenUrl;
    std::optional<HttpsUrl> deviceUrl;  // set when the flow is Device
    std::string authUrl;                // the authorization address as written; set when the flow is Browser
    ClientAuthMethod clientAuth = ClientAuthMethod::Body;
    form::Fields extraAuthorizeFields;  // added to the authorization request (Google: offline access)
};

// "device", "browser", "client_credentials".
const char* FlowName(OAuthFlow flow);

// Applies the provider's preset and the overrides, and checks that the
// result can work. Throws EOAuthSettingsError naming the setting: unknown
// provider or flow, missing client_id, a flow the provider does not offer
// (Google's device flow does not allow the mail scope), client credentials
// without a client secret, an endpoint that is not https.
OAuthPlan ResolveOAuthPlan(const OAuthAccount& account);

// For an SMTP server that refused a token just issued: which scope and
// permission the provider wants for sending mail.
std::string PermissionAdvice(const OAuthPlan& plan);
