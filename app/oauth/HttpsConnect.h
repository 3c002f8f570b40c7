#pragma once
// How the engine reaches an HTTPS endpoint: a function that opens a TLS
// connection to host:port, so that the caller decides the road (direct, or
// through the run's proxy) and the trust (the run's CA file, pin or the
// system store).
#include <functional>
#include <memory>
#include <string>

#include "platform/Channel.h"
#include "platform/ProxyStep.h"
#include "platform/TlsChannel.h"

// Opens a TLS session with host:port (the certificate checked for host)
// within timeoutMs. Throws EIdSocketError, EIdConnectTimeout or
// EIdTLSHandshakeError.
using OpenTlsChannel = std::function<std::unique_ptr<Channel>(const std::string& host, int port, int timeoutMs)>;

// A direct TCP connection (ConnectTcp) and the program's own TLS
// (StartTlsClient) with `trust`'s trust choice (TlsTrust); its
// serverName and timeoutMs are set per connection.
OpenTlsChannel DirectTlsOpener(TlsOptions trust);

// The same through the run's /PROXY (ProxySettings with its secret; not
// given: direct): TLS runs end to end with the endpoint through the tunnel.
OpenTlsChannel ProxiedTlsOpener(TlsOptions trust, ProxySettings proxy);
