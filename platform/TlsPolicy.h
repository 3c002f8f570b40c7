#pragma once
// The TLS policy every engine shares: which options make sense, how a pin
// is written, and the one wording of each failure.
#include <optional>
#include <string>
#include <string_view>

#include "platform/TlsChannel.h"

// "AB:cd:..." or "abcd..." (64 hex digits, colons anywhere) as 64
// lower-case hex digits; nullopt for anything else.
std::optional<std::string> NormalizeTlsPin(std::string_view text);
// 64 hex digits as "AB:CD:..." (the form certificates are shown in).
std::string TlsFingerprintColons(std::string_view hex);

// The options as engines take them: the pin normalised, the server name
// without a trailing dot or the brackets of an IPv6 literal. Throws
// EIdTLSHandshakeError (BadOptions) for a malformed pin, an empty CA file
// name, or no server name while the chain and name are to be checked.
TlsOptions SettleTlsOptions(const TlsOptions& options);

// The one wording of a failure, without a final period ("the certificate
// expired on 2025-01-02 03:04:05 UTC").
std::string TlsFailureText(TlsFailure kind, const TlsFailureFacts& facts);
// The exception for a failure: its wording and the certificate's facts.
EIdTLSHandshakeError TlsHandshakeError(TlsFailure kind, const TlsFailureFacts& facts);
