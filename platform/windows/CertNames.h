#pragma once
// Whether a server certificate's names cover the name the user typed
// (RFC 6125): DNS names with a wildcard only as the whole left-most label,
// IP addresses compared as addresses, the common name only when the
// certificate lists no DNS name.
#include <string>
#include <vector>

namespace certnames {

// dnsNames: the subjectAltName DNS entries; ipNames: the subjectAltName IP
// entries in text form ("127.0.0.1", "::1"); commonName: the subject's CN.
bool Matches(const std::string& host, const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipNames,
             const std::string& commonName);

// True when host is an IPv4 or IPv6 address literal.
bool IsIPLiteral(const std::string& host);

}  // namespace certnames
