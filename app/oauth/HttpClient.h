#pragma once
// Just enough HTTP/1.1 (RFC 9110, RFC 9112) for OAuth endpoints: one
// request per connection ("Connection: close"), a reply framed by
// Content-Length, by chunks or by the end of the connection, with bounded
// header and body sizes and the whole exchange inside one time limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Channel.h"
#include "platform/EIdException.h"

// An https:// address taken apart.
struct HttpsUrl {
    std::string host;  // a DNS name or an IP literal (IPv6 without brackets)
    int port = 443;
    std::string target;  // path and query, "/" at least

    // "https://host[:port]/path" without the query (which may hold keys):
    // what traces and error messages show.
    std::string Shown() const;
    // The Host header's value: the host (IPv6 in brackets), ":port" unless 443.
    std::string Authority() const;
};

// Takes "https://host[:port][/path][?query]" apart. nullopt, with the reason
// in *problem, for another scheme, user information ("user@"), a fragment,
// a bad port, spaces or control characters.
std::optional<HttpsUrl> ParseHttpsUrl(std::string_view text, std::string* problem);

struct HttpReply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header called name (any case), "" when there is none.
    std::string Header(std::string_view name) const;
};

struct HttpLimits {
    std::size_t maxHeaderBytes = 64 * 1024;  // status line, headers and chunk trailers
    std::size_t maxBodyBytes = 1024 * 1024;
};

// The exchange failed. The message is a clause to follow the endpoint's
// name ("did not answer within 30 s"); it never holds bytes of the reply.
class EHttpError : public EIdException {
public:
    enum class Kind { TimedOut, Closed, Malformed, TooLarge };
    EHttpError(Kind kind, const std::string& message) : EIdException(message), kind_(kind) {}
    const char* ClassName() const override { return "EHttpError"; }
    Kind GetKind() const { return kind_; }

private:
    Kind kind_;
};

// A POST of a form-encoded body that asks for JSON: request line, Host,
// Accept, Content-Type, Content-Length, Connection: close, the extra
// headers (Authorization), then the body.
std::string FormatFormPost(const HttpsUrl& url, const std::vector<std::pair<std::string, std::string>>& extraHeaders,
                           std::string_view body);

// Sends request and reads the reply (skipping 1xx interim replies), all
// within timeoutMs (> 0) from the call. Throws EHttpError; socket errors of
// the channel (EIdSocketError, EIdWriteTimeout) pass through.
HttpReply HttpExchange(Channel& channel, std::string_view request, int timeoutMs, const HttpLimits& limits = {});
