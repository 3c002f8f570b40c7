/*
 * Decides whether a certificate's names cover the host the user typed. Matches first tries the
 * host as an IP literal: AddressBytes turns the host and each IP entry into 4 or 16 raw bytes, so
 * two spellings of one address compare equal, and an IP host is never compared with DNS names. Any
 * other host is lower-cased and stripped of a trailing dot once. Each DNS pattern gets the same
 * treatment inside DnsMatches. The common name is consulted only when the DNS list is empty.
 */
#include "platform/windows/CertNames.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/ByteString.h"

namespace certnames {
namespace {

// The address bytes of an IP literal (4 or 16), or empty.
std::string AddressBytes(const std::string& text) {
    unsigned char v4[4];
    unsigned char v6[16];
    if (::inet_pton(AF_INET, text.c_str(), v4) == 1) return std::string(reinterpret_cast<char*>(v4), 4);
    if (::inet_pton(AF_INET6, text.c_str(), v6) == 1) return std::string(reinterpret_cast<char*>(v6), 16);
    return {};
}

std::string Canonical(std::string name) {
    name = bytes::LowerCase(name);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool DnsMatches(const std::string& pattern, const std::string& host) {
    const std::string p = Canonical(pattern);
    if (p.empty()) return false;
    if (p.rfind("*.", 0) == 0) {
        // "*.example.com" covers exactly one label in front of example.com.
        const std::string rest = p.substr(1);
        if (rest.find('.', 1) == std::string::npos) return false;  // never "*.com"
        if (host.size() <= rest.size()) return false;
        if (host.compare(host.size() - rest.size(), rest.size(), rest) != 0) return false;
        const std::string label = host.substr(0, host.size() - rest.size());
        return !label.empty() && label.find('.') == std::string::npos;
    }
    return p == host;
}

}  // namespace

bool IsIPLiteral(const std::string& host) { return !AddressBytes(host).empty(); }

bool Matches(const std::string& host, const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipNames,
             const std::string& commonName) {
    const std::string ip = AddressBytes(host);
    if (!ip.empty()) {
        for (const std::string& n : ipNames)
            if (AddressBytes(n) == ip) return true;
        return false;
    }
    const std::string h = Canonical(host);
    if (h.empty()) return false;
    for (const std::string& n : dnsNames)
        if (DnsMatches(n, h)) return true;
    return dnsNames.empty() && !commonName.empty() && DnsMatches(commonName, h);
}

}  // namespace certnames
