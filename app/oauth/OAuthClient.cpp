/*
 * Gets and keeps OAuth tokens for one account. SignIn runs the device flow, the browser flow
 * (authorization code with PKCE and a loopback listener) or the client-credentials grant, as the
 * resolved plan chooses. TokenForSend returns a stored access token that still has enough life, or
 * fetches a new one by client credentials or by refresh token. Every token request goes through
 * Post, which opens a channel through env_.open and turns transport failures into EOAuth errors,
 * and TokenFrom reads the replies. Each secret seen (client secret, tokens, codes, PKCE verifier)
 * is passed to Remember, so that Clean can mask it in server text that gets shown. Store writes
 * happen under store_.Lock.
 */
#include "app/oauth/OAuthClient.h"

#include <algorithm>
#include <thread>

#include "app/oauth/OAuthErrors.h"
#include "app/oauth/OAuthReplies.h"
#include "app/oauth/Pkce.h"
#include "coders/TIdEncoderMIME.h"
#include "platform/Browser.h"
#include "platform/TransportErrors.h"

namespace {

using SystemClock = std::chrono::system_clock;
using std::chrono::seconds;

// The grant_type value used when polling the token endpoint with a device code.
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr const char* kTokenEndpoint = "token endpoint";
constexpr const char* kDeviceEndpoint = "device authorization endpoint";
// An access token with less left than this is not used for a send: the
// session may take a while, and clocks differ.
constexpr long long kMinimumLifeSeconds = 60;
// A device code that claims to live longer is not waited for beyond this.
constexpr long long kLongestDeviceWaitSeconds = 3600;
// Polls that found no answer slow down to at most this interval.
constexpr seconds kLongestPollInterval{60};
// A browser's request line and headers: far below this.
constexpr std::size_t kMaxBrowserRequest = 16 * 1024;
// Text from a server is cut to this many bytes in a message.
constexpr std::size_t kMaxServerText = 300;

// Whole seconds since the system clock's epoch, the unit in which accessExpiresAt is stored and
// compared.
long long EpochSeconds(SystemClock::time_point t) {
    return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

SystemClock::time_point FromEpochSeconds(long long s) { return SystemClock::time_point(seconds(s)); }

// An OAuth error code as it may be shown: RFC 6749 5.2 allows printable
// ASCII, but codes in use are words with underscores.
std::string ShownCode(const std::string& code) {
    // Only 1 to 64 letters, digits, '_', '-' or '.' pass through. "invalid_grant" is shown as it
    // is, while an empty code, or one holding a space or a quote, becomes the fixed phrase.
    const bool plain = !code.empty() && code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
    return plain ? code : "an unreadable error code";
}

std::string Minutes(long long secondsLeft) {
    // Rounds up to whole minutes: 61 s gives "2 minutes", 60 s gives "1 minute" and 0 gives "0
    // minutes".
    const long long minutes = (secondsLeft + 59) / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// Escapes the five characters that could form markup or break out of an attribute. Every other
// byte, including UTF-8, is copied unchanged.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// What to check for the common refusals of a token request.
std::string HintFor(const std::string& code, const std::string& account) {
    // Each hint starts with a space so it can follow the sentence directly. Codes without a hint
    // give an empty string.
    if (code == "invalid_client")
        return " Check client_id and client_secret of account " + account + " against the application's registration.";
    if (code == "unauthorized_client")
        return " The application's registration does not allow this flow (Microsoft: allow public client flows for the "
               "device flow).";
    if (code == "invalid_scope") return " Check the scope of account " + account + ".";
    return {};
}

// The answer to the browser: a short page, nothing from the query in it.
void AnswerBrowser(Channel& channel, int status, const std::string& title, const std::string& text) {
    const std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
                             "</title></head>\n<body><h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(text) +
                             "</p></body></html>\n";
    // Callers use 200, 400, 404 and 405; any other status would also get the reason "Bad Request".
    const char* reason = status == 200   ? "OK"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                                         : "Bad Request";
    const std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
    // Head and body go out in one Send with a 5000 ms limit.
    const ConstBytes pieces[] = {{head.data(), head.size()}, {body.data(), body.size()}};
    try {
        channel.Send(pieces, 2, 5000);
    } catch (const EIdException&) {
        // The browser went away; the flow goes on without it.
    }
    // Closed whether or not the send succeeded, which matches the "Connection: close" header.
    channel.Close();
}

// The request line of what the browser sent ("GET /?code=... HTTP/1.1"),
// after reading its head; nullopt when it closed, took too long or sent
// too much.
std::optional<std::string> ReadRequestLine(Channel& channel, int timeoutMs) {
    // A single deadline covers the whole head, so a browser that trickles bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string head;
    char buffer[4096];
    // A head ends at its first blank line; a bare LF blank line is accepted as well as CRLF.
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The size is checked before each read, so a head can reach the limit plus one 4096-byte
        // buffer before it is refused.
        if (left <= 0 || head.size() > kMaxBrowserRequest) return std::nullopt;
        long long n;
        try {
            n = channel.Receive(buffer, sizeof buffer, static_cast<int>(left));
        } catch (const EIdException&) {
            return std::nullopt;
        }
        // A read of zero or fewer bytes means the browser closed the connection.
        if (n <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // The loop only ends once a '\n' is present, so the find here always succeeds.
    std::string line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

// Missing hooks get real defaults, so later code calls pause, openBrowser, listen and now without
// checks. env_.open gets no default, and Post calls it unconditionally.
OAuthClient::OAuthClient(const OAuthAccount& account, TokenStore& store, OAuthEnvironment environment)
    : plan_(ResolveOAuthPlan(account)), store_(store), env_(std::move(environment)) {
    if (!env_.pause) env_.pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    if (!env_.openBrowser) env_.openBrowser = browser::Open;
    if (!env_.listen) env_.listen = ListenOnLoopback;
    if (!env_.now) env_.now = [] { return SystemClock::now(); };
    // Registered at once, so the client secret is masked even in the first error message.
    Remember(plan_.clientSecret);
}

// Stores both the raw text and its form::Encode form, because a secret can appear in a server's
// text either way. Empty input and duplicates are skipped.
void OAuthClient::Remember(const std::string& secret) {
    if (secret.empty()) return;
    for (const std::string& form : {secret, form::Encode(secret)}) {
        if (std::find(secrets_.begin(), secrets_.end(), form) == secrets_.end()) secrets_.push_back(form);
    }
    // Longest first, so that a secret inside another is not half replaced.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string OAuthClient::Clean(std::string text) const {
    for (const std::string& secret : secrets_) {
        // The search resumes 8 bytes after each hit, which is just past the inserted "[hidden]",
        // so a replacement is never matched again.
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
            text.replace(at, secret.size(), "[hidden]");
    }
    for (char& c : text) {
        // Control bytes and DEL become '?', so server text cannot start new lines or terminal
        // sequences in the output.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    if (text.size() > kMaxServerText) {
        std::size_t cut = kMaxServerText;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return text;
}

// A 30000 ms limit gives a 90000 ms wait. A limit of 0 or of 600000 ms and more gives 1800000 ms.
int OAuthClient::LockWaitMs() const {
    // Another run holds the lock for one token request at most: a connect
    // and an exchange, each bounded by the time limit.
    return env_.timeoutMs > 0 && env_.timeoutMs < 600000 ? 3 * env_.timeoutMs : 1800000;
}

// Does nothing when no say hook was supplied.
void OAuthClient::Say(const std::string& line) const {
    if (env_.say) env_.say(line);
}

// Adds client authentication, sends one form POST and returns the raw reply. Each attempt is
// traced exactly once. Connection errors become EOAuthTlsError or EOAuthTransportError, and errors
// during the exchange become EOAuthTransportError. fields is taken by value, so the client_id and
// secret added here never reach the caller's list.
HttpReply OAuthClient::Post(const HttpsUrl& url, form::Fields fields, const char* role) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Basic authentication is used only with a non-empty secret and the Basic method. Otherwise
    // client_id goes in the body, and the secret goes there too when it is not empty.
    if (!plan_.clientSecret.empty() && plan_.clientAuth == ClientAuthMethod::Basic) {
        // RFC 6749 2.3.1: both parts form-encoded before base64.
        const std::string credentials = form::Encode(plan_.clientId) + ":" + form::Encode(plan_.clientSecret);
        const std::string encoded = TIdEncoderMIME().EncodeText(credentials);
        // The base64 form of the credentials is remembered, so it is masked if a server echoes the
        // header.
        Remember(encoded);
        headers.emplace_back("Authorization", "Basic " + encoded);
    } else {
        fields.emplace_back("client_id", plan_.clientId);
        if (!plan_.clientSecret.empty()) fields.emplace_back("client_secret", plan_.clientSecret);
    }
    const std::string request = FormatFormPost(url, headers, form::EncodeFields(fields));
    const std::string shown = url.Shown();
    const std::string where = std::string("The ") + role + " " + shown;
    // Status stays 0 unless a reply arrives, so traced failures show 0.
    HttpTraceLine line{"POST", shown, 0};
    auto traced = [&] {
        if (env_.trace) env_.trace(line);
    };

    std::unique_ptr<Channel> channel;
    try {
        channel = env_.open(url.host, url.port, env_.timeoutMs);
    } catch (const EIdTLSHandshakeError& e) {
        traced();
        throw EOAuthTlsError("TLS to " + url.Authority() + " failed: " + e.Message() + " (" + role + " " + shown + ").",
                             e.Kind(), e.Certificate());
    } catch (const EIdConnectTimeout&) {
        traced();
        // The limit is rounded up to whole seconds: 1500 ms is shown as "2 s".
        throw EOAuthTransportError("Cannot reach the " + std::string(role) + " " + shown + ": no connection within " +
                                   std::to_string((env_.timeoutMs + 999) / 1000) + " s.");
    } catch (const EIdException& e) {
        traced();
        throw EOAuthTransportError("Cannot reach the " + std::string(role) + " " + shown + ": " + e.Message());
    }
    try {
        HttpReply reply = HttpExchange(*channel, request, env_.timeoutMs, env_.limits);
        channel->Close();
        // The status is set before tracing, so only a successful exchange logs a real status.
        line.status = reply.status;
        traced();
        return reply;
    } catch (const EHttpError& e) {
        traced();
        throw EOAuthTransportError(where + " " + e.Message() + ".");
    } catch (const EIdWriteTimeout&) {
        traced();
        throw EOAuthTransportError(where + " did not take the request within " +
                                   std::to_string((env_.timeoutMs + 999) / 1000) + " s.");
    } catch (const EIdException& e) {
        traced();
        throw EOAuthTransportError(where + ": the connection failed (" + e.Message() + ").");
    }
}

// Always throws. The code goes through ShownCode and the description through Clean. Non-empty
// advice replaces the built-in hint.
void OAuthClient::Refused(const ErrorReply& error, int status, const HttpsUrl& url, const char* role,
                          const std::string& advice) {
    std::string message =
        std::string("The ") + role + " " + url.Shown() + " refused the request: " + ShownCode(error.error);
    if (!error.description.empty()) message += " (" + Clean(error.description) + ")";
    message += ".";
    message += advice.empty() ? HintFor(error.error, plan_.account) : advice;
    throw EOAuthRefused(message, ShownCode(error.error), status);
}

// A 200 reply is parsed and its tokens are remembered. A 4xx reply with an OAuth error body goes
// to Refused. Anything else throws a transport error that names the status. Only a 200 reply ever
// returns.
TokenReply OAuthClient::TokenFrom(const HttpReply& reply, const HttpsUrl& url, const char* role) {
    const std::string where = std::string("The ") + role + " " + url.Shown();
    if (reply.status == 200) {
        try {
            TokenReply tokens = ParseTokenReply(reply.body);
            // Remember skips empty strings, so a reply without a refresh token is harmless here.
            Remember(tokens.accessToken);
            Remember(tokens.refreshToken);
            return tokens;
        } catch (const EHttpError& e) {
            throw EOAuthTransportError(where + " " + e.Message() + ".");
        }
    }
    if (reply.status >= 400 && reply.status < 500) {
        if (std::optional<ErrorReply> error = ParseErrorReply(reply.body)) Refused(*error, reply.status, url, role);
    }
    std::string status = std::to_string(reply.status);
    if (!reply.reason.empty()) {
        status += ' ';
        status += Clean(reply.reason);
    }
    throw EOAuthTransportError(where + " answered with HTTP " + status + " instead of a token reply.");
}

// Fills everything but the refresh token, which is returned so that the caller can decide whether
// to keep an old one. Sent at 1000 with expires_in 3600 gives 4600; without expires_in it gives
// 1000, already too short for TokenForSend's 60-second rule.
std::string OAuthClient::RecordTokens(const TokenReply& reply, SystemClock::time_point sent, StoredTokens& record) {
    record.clientId = plan_.clientId;
    record.scope = plan_.scope;
    record.accessToken = reply.accessToken;
    // Counted from when the request went out, so that the time it travelled
    // is not counted as life left. No expires_in: good for this run only.
    record.accessExpiresAt = EpochSeconds(sent) + reply.expiresIn.value_or(0);
    return reply.refreshToken;
}

// rotated only chooses the message. Either way a store failure is thrown again with the account
// name.
void OAuthClient::Save(const StoredTokens& record, bool rotated) {
    try {
        store_.Write(EncodeStoredTokens(record));
    } catch (const EOAuthStoreError& e) {
        if (rotated)
            throw EOAuthStoreError(
                "The provider replaced the refresh token of account " + plan_.account +
                ", but the new one could not be stored in " + store_.Where() + " (" + e.Message() +
                "); the old one may no longer work: fix that, then run korvex /SIGNIN:" + plan_.account + " again.");
        throw EOAuthStoreError("Account " + plan_.account + ": " + e.Message());
    }
}

// Returns nullopt when nothing is stored. Undecodable text returns an empty record, whose empty
// clientId TokenForSend reports as unreadable.
std::optional<StoredTokens> OAuthClient::Load() {
    std::optional<std::string> text;
    try {
        text = store_.Read();
    } catch (const EOAuthStoreError& e) {
        throw EOAuthStoreError("Account " + plan_.account + ": " + e.Message());
    }
    if (!text) return std::nullopt;
    std::optional<StoredTokens> record = DecodeStoredTokens(*text);
    if (!record) return StoredTokens{};  // unreadable: as if nothing were stored
    Remember(record->refreshToken);
    Remember(record->accessToken);
    return record;
}

void OAuthClient::SignIn() {
    switch (plan_.flow) {
        case OAuthFlow::Device:
            DeviceFlow();
            return;
        case OAuthFlow::Browser:
            BrowserFlow();
            return;
        // The grant is requested before the lock is taken; only the write is made under it.
        case OAuthFlow::ClientCredentials: {
            SystemClock::time_point sent;
            StoredTokens record;
            ClientCredentialsGrant(sent, record);
            // hold lives until the end of this block, so the lock is released after Save.
            std::unique_ptr<TokenStore::Hold> hold = store_.Lock(LockWaitMs());
            Save(record, false);
            Say("The client secret of account " + plan_.account + " works: an access token is kept in " +
                store_.Where() + ".");
            return;
        }
    }
}

void OAuthClient::ClientCredentialsGrant(SystemClock::time_point& sent, StoredTokens& record) {
    form::Fields fields{{"grant_type", "client_credentials"}};
    if (!plan_.scope.empty()) fields.emplace_back("scope", plan_.scope);
    // sent is taken before the request, so that RecordTokens counts the expiry from it.
    sent = env_.now();
    const TokenReply tokens = TokenFrom(Post(plan_.tokenUrl, fields, kTokenEndpoint), plan_.tokenUrl, kTokenEndpoint);
    RecordTokens(tokens, sent, record);
}

void OAuthClient::DeviceFlow() {
    form::Fields fields;
    if (!plan_.scope.empty()) fields.emplace_back("scope", plan_.scope);
    // Taken before the request, so the code's lifetime is counted from when it was asked for.
    const SystemClock::time_point started = env_.now();
    const HttpReply reply = Post(*plan_.deviceUrl, fields, kDeviceEndpoint);
    const std::string where = std::string("The ") + kDeviceEndpoint + " " + plan_.deviceUrl->Shown();
    if (reply.status != 200) {
        if (reply.status >= 400 && reply.status < 500) {
            if (std::optional<ErrorReply> error = ParseErrorReply(reply.body))
                Refused(*error, reply.status, *plan_.deviceUrl, kDeviceEndpoint);
        }
        std::string status = std::to_string(reply.status);
        if (!reply.reason.empty()) {
            status += ' ';
            status += Clean(reply.reason);
        }
        throw EOAuthTransportError(where + " answered with HTTP " + status + ".");
    }
    DeviceAuthorizationReply device;
    try {
        device = ParseDeviceAuthorizationReply(reply.body);
    } catch (const EHttpError& e) {
        throw EOAuthTransportError(where + " " + e.Message() + ".");
    }
    Remember(device.deviceCode);

    // A claimed expires_in of 7200 waits 3600 s at most.
    const long long lifetime = std::min(device.expiresIn, kLongestDeviceWaitSeconds);
    const SystemClock::time_point expires = started + seconds(lifetime);
    Say("To sign in account " + plan_.account + ", open " + device.verificationUri +
        " in a browser and enter the code " + device.userCode + ".");
    if (!device.verificationUriComplete.empty())
        Say("Or open " + device.verificationUriComplete + " (the code is filled in).");
    Say("Waiting for the sign-in; the code expires in " + Minutes(lifetime) + ".");

    const std::string expired = "The code expired before the sign-in of account " + plan_.account +
                                " was finished: run korvex /SIGNIN:" + plan_.account + " again.";
    // A server interval of 0 or less becomes 1 s.
    seconds interval{std::max(1LL, device.interval)};
    const form::Fields poll{{"grant_type", kDeviceGrant}, {"device_code", device.deviceCode}};
    for (;;) {
        // Stops before a pause that would end at or past expiry. With 10 s left and a 5 s interval
        // the flow waits once more; with 5 s left it stops.
        if (env_.now() + interval >= expires) throw EOAuthRefused(expired, "expired_token", 0);
        env_.pause(interval);
        const SystemClock::time_point sent = env_.now();
        HttpReply answer;
        try {
            answer = Post(plan_.tokenUrl, poll, kTokenEndpoint);
        } catch (const EOAuthTlsError&) {
            throw;
        } catch (const EOAuthTransportError& e) {
            // RFC 8628 3.5: after a failed poll, poll less often.
            interval = std::min(interval * 2, kLongestPollInterval);
            Say(e.Message() + " Asking again in " + std::to_string(interval.count()) + " s.");
            continue;
        }
        if (answer.status == 200) {
            const TokenReply tokens = TokenFrom(answer, plan_.tokenUrl, kTokenEndpoint);
            StoredTokens record;
            // The refresh token from the reply is stored as it came, and may be empty.
            record.refreshToken = RecordTokens(tokens, sent, record);
            std::unique_ptr<TokenStore::Hold> hold = store_.Lock(LockWaitMs());
            Save(record, false);
            if (record.refreshToken.empty())
                Say("The provider sent no refresh token (Microsoft: the scope needs offline_access): when the access "
                    "token expires, account " +
                    plan_.account + " must sign in again.");
            Say("Signed in: the tokens of account " + plan_.account + " are kept in " + store_.Where() + ".");
            return;
        }
        std::optional<ErrorReply> error;
        // Only 4xx bodies are read as OAuth error replies.
        if (answer.status >= 400 && answer.status < 500) error = ParseErrorReply(answer.body);
        if (!error) {
            // A 5xx or 429 without an OAuth error body backs off like a failed poll.
            if (answer.status >= 500 || answer.status == 429) {
                interval = std::min(interval * 2, kLongestPollInterval);
                Say("The token endpoint answered with HTTP " + std::to_string(answer.status) + ". Asking again in " +
                    std::to_string(interval.count()) + " s.");
                continue;
            }
            // TokenFrom always throws for a non-200 reply, so the error dereferenced below is
            // always a parsed one.
            TokenFrom(answer, plan_.tokenUrl, kTokenEndpoint);  // throws: not a token reply
        }
        // The user has not finished yet: poll again at the same interval.
        if (error->error == "authorization_pending") continue;
        if (error->error == "slow_down") {
            // RFC 8628 3.5: five seconds more, for this and every later poll.
            interval += seconds(5);
            continue;
        }
        if (error->error == "expired_token") throw EOAuthRefused(expired, error->error, answer.status);
        if (error->error == "access_denied")
            throw EOAuthRefused("The sign-in of account " + plan_.account + " was declined (access_denied).",
                                error->error, answer.status);
        // Any other error code ends the loop, because Refused always throws.
        Refused(*error, answer.status, plan_.tokenUrl, kTokenEndpoint);
    }
}

// Runs the authorization-code flow with PKCE. It listens on loopback, prints and tries to open the
// authorization address, then serves browser requests until one carries this sign-in's state
// together with a code or an error. The code is exchanged while that browser waits for its page.
void OAuthClient::BrowserFlow() {
    std::unique_ptr<LoopbackListener> listener;
    try {
        listener = env_.listen();
    } catch (const EIdException& e) {
        throw EOAuthTransportError("Cannot listen on 127.0.0.1 for the browser's answer: " + e.Message());
    }
    // RFC 8252 7.3: the loopback IP literal, the port the system gave.
    const std::string redirectUri = "http://127.0.0.1:" + std::to_string(listener->Port());
    // The verifier is remembered so it is masked in errors. The random state is later compared
    // with the state the redirect returns.
    const std::string verifier = pkce::NewVerifier();
    Remember(verifier);
    const std::string state = pkce::NewState();
    form::Fields query{{"response_type", "code"}, {"client_id", plan_.clientId}, {"redirect_uri", redirectUri}};
    if (!plan_.scope.empty()) query.emplace_back("scope", plan_.scope);
    query.emplace_back("state", state);
    query.emplace_back("code_challenge", pkce::ChallengeS256(verifier));
    query.emplace_back("code_challenge_method", "S256");
    // The plan's extra fields are appended after the standard ones.
    query.insert(query.end(), plan_.extraAuthorizeFields.begin(), plan_.extraAuthorizeFields.end());
    const std::string address =
        plan_.authUrl + (plan_.authUrl.find('?') == std::string::npos ? "?" : "&") + form::EncodeFields(query);

    // Rounded up: 1500 ms is shown as 2 s and then as "1 minute".
    const long long waitSeconds = (env_.browserWaitMs + 999) / 1000;
    Say("To sign in account " + plan_.account + ", open this address in a browser:");
    Say(address);
    // The address has already been printed, so the flow continues even when openBrowser returns
    // false.
    if (env_.openBrowser(address))
        Say("It was handed to your browser. Waiting for the browser to come back (at most " + Minutes(waitSeconds) +
            ").");
    else
        Say("Waiting for the browser to come back to " + redirectUri + " (at most " + Minutes(waitSeconds) + ").");

    // One deadline covers all requests, so stray requests cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(env_.browserWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            throw EOAuthError("No answer came from the browser within " + Minutes(waitSeconds) +
                              ": run korvex /SIGNIN:" + plan_.account + " again.");
        std::unique_ptr<Channel> channel;
        try {
            channel = listener->NextRequest(static_cast<int>(left));
        } catch (const EIdException& e) {
            throw EOAuthTransportError("Waiting for the browser's answer failed: " + e.Message());
        }
        // No connection came this round; the loop checks the deadline again.
        if (!channel) continue;
        const std::optional<std::string> line =
            ReadRequestLine(*channel, static_cast<int>(std::min<long long>(left, 10000)));
        // A request that closed, stalled or sent too much is dropped without an answer.
        if (!line) continue;
        // "GET /?code=...&state=... HTTP/1.1"
        const std::size_t space = line->find(' ');
        const std::size_t space2 = line->find(' ', space == std::string::npos ? 0 : space + 1);
        if (space == std::string::npos || space2 == std::string::npos) {
            AnswerBrowser(*channel, 400, "Bad request", "This is not a request KORVEX understands.");
            continue;
        }
        if (line->substr(0, space) != "GET") {
            AnswerBrowser(*channel, 405, "Not allowed", "KORVEX waits for the sign-in's redirect only.");
            continue;
        }
        const std::string target = line->substr(space + 1, space2 - space - 1);
        const std::size_t question = target.find('?');
        // The path must be exactly "/". "/favicon.ico" gets a 404, while "/?code=x" passes.
        if (target.substr(0, question) != "/") {
            AnswerBrowser(*channel, 404, "Not found", "KORVEX waits for the sign-in's redirect only.");
            continue;
        }
        // A target without a query decodes an empty string. A query that fails to decode leaves
        // fields empty and is treated as a state mismatch.
        const std::optional<form::Fields> fields = form::DecodeFields(
            question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1));
        const std::optional<std::string> returnedState = fields ? form::Find(*fields, "state") : std::nullopt;
        // The state is checked before error or code, so an error redirect carrying a wrong state
        // is ignored too.
        if (!returnedState || *returnedState != state) {
            // Not the answer to this request (RFC 6749 10.12): a forged or stale redirect.
            AnswerBrowser(*channel, 400, "Not this sign-in",
                          "This answer does not belong to the sign-in KORVEX started, and was ignored.");
            Say("An answer that does not carry this sign-in's state was ignored.");
            continue;
        }
        // An error from the provider ends the flow. The status is 0 because no HTTP reply from the
        // provider is involved.
        if (const std::optional<std::string> error = form::Find(*fields, "error")) {
            AnswerBrowser(*channel, 200, "Sign-in refused", "The sign-in was refused. You can close this window.");
            std::string message =
                "The sign-in of account " + plan_.account + " was refused in the browser: " + ShownCode(*error);
            if (const auto description = form::Find(*fields, "error_description"); description && !description->empty())
                message += " (" + Clean(*description) + ")";
            throw EOAuthRefused(message + ".", ShownCode(*error), 0);
        }
        const std::optional<std::string> code = form::Find(*fields, "code");
        // A redirect without a code is answered with 400 and the wait goes on.
        if (!code || code->empty()) {
            AnswerBrowser(*channel, 400, "Bad request", "The answer holds no authorization code.");
            continue;
        }
        Remember(*code);

        // The browser waits for its page while the code is exchanged, so the
        // page can say how it ended.
        try {
            form::Fields exchange{{"grant_type", "authorization_code"},
                                  {"code", *code},
                                  {"redirect_uri", redirectUri},
                                  {"code_verifier", verifier}};
            const SystemClock::time_point sent = env_.now();
            const TokenReply tokens =
                TokenFrom(Post(plan_.tokenUrl, exchange, kTokenEndpoint), plan_.tokenUrl, kTokenEndpoint);
            StoredTokens record;
            record.refreshToken = RecordTokens(tokens, sent, record);
            // The lock is held only around the store write.
            std::unique_ptr<TokenStore::Hold> hold = store_.Lock(LockWaitMs());
            Save(record, false);
            AnswerBrowser(*channel, 200, "Signed in",
                          "KORVEX has signed in account " + plan_.account + ". You can close this window.");
            if (record.refreshToken.empty())
                Say("The provider sent no refresh token: when the access token expires, account " + plan_.account +
                    " must sign in again.");
            Say("Signed in: the tokens of account " + plan_.account + " are kept in " + store_.Where() + ".");
            return;
        } catch (const EOAuthError&) {
            AnswerBrowser(*channel, 200, "Sign-in failed", "KORVEX could not finish the sign-in; its window says why.");
            throw;
        }
    }
}

// The lock is held for the whole method, including any token request; LockWaitMs sizes other runs'
// waits for this.
OAuthClient::AccessToken OAuthClient::TokenForSend() {
    std::unique_ptr<TokenStore::Hold> hold = store_.Lock(LockWaitMs());
    const std::optional<StoredTokens> stored = Load();
    const long long now = EpochSeconds(env_.now());
    // A stored token is reused only for the same client_id and scope and with more than 60 s left.
    // A token expiring at now+61 is reused; one expiring at now+60 is not.
    if (stored && stored->clientId == plan_.clientId && stored->scope == plan_.scope && !stored->accessToken.empty() &&
        stored->accessExpiresAt - now > kMinimumLifeSeconds)
        return {stored->accessToken, false, FromEpochSeconds(stored->accessExpiresAt)};

    StoredTokens record;
    // With client credentials no sign-in is needed: a fresh grant is made whenever no usable token
    // is stored.
    if (plan_.flow == OAuthFlow::ClientCredentials) {
        SystemClock::time_point sent;
        ClientCredentialsGrant(sent, record);
        Save(record, false);
        return {record.accessToken, true, FromEpochSeconds(record.accessExpiresAt)};
    }

    const std::string again = ": run korvex /SIGNIN:" + plan_.account + " again.";
    // Checked in order: nothing stored, unreadable record, other client_id, no refresh token. A
    // changed scope alone leads to a refresh with the plan's scope.
    if (!stored)
        throw EOAuthSignInNeeded("Account " + plan_.account +
                                 " has not signed in yet: run korvex /SIGNIN:" + plan_.account + " first.");
    if (stored->clientId.empty())
        throw EOAuthSignInNeeded("The stored tokens of account " + plan_.account + " cannot be read" + again);
    if (stored->clientId != plan_.clientId)
        throw EOAuthSignInNeeded("The stored sign-in of account " + plan_.account + " was made for another client_id" +
                                 again);
    if (stored->refreshToken.empty())
        throw EOAuthSignInNeeded("The access token of account " + plan_.account +
                                 " has expired and the provider gave no refresh token" + again);

    form::Fields fields{{"grant_type", "refresh_token"}, {"refresh_token", stored->refreshToken}};
    if (!plan_.scope.empty()) fields.emplace_back("scope", plan_.scope);
    const SystemClock::time_point sent = env_.now();
    // Sent once: a refresh token that a server has rotated must never be
    // presented again (RFC 9700 4.14), so a failure is not retried.
    const HttpReply reply = Post(plan_.tokenUrl, fields, kTokenEndpoint);
    // invalid_grant means the user must sign in again. Other 4xx replies reach TokenFrom, which
    // calls Refused.
    if (reply.status >= 400 && reply.status < 500) {
        const std::optional<ErrorReply> error = ParseErrorReply(reply.body);
        if (error && error->error == "invalid_grant") {
            std::string why = "invalid_grant";
            if (!error->description.empty()) why += ": " + Clean(error->description);
            throw EOAuthSignInNeeded("The provider no longer accepts the sign-in of account " + plan_.account + " (" +
                                     why + ")" + again);
        }
    }
    const TokenReply tokens = TokenFrom(reply, plan_.tokenUrl, kTokenEndpoint);
    const std::string rotated = RecordTokens(tokens, sent, record);
    // When the reply carries no new refresh token, the old one is kept.
    record.refreshToken = rotated.empty() ? stored->refreshToken : rotated;
    // Stored before anything else can fail: the old refresh token may be
    // dead already.
    Save(record, !rotated.empty() && rotated != stored->refreshToken);
    return {record.accessToken, true, FromEpochSeconds(record.accessExpiresAt)};
}
