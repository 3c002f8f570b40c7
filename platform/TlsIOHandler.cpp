/*
 * Records the destination host when routing. When wrapping, it refuses unread bytes, fills empty
 * options from the host and context, and starts the TLS session.
 */
#include "platform/TlsIOHandler.h"

#include "platform/TlsPolicy.h"

void TlsStep::Route(ConnectRequest& hop) {
    host_ = UnbracketedHost(hop.host);
    // Cleared on every route, so Encrypted reports only a handshake since the last connect.
    encrypted_ = false;
}

std::unique_ptr<Channel> TlsStep::Wrap(std::unique_ptr<Channel> inner, const StepContext& context) {
    if (context.unread > 0) {
        inner->Close();
        throw TlsHandshakeError(TlsFailure::EarlyData, {});
    }
    TlsOptions options = options_;
    if (options.serverName.empty()) options.serverName = host_;
    if (options.timeoutMs <= 0) options.timeoutMs = context.timeoutMs;
    info_ = TlsInfo{};
    std::unique_ptr<Channel> session = StartTlsClient(std::move(inner), options, info_);
    encrypted_ = true;
    return session;
}
