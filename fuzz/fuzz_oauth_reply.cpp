// What a token endpoint (or anything in front of it) sends back: the HTTP
// reply as the client reads it, handed over in pieces of any size, then its
// body read as a token, device authorization and error reply, and the
// query a browser brings back. Only EHttpError may come out; what parses
// holds no byte a token may not have and stays within the size bounds.
#include <algorithm>
#include <string>

#include "app/oauth/FormEncoding.h"
#include "app/oauth/HttpClient.h"
#include "app/oauth/OAuthReplies.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Hands the reply out in pieces of a chosen size, then the end.
class ReplyChannel : public Channel {
public:
    ReplyChannel(std::string reply, std::size_t piece) : reply_(std::move(reply)), piece_(piece) {}
    void Send(const ConstBytes*, std::size_t, int) override {}
    long long Receive(char* buffer, std::size_t capacity, int) override {
        const std::size_t n = std::min({capacity, piece_, reply_.size() - at_});
        std::copy_n(reply_.data() + at_, n, buffer);
        at_ += n;
        return static_cast<long long>(n);
    }
    void Close() override {}

private:
    std::string reply_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

void CheckToken(const std::string& token, const char* what) {
    fuzz::Check(token.size() <= kMaxTokenBytes, what, token);
    for (const char c : token) fuzz::Check(c > 0x20 && c < 0x7f, what, token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::size_t piece = 1 + input.Byte() % 64;
    const std::string reply = input.Rest();

    HttpLimits limits;
    limits.maxHeaderBytes = 4096;
    limits.maxBodyBytes = 16384;
    std::string body = reply;
    ReplyChannel channel(reply, piece);
    try {
        const HttpReply parsed = HttpExchange(channel, "", 1000, limits);
        fuzz::Check(parsed.status >= 200 && parsed.status <= 999, "status out of range");
        fuzz::Check(parsed.body.size() <= limits.maxBodyBytes, "body beyond the limit");
        body = parsed.body;
    } catch (const EHttpError&) {
    }
    try {
        const TokenReply token = ParseTokenReply(body);
        fuzz::Check(!token.accessToken.empty(), "empty access token");
        CheckToken(token.accessToken, "access token with a forbidden byte");
        CheckToken(token.refreshToken, "refresh token with a forbidden byte");
        fuzz::Check(!token.expiresIn || *token.expiresIn >= 0, "negative lifetime");
    } catch (const EHttpError&) {
    }
    try {
        const DeviceAuthorizationReply device = ParseDeviceAuthorizationReply(body);
        CheckToken(device.deviceCode, "device code with a forbidden byte");
        CheckToken(device.userCode, "user code with a forbidden byte");
        fuzz::Check(device.verificationUri.rfind("http", 0) == 0, "verification address not http(s)");
        fuzz::Check(device.interval >= 0 && device.expiresIn >= 0, "negative interval or lifetime");
    } catch (const EHttpError&) {
    }
    (void)ParseErrorReply(body);
    if (const auto fields = form::DecodeFields(body)) {
        // What decodes encodes back to text that decodes the same.
        const auto again = form::DecodeFields(form::EncodeFields(*fields));
        fuzz::Check(again && *again == *fields, "form fields do not survive encoding", body);
    }
    return 0;
}
