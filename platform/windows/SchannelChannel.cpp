// TLS client sessions through Schannel. The handshake runs with manual
// certificate validation: the chain is built by CryptoAPI (the Windows
// store, or the anchors of a CA file), the name is checked here against
// the name the user typed, and a pin replaces both.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS, for TLS 1.3
#include "platform/TlsChannel.h"

// Order matters: winsock2.h before windows.h, windows.h before the rest.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ByteString.h"
#include "platform/TransportErrors.h"
#include "platform/windows/CertNames.h"
#include "platform/windows/WinText.h"

namespace {

constexpr std::size_t kReadChunk = 16 * 1024 + 512;

// Every handshake failure passes through here with its kind and whatever is known of the
// certificate so far, so the caller can report both.
[[noreturn]] void Fail(TlsFailure kind, const std::string& message, TlsInfo info = {}) {
    throw EIdTLSHandshakeError(kind, message, std::move(info));
}

// A pin in lower case without colons; empty when it is not 64 hex digits.
std::string NormalizedPin(const std::string& pin) {
    // Colons may stand anywhere and are dropped. The upper-case, colon-separated form that
    // Describe puts in info.sha256 normalises to the 64 lower-case digits that Verify compares
    // with facts.sha256Hex.
    std::string out;
    for (char c : pin) {
        if (c == ':') continue;
        const char l = bytes::LowCase(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return {};
        out += l;
    }
    return out.size() == 64 ? out : std::string();
}

// Two digits per byte, high nibble first. The bytes 0x3A 0x0F give 3a0f, or 3A:0F with upper case
// and colons.
std::string Hex(const BYTE* data, DWORD size, bool colons, bool upper) {
    static const char lower[] = "0123456789abcdef";
    static const char upperDigits[] = "0123456789ABCDEF";
    const char* d = upper ? upperDigits : lower;
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        if (colons && i) out += ':';
        out += d[data[i] >> 4];
        out += d[data[i] & 15];
    }
    return out;
}

std::string NameText(PCERT_NAME_BLOB name) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_COMMA_FLAG;
    // The first call asks for the length including the terminator. A length of 1 is the terminator
    // alone, so it means an empty name. The terminator is cut off after the second call.
    DWORD n = ::CertNameToStrW(X509_ASN_ENCODING, name, type, nullptr, 0);
    if (n <= 1) return {};
    std::wstring text(n, L'\0');
    ::CertNameToStrW(X509_ASN_ENCODING, name, type, text.data(), n);
    text.resize(n - 1);
    return wintext::Narrow(text);
}

std::string FileTimeText(const FILETIME& ft) {
    SYSTEMTIME st;
    // FILETIME is converted without a zone change, hence the UTC suffix. A failed conversion gives
    // empty text.
    if (!::FileTimeToSystemTime(&ft, &st)) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return buf;
}

// What the checks need, kept apart from TlsInfo, which holds what the caller is shown.
struct CertFacts {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::string commonName;
    std::string sha256Hex;  // lower case, no colons
};

// Fills info for display and returns the facts for checking, in one pass over the certificate.
// This covers subject, issuer and expiry text, the SHA-256 of the encoded certificate in two
// forms, the common name, and the subjectAltName DNS and IP entries. IP entries are turned into
// text with inet_ntop so that certnames can parse them back. Entries of other kinds or lengths are
// skipped.
CertFacts Describe(PCCERT_CONTEXT cert, TlsInfo& info) {
    CertFacts facts;
    info.subject = NameText(&cert->pCertInfo->Subject);
    info.issuer = NameText(&cert->pCertInfo->Issuer);
    info.notAfter = FileTimeText(cert->pCertInfo->NotAfter);
    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    if (::CryptHashCertificate2(L"SHA256", 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded, hash, &hashSize)) {
        info.sha256 = Hex(hash, hashSize, true, true);
        facts.sha256Hex = Hex(hash, hashSize, false, false);
    }
    wchar_t cn[256] = {};
    // The CN is read into 256 wide characters. A return of 1 is only the terminator, so the
    // certificate has no CN.
    if (::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), cn, 256) > 1)
        facts.commonName = wintext::Narrow(cn);
    PCERT_EXTENSION ext =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* alt = nullptr;
    DWORD altSize = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the call allocate the decoded structure, which is released
    // with LocalFree below.
    if (ext && ::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                     CRYPT_DECODE_ALLOC_FLAG, nullptr, &alt, &altSize)) {
        for (DWORD i = 0; i < alt->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& e = alt->rgAltEntry[i];
            if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                facts.dns.push_back(wintext::Narrow(e.pwszDNSName));
                info.names.push_back(facts.dns.back());
            } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                char text[64] = {};
                const int family = e.IPAddress.cbData == 4 ? AF_INET : e.IPAddress.cbData == 16 ? AF_INET6 : 0;
                if (family && ::inet_ntop(family, e.IPAddress.pbData, text, sizeof text)) {
                    facts.ips.push_back(text);
                    info.names.push_back(text);
                }
            }
        }
        ::LocalFree(alt);
    }
    return facts;
}

// The certificates of a PEM file, in a memory store.
HCERTSTORE LoadCaFile(const std::string& path) {
    std::ifstream in(wintext::Widen(path).c_str(), std::ios::binary);
    if (!in) Fail(TlsFailure::BadOptions, "Cannot read the CA file \"" + path + "\".");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    // Takes each BEGIN…END block in turn and resumes the search after its end. An unterminated
    // last block ends the scan. A block that fails to decode or to be added is skipped.
    for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
        std::size_t end = text.find(kEnd, at);
        if (end == std::string::npos) break;
        end += kEnd.size();
        const std::string block = text.substr(at, end - at);
        DWORD size = 0;
        // The first call gets the DER size; the second decodes into a buffer of that size.
        if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                   &size, nullptr, nullptr)) {
            std::string der(size, '\0');
            if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
                ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                   size, CERT_STORE_ADD_USE_EXISTING, nullptr))
                ++added;
        }
        at = end;
    }
    // A file with no usable certificate is an options error, raised before any byte is sent.
    if (added == 0) {
        ::CertCloseStore(store, 0);
        Fail(TlsFailure::BadOptions, "The CA file \"" + path + "\" holds no certificate.");
    }
    return store;
}

bool InStore(HCERTSTORE store, PCCERT_CONTEXT cert) {
    // CERT_FIND_EXISTING looks for the same certificate. The found context is a separate
    // reference, so it is freed here.
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (!found) return false;
    ::CertFreeCertificateContext(found);
    return true;
}

bool IsSelfSigned(PCCERT_CONTEXT cert) {
    // Compares names only: a subject equal to its issuer.
    return ::CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer) != 0;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string out;
    // Comma-separated list for the mismatch message; it reads "no name" when the certificate lists
    // none.
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "no name" : out;
}

// Checks the server certificate as the options ask; throws on failure.
// anchors: the CA file's certificates, or null for the Windows store.
void Verify(PCCERT_CONTEXT cert, const TlsOptions& options, HCERTSTORE anchors, TlsInfo& info) {
    const CertFacts facts = Describe(cert, info);
    if (options.insecure) return;
    if (!options.pinSha256.empty()) {
        if (NormalizedPin(options.pinSha256) != facts.sha256Hex)
            Fail(TlsFailure::PinMismatch,
                 "certificate SHA-256 " + facts.sha256Hex + " is not the pinned " + options.pinSha256 + ".", info);
        return;
    }

    // The collection gives chain building the certificates the server sent (the certificate's own
    // store) and those of the CA file, besides the system stores.
    HCERTSTORE extra = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    ::CertAddStoreToCollection(extra, cert->hCertStore, 0, 0);
    if (anchors) ::CertAddStoreToCollection(extra, anchors, 0, 0);

    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    LPSTR usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL keeps chain building to data already cached, without
    // fetching issuers or revocation lists over the network.
    const BOOL built = ::CertGetCertificateChain(nullptr, cert, nullptr, extra, &para,
                                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain);
    ::CertCloseStore(extra, 0);
    // With no usable chain, any partial result is freed and the failure carries the system's
    // reason.
    if (!built || !chain || chain->cChain == 0) {
        if (chain) ::CertFreeCertificateChain(chain);
        Fail(TlsFailure::Other, "cannot build the certificate chain: " + wintext::SystemReason(::GetLastError()), info);
    }
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    bool trusted;
    // With a CA file, the chain's own root status is ignored and only the membership of some
    // element in the file counts. With the Windows store, the chain must reach a trusted root and
    // be complete.
    if (anchors) {
        // A certificate of the CA file anywhere in the chain is the anchor,
        // so that an intermediate or the server's own certificate may be one.
        trusted = false;
        for (DWORD i = 0; i < simple->cElement && !trusted; ++i)
            trusted = InStore(anchors, simple->rgpElement[i]->pCertContext);
    } else {
        trusted = (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
    }
    // The flags are read into locals because the chain is freed before any of the Fail calls
    // below.
    const bool badSignature = (status & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED)) != 0;
    const bool timeInvalid = (status & CERT_TRUST_IS_NOT_TIME_VALID) != 0;
    ::CertFreeCertificateChain(chain);

    if (!trusted) {
        // An untrusted certificate whose subject equals its issuer is reported as self-signed; any
        // other is reported as an unknown issuer.
        if (IsSelfSigned(cert))
            Fail(TlsFailure::SelfSigned, "self-signed certificate (SHA-256 " + facts.sha256Hex + ").", info);
        Fail(TlsFailure::UnknownIssuer, "unable to get local issuer certificate (issuer " + info.issuer + ").", info);
    }
    if (badSignature) Fail(TlsFailure::Other, "certificate signature failure or revoked certificate.", info);
    // The name checked is the settled one from StartTlsClient, without a trailing dot or IPv6
    // brackets.
    if (!certnames::Matches(options.serverName, facts.dns, facts.ips, facts.commonName))
        Fail(TlsFailure::HostMismatch,
             "certificate is for " + NameList(info.names) + ", not " + options.serverName + " (hostname mismatch).",
             info);
    if (timeInvalid) Fail(TlsFailure::Expired, "certificate has expired (not after " + info.notAfter + ").", info);
}

// TLS over another Channel; Handshake must run once before Send or Receive. The inner channel
// carries the encrypted records. incoming_ holds bytes received but not yet decrypted, and plain_
// from plainAt_ holds decrypted bytes not yet handed out. After Close, inner_ is null and Send and
// Receive throw.
class SchannelChannel final : public Channel {
public:
    SchannelChannel(std::unique_ptr<Channel> inner, const TlsOptions& options)
        : inner_(std::move(inner)), options_(options) {}

    // The flags and the null check say which handles exist, so only those are released.
    ~SchannelChannel() override {
        if (anchors_) ::CertCloseStore(anchors_, 0);
        if (haveContext_) ::DeleteSecurityContext(&context_);
        if (haveCredentials_) ::FreeCredentialsHandle(&credentials_);
    }

    // Step sends every output token. More input is read when nothing is buffered or Schannel found
    // the buffered bytes incomplete, and the leftover bytes Step keeps in incoming_ feed the next
    // call. first marks the server's first bytes, which are checked for plain text. After success
    // the record sizes, version and cipher are read, and then the certificate is verified.
    void Handshake(TlsInfo& info) {
        // A bad CA file is reported before any byte goes to the server.
        if (!options_.caFile.empty() && !options_.insecure && options_.pinSha256.empty())
            anchors_ = LoadCaFile(options_.caFile);
        AcquireCredentials();
        const bool literal = certnames::IsIPLiteral(options_.serverName);
        // SNI carries DNS names only.
        target_ = literal ? std::wstring() : wintext::Widen(options_.serverName);

        // The first call has no input and produces the client's opening handshake message.
        SECURITY_STATUS status = Step(nullptr);
        bool first = true;
        while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
            if (incoming_.empty() || status == SEC_E_INCOMPLETE_MESSAGE) ReadForHandshake(first);
            first = false;
            status = Step(&incoming_);
        }
        if (status != SEC_E_OK) {
            // A failure after the server sent bytes that do not begin a TLS record is reported as
            // not TLS rather than as a handshake error.
            if (!incoming_.empty() && LooksLikePlainText(incoming_))
                Fail(TlsFailure::NotTls, "the server answered in plain text, not TLS.");
            Fail(TlsFailure::Other, "TLS handshake failed: " + wintext::SystemReason(status));
        }
        ::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);

        SecPkgContext_ConnectionInfo conn{};
        if (::QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &conn) == SEC_E_OK)
            info.version = VersionName(conn.dwProtocol);
        SecPkgContext_CipherInfo cipher{};
        cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
        if (::QueryContextAttributesW(&context_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK)
            info.cipher = wintext::Narrow(cipher.szCipherSuite);

        PCCERT_CONTEXT cert = nullptr;
        if (::QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
            Fail(TlsFailure::Other, "the server sent no certificate.", info);
        // The certificate context comes from Schannel and is freed on both the success path and
        // the failure path.
        try {
            Verify(cert, options_, anchors_, info);
        } catch (...) {
            ::CertFreeCertificateContext(cert);
            throw;
        }
        ::CertFreeCertificateContext(cert);
    }

    // Cuts each piece into chunks of at most cbMaximumMessage bytes, or 16384 when that is
    // unknown. 40000 bytes with a maximum of 16384 go as 16384, 16384 and 7232. Each chunk is laid
    // out as header, data and trailer in one buffer and encrypted in place. The lengths
    // EncryptMessage reports are summed, so the record sent may be shorter than the space
    // reserved.
    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override {
        if (!inner_) throw EIdClosedSocket("Socket is closed.");
        const std::size_t most = sizes_.cbMaximumMessage ? sizes_.cbMaximumMessage : 16384;
        std::string record;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = 0;
            while (at < pieces[i].size) {
                const std::size_t n = std::min(most, pieces[i].size - at);
                record.assign(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
                std::memcpy(record.data() + sizes_.cbHeader, pieces[i].data + at, n);
                SecBuffer buffers[4] = {
                    {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                    {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                    {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
                    {0, SECBUFFER_EMPTY, nullptr},
                };
                SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
                SECURITY_STATUS s = ::EncryptMessage(&context_, 0, &desc, 0);
                if (s != SEC_E_OK) throw EIdSocketError("TLS error: " + wintext::SystemReason(s));
                const ConstBytes out{record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer};
                inner_->Send(&out, 1, timeoutMs);
                at += n;
            }
        }
    }

    // Hands out buffered plaintext first, up to capacity. Next it returns 0 once the peer's
    // close_notify was decrypted. Next it tries to decrypt what is buffered, and only then reads
    // more from the inner channel. An end of stream from the inner channel returns 0 at once.
    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        if (!inner_) throw EIdClosedSocket("Socket is closed.");
        for (;;) {
            if (plainAt_ < plain_.size()) {
                const std::size_t n = std::min(capacity, plain_.size() - plainAt_);
                std::memcpy(buffer, plain_.data() + plainAt_, n);
                plainAt_ += n;
                return static_cast<long long>(n);
            }
            if (peerClosed_) return 0;
            // Decrypt returns false when no whole record is buffered, so the loop goes on to read
            // more.
            if (!incoming_.empty() && Decrypt()) continue;
            char chunk[kReadChunk];
            const long long got = inner_->Receive(chunk, sizeof chunk, timeoutMs);
            if (got == kTimedOut) return kTimedOut;
            if (got == 0) return 0;
            incoming_.append(chunk, static_cast<std::size_t>(got));
            Decrypt();
        }
    }

    // Only decrypted bytes count; buffered ciphertext is not reported.
    std::size_t Pending() const override { return plain_.size() - plainAt_; }

    void Close() override {
        if (!inner_) return;
        // Applying SCHANNEL_SHUTDOWN and then calling InitializeSecurityContextW once more
        // produces the close_notify alert. It is sent with a one-second limit, and a send error is
        // ignored because the connection is closed right after.
        if (haveContext_ && !peerClosed_) {
            // close_notify, best effort.
            DWORD type = SCHANNEL_SHUTDOWN;
            SecBuffer in{sizeof type, SECBUFFER_TOKEN, &type};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
            if (::ApplyControlToken(&context_, &inDesc) == SEC_E_OK) {
                SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
                SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
                ULONG attrs = 0;
                ::InitializeSecurityContextW(&credentials_, &context_, nullptr, kFlags, 0, 0, nullptr, 0, nullptr,
                                             &outDesc, &attrs, nullptr);
                if (out.pvBuffer) {
                    try {
                        const ConstBytes piece{static_cast<const char*>(out.pvBuffer), out.cbBuffer};
                        inner_->Send(&piece, 1, 1000);
                    } catch (const EIdException&) {
                    }
                    ::FreeContextBuffer(out.pvBuffer);
                }
            }
        }
        inner_->Close();
        inner_.reset();
    }

    int LocalPort() const override { return inner_ ? inner_->LocalPort() : 0; }

private:
    // ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output tokens, which are released with
    // FreeContextBuffer. ISC_REQ_MANUAL_CRED_VALIDATION leaves the certificate check to Verify.
    static constexpr ULONG kFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                    ISC_REQ_MANUAL_CRED_VALIDATION;

    void AcquireCredentials() {
        // TLS 1.2 and 1.3 through SCH_CREDENTIALS where the system knows it;
        // the older structure (TLS 1.2 at most) elsewhere.
        TLS_PARAMETERS params{};
        // Disables every protocol bit except the TLS 1.2 and TLS 1.3 client bits.
        params.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
        SCH_CREDENTIALS modern{};
        modern.dwVersion = SCH_CREDENTIALS_VERSION;
        modern.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        modern.cTlsParameters = 1;
        modern.pTlsParameters = &params;
        TimeStamp expiry;
        SECURITY_STATUS s =
            ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                        &modern, nullptr, nullptr, &credentials_, &expiry);
        // When the newer structure is refused, the older SCHANNEL_CRED is tried with TLS 1.2
        // alone.
        if (s != SEC_E_OK) {
            SCHANNEL_CRED legacy{};
            legacy.dwVersion = SCHANNEL_CRED_VERSION;
            legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
            legacy.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
            s = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                            &legacy, nullptr, nullptr, &credentials_, &expiry);
        }
        if (s != SEC_E_OK) Fail(TlsFailure::Other, "Schannel refused the credentials: " + wintext::SystemReason(s));
        haveCredentials_ = true;
    }

    // One call of the handshake; input is what the server sent (null on the
    // first call). Output tokens go to the server; unused input stays.
    SECURITY_STATUS Step(std::string* input) {
        SecBuffer in[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        if (input) {
            in[0].cbBuffer = static_cast<unsigned long>(input->size());
            in[0].pvBuffer = input->data();
        }
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
        ULONG attrs = 0;
        wchar_t* target = target_.empty() ? nullptr : target_.data();
        // The first call passes no context and receives the new one into context_; later calls
        // continue it. target_ is null for IP literals, so no server name is sent for them.
        SECURITY_STATUS s = ::InitializeSecurityContextW(&credentials_, haveContext_ ? &context_ : nullptr, target,
                                                         kFlags, 0, 0, input ? &inDesc : nullptr, 0,
                                                         haveContext_ ? nullptr : &context_, &outDesc, &attrs, nullptr);
        // Once the context exists, later steps continue it and the destructor deletes it.
        if (!haveContext_ && (s == SEC_I_CONTINUE_NEEDED || s == SEC_E_OK)) haveContext_ = true;
        if (out[0].pvBuffer) {
            // Tokens are sent on success and on continuation. On failure they are sent only when
            // Schannel built an alert (extended error), so the server learns why the handshake
            // stopped.
            if (out[0].cbBuffer > 0 &&
                (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED || (FAILED(s) && (attrs & ISC_RET_EXTENDED_ERROR)))) {
                const ConstBytes piece{static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer};
                try {
                    inner_->Send(&piece, 1, options_.timeoutMs);
                } catch (...) {
                    ::FreeContextBuffer(out[0].pvBuffer);
                    throw;
                }
            }
            ::FreeContextBuffer(out[0].pvBuffer);
        }
        // After an incomplete message the input stays whole, so the next read extends it.
        // Otherwise SECBUFFER_EXTRA marks the unused tail: with 300 bytes in and 40 extra, the
        // first 260 are erased. With no extra bytes after a success, everything was consumed.
        if (input && s != SEC_E_INCOMPLETE_MESSAGE) {
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
                input->erase(0, input->size() - in[1].cbBuffer);
            else if (!FAILED(s))
                input->clear();
        }
        return s;
    }

    void ReadForHandshake(bool first) {
        char chunk[kReadChunk];
        // Waits for the configured timeout, or without limit when that is zero or less. A timeout,
        // a close and a plain-text first reply each fail with their own kind.
        const long long got = inner_->Receive(chunk, sizeof chunk, options_.timeoutMs > 0 ? options_.timeoutMs : -1);
        if (got == kTimedOut) Fail(TlsFailure::TimedOut, "the TLS handshake timed out.");
        if (got == 0) {
            if (!incoming_.empty() && LooksLikePlainText(incoming_))
                Fail(TlsFailure::NotTls, "the server answered in plain text, not TLS.");
            Fail(TlsFailure::Closed, "the server closed the connection during the TLS handshake.");
        }
        incoming_.append(chunk, static_cast<std::size_t>(got));
        // A TLS record begins with a handshake (22) or alert (21) byte; an
        // SMTP greeting begins with a digit.
        if (first && LooksLikePlainText(incoming_))
            Fail(TlsFailure::NotTls, "the server answered in plain text, not TLS.");
    }

    static bool LooksLikePlainText(const std::string& data) {
        // 20 to 23 are the four TLS record content types; any other first byte is taken as not
        // TLS.
        const unsigned char c = static_cast<unsigned char>(data[0]);
        return c != 20 && c != 21 && c != 22 && c != 23;
    }

    // Decrypts what incoming_ holds; false when a whole record is missing.
    bool Decrypt() {
        // DecryptMessage works in place in incoming_. On return, the buffers describe the record's
        // parts and any EXTRA bytes that belong to the next record.
        SecBuffer buffers[4] = {
            {static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS s = ::DecryptMessage(&context_, &desc, 0, nullptr);
        if (s == SEC_E_INCOMPLETE_MESSAGE) return false;
        if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE && s != SEC_I_CONTEXT_EXPIRED)
            throw EIdSocketError("TLS error: " + wintext::SystemReason(s));
        // The copies are taken before incoming_ is replaced, because the buffers point into it.
        std::string plain;
        std::string extra;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer) plain.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer) extra.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
        }
        // Bytes already handed out are dropped before appending, so plain_ does not keep growing.
        plain_.erase(0, plainAt_);
        plainAt_ = 0;
        plain_ += plain;
        incoming_ = std::move(extra);
        // SEC_I_CONTEXT_EXPIRED marks the peer's close_notify. Receive returns 0 once the buffered
        // plaintext is gone.
        if (s == SEC_I_CONTEXT_EXPIRED) {
            peerClosed_ = true;
        } else if (s == SEC_I_RENEGOTIATE) {
            // Post-handshake messages (TLS 1.3 tickets, key updates) go back
            // through the handshake call.
            SECURITY_STATUS r = Step(&incoming_);
            if (r != SEC_E_OK && r != SEC_I_CONTINUE_NEEDED)
                throw EIdSocketError("TLS error: " + wintext::SystemReason(r));
        }
        return true;
    }

    static std::string VersionName(DWORD protocol) {
        // Checks the highest version first; an unknown protocol gives an empty name.
        if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
        if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
        if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLSv1.1";
        if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLSv1";
        return {};
    }

    std::unique_ptr<Channel> inner_;
    TlsOptions options_;
    HCERTSTORE anchors_ = nullptr;
    std::wstring target_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    bool peerClosed_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::string incoming_;  // received, not yet decrypted
    std::string plain_;     // decrypted, not yet handed out
    std::size_t plainAt_ = 0;
};

}  // namespace

std::string TlsEngineVersion() {
    // Schannel is part of Windows and has no version of its own: the
    // system's is the one that counts. GetVersionEx answers what the
    // program's manifest claims, RtlGetVersion the truth.
    std::string version = "Schannel";
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                           reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion")))
                                     : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns 0 on success. Otherwise the result is just "Schannel".
    if (rtlGetVersion && rtlGetVersion(&info) == 0) {
        version += " (Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                   "." + std::to_string(info.dwBuildNumber) + ")";
    }
    return version;
}

// Checks before any byte goes out. The inner channel must exist and hold no buffered bytes, and a
// pin must normalise to 64 hex digits. It then settles the name: "example.com." becomes
// "example.com" and "[::1]" becomes "::1". A name is required unless the options are insecure or
// pinned.
std::unique_ptr<Channel> StartTlsClient(std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info) {
    info = TlsInfo{};
    if (!inner) throw EIdClosedSocket("Socket is closed.");
    // Bytes already buffered by the inner channel would be read as plaintext ahead of the
    // handshake, so they are refused.
    if (inner->Pending() > 0) Fail(TlsFailure::Other, "bytes arrived before the TLS handshake.");
    if (!options.pinSha256.empty() && NormalizedPin(options.pinSha256).empty())
        Fail(TlsFailure::BadOptions,
             "the pinned fingerprint " + options.pinSha256 + " is not a SHA-256 (64 hexadecimal digits)");
    // The name as typed, without a trailing dot or the brackets of an IPv6 literal.
    TlsOptions settled = options;
    std::string& name = settled.serverName;
    // size > 1 keeps a lone "." as it is, and size > 2 keeps "[]" as it is.
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!settled.insecure && settled.pinSha256.empty() && name.empty())
        Fail(TlsFailure::BadOptions, "no server name to check the certificate against");
    auto channel = std::make_unique<SchannelChannel>(std::move(inner), settled);
    channel->Handshake(info);
    return channel;
}
