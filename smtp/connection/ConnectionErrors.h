#pragma once
// Errors of the client connection and of its TLS settings.
#include <optional>
#include <string>

#include "platform/EIdException.h"
#include "platform/TlsChannel.h"

// "Not connected.": a command or a reply read without a transport.
KORVEX_DECLARE_EXCEPTION(EIdNotConnected, EIdException);
// "Already connected.": OpenConnection on an open connection.
KORVEX_DECLARE_EXCEPTION(EIdAlreadyConnected, EIdException);
// OpenConnection with an empty Host.
KORVEX_DECLARE_EXCEPTION(EIdHostRequired, EIdException);
// OpenConnection with Port 0.
KORVEX_DECLARE_EXCEPTION(EIdPortRequired, EIdException);
// A command line holding CR or LF. It is refused before anything is sent:
// a line break inside it would let outside text start a command of its own.
KORVEX_DECLARE_EXCEPTION(EIdInvalidCommand, EIdException);
// A reply with more lines or bytes than any real server sends (see
// TIdTCPConnection::kMaxReplyLines / kMaxReplyBytes): a server that never
// ends its reply must not fill the client's memory.
KORVEX_DECLARE_EXCEPTION(EIdReplyTooLarge, EIdException);

KORVEX_DECLARE_EXCEPTION(EIdTLSClientException, EIdException);
// "SSL IOHandler is required for this setting"
KORVEX_DECLARE_EXCEPTION(EIdTLSClientSSLIOHandlerRequred, EIdTLSClientException);
// "This value can not be set while the client is connected."
KORVEX_DECLARE_EXCEPTION(EIdTLSClientCanNotSetWhileConnected, EIdTLSClientException);
// "SSL is not available on this server." / "Start SSL negotiation command failed."
// Refusal() is the server's reply when it refused the command ("454 4.7.0
// TLS not available due to temporary reason"); empty when the server does
// not offer it.
class EIdTLSClientTLSNotAvailable : public EIdTLSClientException {
public:
    explicit EIdTLSClientTLSNotAvailable(const std::string& message = std::string(), std::string refusal = {})
        : EIdTLSClientException(message), refusal_(std::move(refusal)) {}
    const char* ClassName() const override { return "EIdTLSClientTLSNotAvailable"; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::string refusal_;
};
// The TLS handshake failed. The message is the transport's reason when it
// gave one (EIdTLSHandshakeError), else "SSL is not available on this
// server."; Kind and Certificate carry the transport's facts, when known.
class EIdTLSClientTLSHandShakeFailed : public EIdTLSClientException {
public:
    explicit EIdTLSClientTLSHandShakeFailed(const std::string& message = std::string(),
                                            std::optional<TlsFailure> kind = std::nullopt, TlsInfo certificate = {})
        : EIdTLSClientException(message), kind_(kind), certificate_(std::move(certificate)) {}
    const char* ClassName() const override { return "EIdTLSClientTLSHandShakeFailed"; }
    std::optional<TlsFailure> Kind() const { return kind_; }
    const TlsInfo& Certificate() const { return certificate_; }

private:
    std::optional<TlsFailure> kind_;
    TlsInfo certificate_;
};
