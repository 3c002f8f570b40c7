/*
 * Carries out one request and its reply over a Channel. HttpExchange sends the prepared bytes,
 * then hands a ReplyReader to the parsing steps. These read the status line and headers line by
 * line, dropping interim 1xx replies. The body is then framed by chunks, by Content-Length or by
 * the end of the connection, in that order of precedence. The reader owns the receive buffer and
 * the one deadline every receive waits against. It counts the bytes of every line it returns, so
 * the status line, headers and chunk lines share one limit. ParseHttpsUrl and FormatFormPost
 * prepare the target and the request text beforehand.
 */
#include "app/oauth/HttpClient.h"

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Folds only A-Z, so bytes outside ASCII must match exactly.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Strips spaces and tabs only; other whitespace is kept.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the string's terminating NUL when c is '\0', hence the extra test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

[[noreturn]] void Malformed(const std::string& what) { throw EHttpError(EHttpError::Kind::Malformed, what); }

// The reply as it arrives: lines and byte counts, every wait bounded by
// the exchange's deadline.
class ReplyReader {
public:
    ReplyReader(Channel& channel, Clock::time_point deadline, int timeoutMs, const HttpLimits& limits)
        : channel_(channel), deadline_(deadline), timeoutMs_(timeoutMs), limits_(limits) {}

    // One line without its end (LF, or CR LF), counted against the header
    // limit.
    std::string Line() {
        for (;;) {
            // Searches from start_, so bytes already returned are not scanned again. A bare LF
            // ends a line too, and a CR is dropped only directly before the LF.
            const std::size_t lf = buffer_.find('\n', start_);
            if (lf != std::string::npos) {
                std::size_t end = lf;
                if (end > start_ && buffer_[end - 1] == '\r') --end;
                std::string line = buffer_.substr(start_, end - start_);
                // The count includes each line's end, so many short lines are refused once their
                // total passes maxHeaderBytes.
                headerBytes_ += lf + 1 - start_;
                start_ = lf + 1;
                if (headerBytes_ > limits_.maxHeaderBytes) TooLargeHeaders();
                return line;
            }
            // With no line end yet, the pending bytes count too. A single endless line is
            // therefore refused once it passes the limit, rather than growing the buffer without
            // bound.
            if (headerBytes_ + (buffer_.size() - start_) > limits_.maxHeaderBytes) TooLargeHeaders();
            if (!Fill()) Closed();
        }
    }

    // Exactly n bytes appended to out.
    void Bytes(std::size_t n, std::string& out) {
        while (n > 0) {
            // Refills only when the buffer is used up. A close before n bytes arrive throws
            // Closed, so callers never get a short body.
            if (start_ == buffer_.size() && !Fill()) Closed();
            const std::size_t take = std::min(n, buffer_.size() - start_);
            out.append(buffer_, start_, take);
            start_ += take;
            n -= take;
        }
    }

    // Everything up to the end of the connection, appended to out.
    void Rest(std::string& out) {
        for (;;) {
            // The check runs after appending, so the body may pass maxBodyBytes by up to one
            // receive before TooLarge is thrown. A close is the normal end here.
            out.append(buffer_, start_, std::string::npos);
            start_ = buffer_.size();
            if (out.size() > limits_.maxBodyBytes) TooLargeBody();
            if (!Fill()) return;
        }
    }

    [[noreturn]] void TooLargeBody() const {
        throw EHttpError(EHttpError::Kind::TooLarge,
                         "sent a reply body larger than " + std::to_string(limits_.maxBodyBytes / 1024) + " KiB");
    }

private:
    [[noreturn]] void TooLargeHeaders() const {
        throw EHttpError(EHttpError::Kind::TooLarge,
                         "sent reply headers larger than " + std::to_string(limits_.maxHeaderBytes / 1024) + " KiB");
    }
    [[noreturn]] static void Closed() {
        throw EHttpError(EHttpError::Kind::Closed, "closed the connection before its reply was complete");
    }

    // Receives more; false when the peer closed.
    bool Fill() {
        // Empties the buffer only once every byte is consumed, so a partial line stays in place
        // and start_ stays a valid offset.
        if (start_ > 0 && start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }
        // Each receive gets only what is left of the single deadline, so many slow pieces cannot
        // stretch the exchange past timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) TimedOut();
        char chunk[16384];
        const long long n = channel_.Receive(chunk, sizeof chunk, static_cast<int>(left));
        if (n == Channel::kTimedOut) TimedOut();
        if (n == 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    [[noreturn]] void TimedOut() const {
        // Rounds up to whole seconds, so 1500 ms is reported as 2 s.
        throw EHttpError(EHttpError::Kind::TimedOut,
                         "did not answer within " + std::to_string((timeoutMs_ + 999) / 1000) + " s");
    }

    Channel& channel_;
    Clock::time_point deadline_;
    int timeoutMs_;
    // Refers to the caller's limits, which must outlive the reader.
    const HttpLimits& limits_;
    std::string buffer_;
    // Offset of the first byte in buffer_ not yet consumed.
    std::size_t start_ = 0;
    // Total bytes returned by Line, line ends included, checked against maxHeaderBytes.
    std::size_t headerBytes_ = 0;
};

// "HTTP/1.1 200 OK" -> status and reason.
void ParseStatusLine(const std::string& line, HttpReply& reply) {
    // HTTP-version SP 3DIGIT SP [reason]; some servers leave out the last SP.
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        Malformed("sent a reply that is not HTTP/1.x");
    int status = 0;
    // Reads the three digits at offsets 9 to 11: "HTTP/1.1 200 OK" gives 2, then 20, then 200.
    for (int i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') Malformed("sent a reply with a malformed status line");
        status = status * 10 + (line[i] - '0');
    }
    // A 13th character must be the space before the reason. "HTTP/1.1 204", exactly 12 characters,
    // is accepted with an empty reason.
    if (status < 100 || (line.size() > 12 && line[12] != ' ')) Malformed("sent a reply with a malformed status line");
    reply.status = status;
    reply.reason = line.size() > 13 ? line.substr(13) : std::string();
}

void ReadHeaders(ReplyReader& reader, std::vector<std::pair<std::string, std::string>>& headers) {
    for (;;) {
        std::string line = reader.Line();
        if (line.empty()) return;
        if (line[0] == ' ' || line[0] == '\t') {
            // An obsolete folded line continues the previous value (RFC 9112 5.2).
            if (headers.empty()) Malformed("sent a reply with a malformed header");
            headers.back().second += ' ';
            headers.back().second += Trim(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line without a colon, or with nothing before it, is refused. So is a name holding a
        // space or any other non-token character.
        if (colon == std::string::npos || colon == 0) Malformed("sent a reply with a malformed header");
        for (std::size_t i = 0; i < colon; ++i) {
            if (!IsTokenChar(line[i])) Malformed("sent a reply with a malformed header");
        }
        headers.emplace_back(line.substr(0, colon), std::string(Trim(std::string_view(line).substr(colon + 1))));
    }
}

// The Content-Length value; nullopt when absent. Several equal values count
// as one (RFC 9110 8.6); differing ones are an error.
std::optional<std::size_t> ContentLength(const HttpReply& reply) {
    std::optional<std::size_t> length;
    // Several headers may each list lengths separated by commas, and every item must agree.
    for (const auto& [name, value] : reply.headers) {
        if (!IEquals(name, "Content-Length")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = Trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // Capping items at 15 digits keeps the running value below 10^15.
            if (item.empty() || item.size() > 15) Malformed("sent a reply with a malformed Content-Length");
            std::size_t n = 0;
            for (const char c : item) {
                if (c < '0' || c > '9') Malformed("sent a reply with a malformed Content-Length");
                n = n * 10 + static_cast<std::size_t>(c - '0');
            }
            // "5, 5" gives 5, while "5, 6" is refused.
            if (length && *length != n) Malformed("sent a reply with conflicting Content-Length headers");
            length = n;
        }
    }
    return length;
}

// True when the last transfer coding is chunked; nullopt without
// Transfer-Encoding.
std::optional<bool> Chunked(const HttpReply& reply) {
    std::optional<bool> chunked;
    // Only the last coding counts, and a later header overrides an earlier one. "gzip, chunked"
    // gives true; "chunked, gzip" gives false.
    for (const auto& [name, value] : reply.headers) {
        if (!IEquals(name, "Transfer-Encoding")) continue;
        std::string_view last = value;
        const std::size_t comma = last.rfind(',');
        if (comma != std::string_view::npos) last = last.substr(comma + 1);
        chunked = IEquals(Trim(last), "chunked");
    }
    return chunked;
}

void ReadChunked(ReplyReader& reader, std::string& body, const HttpLimits& limits) {
    for (;;) {
        const std::string line = reader.Line();
        // Chunk extensions after ";" are ignored; only the hex size before them is read.
        std::string_view size = line;
        const std::size_t semicolon = size.find(';');
        size = Trim(size.substr(0, semicolon));
        // At most 8 hex digits, so n is at most 0xFFFFFFFF.
        if (size.empty() || size.size() > 8) Malformed("sent a reply with a malformed chunk size");
        std::size_t n = 0;
        for (const char c : size) {
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) Malformed("sent a reply with a malformed chunk size");
            n = n * 16 + static_cast<std::size_t>(v);
        }
        if (n == 0) break;
        // Checked before any of the chunk is read. With 1 MiB allowed and 900 KiB already in body,
        // a 200 KiB chunk is refused.
        if (body.size() + n > limits.maxBodyBytes) reader.TooLargeBody();
        reader.Bytes(n, body);
        // The data must be followed directly by its line end; any extra byte there leaves a
        // non-empty line.
        if (!reader.Line().empty()) Malformed("sent a chunk longer than its size");
    }
    // Trailer fields up to the empty line; none of them matters here.
    while (!reader.Line().empty()) {
    }
}

}  // namespace

std::string HttpsUrl::Shown() const {
    // "/token?key=x" is shown as "/token".
    std::string path = target.substr(0, target.find('?'));
    return "https://" + Authority() + path;
}

std::string HttpsUrl::Authority() const {
    std::string out;
    // A colon in the host marks an IPv6 literal, which ParseHttpsUrl stores without brackets, so
    // they are put back.
    if (host.find(':') != std::string::npos) {
        out += '[';
        out += host;
        out += ']';
    } else {
        out = host;
    }
    // Port 443 is implied by https and left out; port 8443 gives "host:8443".
    if (port != 443) {
        out += ':';
        out += std::to_string(port);
    }
    return out;
}

std::optional<HttpsUrl> ParseHttpsUrl(std::string_view text, std::string* problem) {
    auto fail = [&](const char* why) -> std::optional<HttpsUrl> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    for (const char c : text) {
        // Rejects every byte up to space, and DEL. Bytes of 0x80 and above pass.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return fail("it holds spaces or control characters");
    }
    constexpr std::string_view kScheme = "https://";
    if (text.size() < kScheme.size() || !IEquals(text.substr(0, kScheme.size()), kScheme))
        return fail("it is not an https:// address");
    text.remove_prefix(kScheme.size());
    if (text.find('#') != std::string_view::npos) return fail("it holds a fragment (#)");
    const std::size_t slash = text.find_first_of("/?");
    std::string_view authority = text.substr(0, slash);
    HttpsUrl url;
    // "/" for no path; a query alone gets the path "/" before it.
    if (slash == std::string_view::npos || text[slash] == '?') url.target.push_back('/');
    if (slash != std::string_view::npos) url.target.append(text.substr(slash));
    // Checked only within the authority, so an "@" in the path or query is allowed.
    if (authority.find('@') != std::string_view::npos) return fail("it holds a user name or password (@)");
    std::string_view portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("its IPv6 address lacks the closing ]");
        // For "[::1]:8443" the host is "::1" and the port text is "8443". "[]" leaves an empty
        // host, refused below.
        url.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return fail("it has characters after the IPv6 address");
            portText = after.substr(1);
            if (portText.empty()) return fail("its port is empty");
        }
    } else {
        // Splits at the first colon. Any further colons stay in the port text and fail the digit
        // check.
        const std::size_t colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) return fail("its port is empty");
        }
    }
    if (url.host.empty()) return fail("it names no host");
    if (!portText.empty()) {
        int port = 0;
        for (const char c : portText) {
            // Stops once the value passes 65535, so a long digit string cannot overflow the int.
            // "0" and "65536" fail the range test below.
            if (c < '0' || c > '9' || port > 65535) return fail("its port is not a number from 1 to 65535");
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return fail("its port is not a number from 1 to 65535");
        url.port = port;
    }
    return url;
}

std::string HttpReply::Header(std::string_view name) const {
    // Returns "" both for a missing header and for one with an empty value.
    for (const auto& [n, v] : headers) {
        if (IEquals(n, name)) return v;
    }
    return {};
}

std::string FormatFormPost(const HttpsUrl& url, const std::vector<std::pair<std::string, std::string>>& extraHeaders,
                           std::string_view body) {
    std::string request = "POST " + url.target + " HTTP/1.1\r\n";
    request += "Host: " + url.Authority() + "\r\n";
    request += "User-Agent: korvex/1.0\r\n";
    request += "Accept: application/json\r\n";
    request += "Content-Type: application/x-www-form-urlencoded\r\n";
    // The body is sent unchanged after the blank line, so its byte count is the length.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : extraHeaders) request += name + ": " + value + "\r\n";
    // Connection: close keeps one request per connection and lets the reply end with the
    // connection.
    request += "Connection: close\r\n\r\n";
    request += body;
    return request;
}

HttpReply HttpExchange(Channel& channel, std::string_view request, int timeoutMs, const HttpLimits& limits) {
    // The deadline is fixed before the send, so the reply must be complete within timeoutMs of the
    // call, however long sending took.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const ConstBytes piece{request.data(), request.size()};
    channel.Send(&piece, 1, timeoutMs);

    ReplyReader reader(channel, deadline, timeoutMs, limits);
    HttpReply reply;
    for (;;) {
        // Reset for each status line, so headers of a dropped 1xx reply never mix with the final
        // reply's.
        reply = HttpReply{};
        ParseStatusLine(reader.Line(), reply);
        ReadHeaders(reader, reply.headers);
        // Interim replies (100 Continue, 103 Early Hints) precede the real one.
        if (reply.status >= 200) break;
        // 101 would hand the connection to another protocol, which this client cannot follow.
        // Other 1xx replies are read past.
        if (reply.status == 101) Malformed("switched protocols instead of answering");
    }
    // 204 and 304 carry no body whatever their headers say, so reading stops after the headers.
    if (reply.status == 204 || reply.status == 304) return reply;
    const std::optional<bool> chunked = Chunked(reply);
    // Chunked framing takes precedence over Content-Length when both are present.
    if (chunked.value_or(false)) {
        ReadChunked(reader, reply.body, limits);
    } else if (chunked.has_value()) {
        // Another transfer coding: the body runs to the end of the connection.
        reader.Rest(reply.body);
    } else if (const std::optional<std::size_t> length = ContentLength(reply)) {
        // A declared length over the limit is refused before any body byte is read.
        if (*length > limits.maxBodyBytes) reader.TooLargeBody();
        reader.Bytes(*length, reply.body);
    } else {
        reader.Rest(reply.body);
    }
    return reply;
}
