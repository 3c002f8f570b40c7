// TLS client sessions with OpenSSL 3 over any Channel.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "platform/TlsChannel.h"
#include "platform/TransportErrors.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- small owners ----------------------------------------------------------

struct CtxFree {
    // Deleters that let std::unique_ptr release each library object with its own free function.
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The library's words for the last error on this thread's queue.
std::string LibraryError() {
    // Peeking leaves the error queue as it is; callers clear it when they need to.
    unsigned long code = ERR_peek_last_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// --- certificate facts -----------------------------------------------------

std::string NameText(const X509_NAME* name) {
    if (!name) return {};
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) return {};
    // RFC 2253 form without escaping bytes above 0x7f, so UTF-8 names print as text.
    X509_NAME_print_ex(mem.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The memory BIO's data has no terminating NUL; len bounds the copy.
    long len = BIO_get_mem_data(mem.get(), &data);
    return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

std::string TimeText(const ASN1_TIME* t) {
    std::tm tm{};
    // An absent or unconvertible time gives an empty string. ASN1_TIME_to_tm yields UTC, so the
    // suffix is fixed.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Digest of the certificate in upper-case hex pairs joined by colons: the bytes 0xAB 0x01 give
// "AB:01", and 32 bytes give 95 characters. An empty string means the digest failed.
std::string Sha256Colons(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(len * 3);
    for (unsigned int i = 0; i < len; ++i) {
        if (i) out += ':';
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// The DNS and IP names of the subjectAltName; the subject's common name
// when there is none (the library falls back to it in that case too).
std::vector<std::string> CertNames(X509* cert) {
    std::vector<std::string> names;
    // The decoded extension is a new allocation, freed by GENERAL_NAMES_free below.
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (sans) {
        for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
            const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans, i);
            if (gn->type == GEN_DNS) {
                const ASN1_IA5STRING* s = gn->d.dNSName;
                // The dNSName bytes are copied as they are, with their explicit length.
                names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                   static_cast<std::size_t>(ASN1_STRING_length(s)));
            } else if (gn->type == GEN_IPADD) {
                const ASN1_OCTET_STRING* s = gn->d.iPAddress;
                char text[INET6_ADDRSTRLEN] = {};
                const int len = ASN1_STRING_length(s);
                // An iPAddress holds 4 bytes for IPv4 or 16 for IPv6; any other length is skipped.
                const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : -1;
                if (family != -1 && inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text))
                    names.push_back(text);
            }
        }
        GENERAL_NAMES_free(sans);
        // Once a subjectAltName is present the common name is never consulted, even if it held no
        // DNS or IP entry.
        return names;
    }
    const X509_NAME* subject = X509_get_subject_name(cert);
    // Only the first common name entry is used.
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char* utf8 = nullptr;
        // ASN1_STRING_to_UTF8 allocates the copy; on failure len is negative and nothing is added.
        int len = ASN1_STRING_to_UTF8(&utf8, cn);
        if (len > 0) names.emplace_back(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
        OPENSSL_free(utf8);
    }
    return names;
}

// Fills only the certificate fields of info; any fact that cannot be read becomes an empty string
// or an empty list.
void DescribeCertificate(X509* cert, TlsInfo& info) {
    info.subject = NameText(X509_get_subject_name(cert));
    info.issuer = NameText(X509_get_issuer_name(cert));
    info.notAfter = TimeText(X509_get0_notAfter(cert));
    info.sha256 = Sha256Colons(cert);
    info.names = CertNames(cert);
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// "AB:CD:.." or "abcd.." -> "abcd..", "" when not 64 hex digits.
std::string NormalizedPin(const std::string& pin) {
    std::string out;
    for (char c : pin) {
        if (c == ':') continue;
        // Any character that is neither a hex digit nor a colon rejects the whole pin.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Colons anywhere are dropped: "AB:CD:..." with 32 pairs gives 64 lower-case digits, and 63 or
    // 65 digits give "".
    return out.size() == 64 ? out : std::string();
}

// Used for SNI, which must not carry an address, and accepts both IPv4 and IPv6 literals.
bool IsIPLiteral(const std::string& host) {
    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

// Bytes that start a plain-text reply ("220 ...", "554 ...", "* OK") rather
// than a TLS record, whose first byte is a content type from 20 to 24.
bool LooksLikePlainText(const std::string& head) {
    if (head.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(head[0]);
    // Only the first byte is checked: printable ASCII 0x20 to 0x7e. TLS content types 20 to 24
    // fall below that range.
    return c >= 0x20 && c < 0x7f;
}

// Stops at the first line end and turns other control and non-ASCII bytes into '?', so the quoted
// reply stays on one line.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') break;
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

// --- the BIO over a Channel --------------------------------------------------

class OpenSslChannel;

BIO_METHOD* ChannelBioMethod();

// The TLS session. Its BIO reads from the inner channel straight into
// OpenSSL's buffer; records written are collected and sent several at a
// time (see out_).
class OpenSslChannel final : public Channel {
public:
    // ssl has no BIO yet. StartTlsClient attaches one whose data points at this object; SSL owns
    // that BIO, so it goes when ssl_ is freed.
    OpenSslChannel(std::unique_ptr<Channel> inner, SslPtr ssl) : inner_(std::move(inner)), ssl_(std::move(ssl)) {}
    // Close sends a close_notify when the session finished its handshake and saw no fatal error.
    ~OpenSslChannel() override { Close(); }

    // Runs the handshake; throws EIdTLSHandshakeError.
    void Handshake(const TlsOptions& options, TlsInfo& info);

    void Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) override;
    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override;
    std::size_t Pending() const override {
        // Bytes already decrypted and buffered, which Receive can return without touching the
        // inner channel. A negative result is reported as 0.
        return ssl_ ? static_cast<std::size_t>(std::max(0, SSL_pending(ssl_.get()))) : 0;
    }
    void Close() override;
    int LocalPort() const override { return inner_ ? inner_->LocalPort() : 0; }

    // Called by the BIO.
    int BioRead(char* out, int size);
    int BioWrite(const char* in, int size);
    // Sends the records collected so far; false (failure_ set) when that failed.
    bool BioFlush();

private:
    // Sets the bound for the inner channel's waits during the next call.
    void StartWaits(int timeoutMs, bool perWait = false) {
        // The handshake bounds each inner wait separately, while Send and Receive use a deadline
        // for the whole call.
        perWait_ = perWait;
        waitMs_ = timeoutMs;
        limited_ = timeoutMs >= 0;
        deadline_ = Clock::now() + std::chrono::milliseconds(limited_ ? timeoutMs : 0);
        // Zero or negative becomes -1 and goes unchanged to the inner channel's Send.
        writeTimeoutMs_ = timeoutMs > 0 ? timeoutMs : -1;
        timedOut_ = false;
        // Clears what an earlier call left, so a stale exception or library error is not reported
        // for this one.
        failure_ = nullptr;
        ERR_clear_error();
    }
    int RemainingMs() const {
        // -1 asks the inner Receive for no limit. With a 1000 ms deadline and 400 ms gone, the
        // next wait gets 600.
        if (!limited_) return -1;
        if (perWait_) return waitMs_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return left < 0 ? 0 : static_cast<int>(left);
    }
    void RethrowFailure() {
        if (failure_) {
            // After a failure of the inner channel the session's state is unknown, so Close must
            // not try a close_notify.
            broken_ = true;
            std::exception_ptr f = std::move(failure_);
            failure_ = nullptr;
            std::rethrow_exception(f);
        }
    }
    [[noreturn]] void HandshakeFailed(const TlsOptions& options, TlsInfo& info);
    void WriteAll(const char* data, std::size_t size);

    std::unique_ptr<Channel> inner_;
    SslPtr ssl_;
    bool limited_ = false;
    bool perWait_ = false;  // the bound is for each wait, not for the whole call
    int waitMs_ = -1;
    Clock::time_point deadline_{};
    int writeTimeoutMs_ = -1;
    // Set when an inner Receive returned kTimedOut during the current call.
    bool timedOut_ = false;
    // Set when the inner channel reported end of stream; it never resets.
    bool sawEof_ = false;
    bool broken_ = false;  // a fatal error: no close_notify may follow
    // An exception from the inner channel caught inside a BIO callback, kept until control is back
    // out of OpenSSL.
    std::exception_ptr failure_;
    static constexpr std::size_t kHeadBytes = 80;
    std::string head_;    // the first bytes the peer sent, to recognise plain text
    std::string gather_;  // small gathered pieces joined into one record
    // Records waiting to go out together. A record holds at most 16 KiB;
    // copying four into one send costs less CPU than four system calls
    // (about a tenth of the whole TLS send, measured on 100 MiB).
    static constexpr std::size_t kOutCapacity = 64 * 1024;
    std::vector<char> out_;
    // Bytes of out_ in use; out_ is sized to kOutCapacity on the first buffered write.
    std::size_t outSize_ = 0;
};

BIO_METHOD* ChannelBioMethod() {
    // One method table for the life of the process.
    static BIO_METHOD* method = [] {
        // A new type index marks this BIO's kind for the process; source/sink means it ends the
        // chain.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvex channel");
        BIO_meth_set_write(m, [](BIO* b, const char* in, int size) {
            return static_cast<OpenSslChannel*>(BIO_get_data(b))->BioWrite(in, size);
        });
        BIO_meth_set_read(m, [](BIO* b, char* out, int size) {
            return static_cast<OpenSslChannel*>(BIO_get_data(b))->BioRead(out, size);
        });
        // Only flush is answered; every other control command returns 0.
        BIO_meth_set_ctrl(m, [](BIO* b, int cmd, long, void*) -> long {
            if (cmd != BIO_CTRL_FLUSH) return 0;
            return static_cast<OpenSslChannel*>(BIO_get_data(b))->BioFlush() ? 1 : 0;
        });
        BIO_meth_set_create(m, [](BIO* b) {
            // The BIO counts as ready at once; StartTlsClient sets its data pointer separately.
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

int OpenSslChannel::BioRead(char* out, int size) {
    // The same BIO serves reads and writes, as StartTlsClient sets it.
    BIO* bio = SSL_get_rbio(ssl_.get());
    // Retry flags are cleared first, so only a timeout below sets one; any other -1 is a hard
    // error to OpenSSL.
    BIO_clear_retry_flags(bio);
    if (!inner_ || failure_) return -1;
    // What was written must be out before waiting for the answer to it.
    if (!BioFlush()) return -1;
    long long n;
    // No exception may cross OpenSSL's C frames: keep it and raise it after.
    try {
        n = inner_->Receive(out, static_cast<std::size_t>(size), RemainingMs());
    } catch (...) {
        failure_ = std::current_exception();
        return -1;
    }
    if (n == Channel::kTimedOut) {
        timedOut_ = true;
        // The retry flag makes SSL_get_error report SSL_ERROR_WANT_READ, which Receive turns into
        // kTimedOut.
        BIO_set_retry_read(bio);
        return -1;
    }
    if (n == 0) {
        // sawEof_ lets Receive and HandshakeFailed tell a closed transport from other errors.
        sawEof_ = true;
        return 0;
    }
    // Only the first kHeadBytes are kept: after a first read of 100 bytes head_ holds 80 and later
    // reads add nothing.
    if (head_.size() < kHeadBytes)
        head_.append(
            out, static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(kHeadBytes - head_.size()))));
    return static_cast<int>(n);
}

int OpenSslChannel::BioWrite(const char* in, int size) {
    BIO_clear_retry_flags(SSL_get_wbio(ssl_.get()));
    if (!inner_ || failure_) return -1;
    const std::size_t n = static_cast<std::size_t>(size);
    // If the record does not fit, what was collected goes first, so order holds: with 60 KiB
    // buffered, a 5 KiB record first sends the 60 KiB.
    if (outSize_ + n > kOutCapacity && !BioFlush()) return -1;
    // A write of 64 KiB or more skips out_ and goes straight out. Anything buffered was already
    // flushed above, or out_ was empty.
    if (n >= kOutCapacity) {
        try {
            ConstBytes piece{in, n};
            inner_->Send(&piece, 1, writeTimeoutMs_);
        } catch (...) {
            failure_ = std::current_exception();
            return -1;
        }
        return size;
    }
    // Allocated once, on first use, and kept for the channel's life.
    if (out_.empty()) out_.resize(kOutCapacity);
    std::memcpy(out_.data() + outSize_, in, n);
    outSize_ += n;
    // The full size is reported as written; a failure of the inner channel shows only at the next
    // flush.
    return size;
}

bool OpenSslChannel::BioFlush() {
    if (outSize_ == 0) return true;
    if (!inner_ || failure_) return false;
    try {
        ConstBytes piece{out_.data(), outSize_};
        // outSize_ is reset before sending, so a failed send drops the collected bytes instead of
        // sending them twice; failure_ then stops further I/O.
        outSize_ = 0;
        inner_->Send(&piece, 1, writeTimeoutMs_);
    } catch (...) {
        failure_ = std::current_exception();
        return false;
    }
    return true;
}

void OpenSslChannel::Handshake(const TlsOptions& options, TlsInfo& info) {
    // Each read from the server gets the whole timeout: with 10000 ms, every wait may take 10 s.
    // Zero or negative means no limit.
    StartWaits(options.timeoutMs > 0 ? options.timeoutMs : -1, true);
    const int rc = SSL_connect(ssl_.get());
    // SSL_connect can leave its last records in out_; they must be sent before the handshake
    // counts as done.
    if (rc != 1 || !BioFlush()) HandshakeFailed(options, info);

    // get1 returns a counted reference, which X509Ptr releases.
    X509Ptr cert(SSL_get1_peer_certificate(ssl_.get()));
    info.version = SSL_get_version(ssl_.get());
    info.cipher = SSL_get_cipher_name(ssl_.get());
    if (cert) DescribeCertificate(cert.get(), info);

    // A pin turned chain and name verification off in StartTlsClient, so this fingerprint
    // comparison is the only certificate check.
    if (!options.pinSha256.empty()) {
        const std::string want = NormalizedPin(options.pinSha256);
        std::string got = info.sha256;
        got.erase(std::remove(got.begin(), got.end(), ':'), got.end());
        // Sha256Colons writes upper-case pairs with colons; the comparison uses the NormalizedPin
        // form.
        for (char& c : got) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!cert || got != want) {
            std::string pinned;
            // want has 64 hex digits here, because StartTlsClient rejected any other pin, so
            // want[i + 1] always exists. It prints as "AB:CD:...".
            for (std::size_t i = 0; i < want.size(); i += 2) {
                if (i) pinned += ':';
                pinned += static_cast<char>(std::toupper(static_cast<unsigned char>(want[i])));
                pinned += static_cast<char>(std::toupper(static_cast<unsigned char>(want[i + 1])));
            }
            const std::string message = "the server's certificate has the SHA-256 fingerprint " +
                                        (info.sha256.empty() ? std::string("(none)") : info.sha256) +
                                        ", not the pinned " + pinned;
            // The handshake finished, so Close sends a close_notify before the error is thrown;
            // the caller gets no channel.
            Close();
            throw EIdTLSHandshakeError(TlsFailure::PinMismatch, message, info);
        }
    }
}

void OpenSslChannel::HandshakeFailed(const TlsOptions& options, TlsInfo& info) {
    // Marks the session so Close below sends no close_notify.
    broken_ = true;
    // State is copied first because Close and ERR_clear_error below wipe it.
    const bool timedOut = timedOut_;
    const bool sawEof = sawEof_;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    const long verify = SSL_get_verify_result(ssl_.get());
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    const std::string libraryText = LibraryError();

    // The certificate, even when the chain was refused: the leaf is the
    // first of the chain the server sent.
    TlsInfo cert;
    std::string notBefore;
    // The chain the server sent is available even when verification refused it.
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get()); chain && sk_X509_num(chain) > 0) {
        DescribeCertificate(sk_X509_value(chain, 0), cert);
        notBefore = TimeText(X509_get0_notBefore(sk_X509_value(chain, 0)));
    }
    // info takes only the certificate facts; version and cipher stay empty.
    info = cert;
    const std::string head = head_;
    ERR_clear_error();
    Close();

    // Every call throws, so the checks below run in priority order: plain text, inner channel
    // failure, timeout, certificate verdict, end of stream, wrong version, library text.
    struct Fail {
        const TlsInfo& cert;
        [[noreturn]] void operator()(TlsFailure kind, const std::string& message) const {
            throw EIdTLSHandshakeError(kind, message, cert);
        }
    } fail{cert};
    // A server that greets with "220 ..." on this connection is reported here, whatever OpenSSL
    // made of it.
    if (LooksLikePlainText(head))
        fail(TlsFailure::NotTls, "the server answered in plain text, not TLS (\"" + Printable(head) + "\")");
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const EIdWriteTimeout&) {
            fail(TlsFailure::TimedOut, "the server did not take the TLS handshake in time");
        } catch (const EIdSocketError& e) {
            fail(TlsFailure::Closed, "the connection broke during the TLS handshake (" + std::string(e.what()) + ")");
        } catch (const std::exception& e) {
            // An exception not derived from std::exception propagates as it is.
            fail(TlsFailure::Other, e.what());
        }
    }
    if (timedOut) fail(TlsFailure::TimedOut, "the server did not answer the TLS handshake in time");
    // X509_V_OK also stands when no verification was asked for.
    switch (verify) {
        case X509_V_OK:
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            // fail never returns, so no case falls through to the next.
            fail(TlsFailure::HostMismatch,
                 "the certificate is valid for " +
                     (cert.names.empty() ? std::string("no host name") : JoinNames(cert.names)) + ", not " +
                     options.serverName);
        case X509_V_ERR_CERT_HAS_EXPIRED:
            fail(TlsFailure::Expired, "the certificate expired on " + cert.notAfter);
        case X509_V_ERR_CERT_NOT_YET_VALID:
            fail(TlsFailure::Expired, "the certificate is not valid before " +
                                          (notBefore.empty() ? std::string("a date still ahead") : notBefore));
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            fail(TlsFailure::SelfSigned, "the certificate is self-signed (SHA-256 fingerprint " + cert.sha256 + ")");
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            fail(TlsFailure::UnknownIssuer,
                 "the certificate is issued by " + cert.issuer + ", which is not a trusted authority");
        default:
            fail(TlsFailure::Other,
                 std::string("the certificate was refused: ") + X509_verify_cert_error_string(verify));
    }
    // The transport closed without any certificate verdict against it.
    if (sawEof) fail(TlsFailure::Closed, "the server closed the connection during the TLS handshake");
    // The peer sent bytes that are not a TLS record but did not begin with printable text.
    if (reason == SSL_R_WRONG_VERSION_NUMBER)
        fail(TlsFailure::NotTls, "the server did not answer in TLS (wrong version number)");
    fail(TlsFailure::Other, libraryText);
}

void OpenSslChannel::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        std::size_t written = 0;
        if (SSL_write_ex(ssl_.get(), data, size, &written) == 1) {
            data += written;
            size -= written;
            continue;
        }
        // RethrowFailure comes first, so an exception of the inner channel wins over OpenSSL's
        // code.
        const int err = SSL_get_error(ssl_.get(), 0);
        RethrowFailure();
        // A record may be half written, so the session is not fit for a close_notify.
        broken_ = true;
        // A retry can only come from a BioRead timeout, since writes never set one.
        if (timedOut_ || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            throw EIdWriteTimeout("Write timed out.");
        if (err == SSL_ERROR_ZERO_RETURN) throw EIdSocketError("TLS error: the peer closed the session.");
        throw EIdSocketError("TLS error: " + LibraryError() + ".");
    }
}

void OpenSslChannel::Send(const ConstBytes* pieces, std::size_t count, int timeoutMs) {
    if (!ssl_) throw EIdClosedSocket("Socket is closed.");
    // One deadline for the whole Send; inner writes get timeoutMs, with zero or negative meaning
    // no limit.
    StartWaits(timeoutMs > 0 ? timeoutMs : -1);
    // Every SSL_write is at least one record: small pieces of one send go
    // together so that a command does not cost a record (and a packet) per
    // piece; large pieces go as they are, with no copy.
    constexpr std::size_t kJoinBelow = 16 * 1024;
    std::size_t i = 0;
    while (i < count) {
        // The last piece, or one of 16 KiB or more, goes alone. Pieces of 100, 200, 20000 and 50
        // bytes give writes of 300, 20000 and 50: adding 20000 to 300 would pass the limit.
        if (pieces[i].size >= kJoinBelow || i + 1 == count) {
            WriteAll(pieces[i].data, pieces[i].size);
            ++i;
            continue;
        }
        gather_.clear();
        while (i < count && gather_.size() + pieces[i].size <= kJoinBelow) {
            gather_.append(pieces[i].data, pieces[i].size);
            ++i;
        }
        WriteAll(gather_.data(), gather_.size());
    }
    // WriteAll leaves records in out_; this sends them and turns a failed send into the inner
    // channel's exception.
    if (!BioFlush()) RethrowFailure();
}

long long OpenSslChannel::Receive(char* buffer, std::size_t capacity, int timeoutMs) {
    if (!ssl_) throw EIdClosedSocket("Socket is closed.");
    // Returns at once without touching the session.
    if (capacity == 0) return 0;
    // timeoutMs goes to the inner reads as it is: 0 only looks, and a negative value waits without
    // limit.
    StartWaits(timeoutMs);
    std::size_t got = 0;
    // May return buffered plaintext without any inner read.
    if (SSL_read_ex(ssl_.get(), buffer, capacity, &got) == 1) return static_cast<long long>(got);
    const int err = SSL_get_error(ssl_.get(), 0);
    RethrowFailure();
    switch (err) {
        // A close_notify, or an end of stream that SSL_OP_IGNORE_UNEXPECTED_EOF lets count as one.
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return kTimedOut;
        case SSL_ERROR_SYSCALL:
            // The transport ended without a TLS error of its own.
            if (sawEof_) return 0;
            break;
        default:
            break;
    }
    // Every other outcome is fatal; the session takes no close_notify.
    broken_ = true;
    throw EIdSocketError("TLS error: " + LibraryError() + ".");
}

void OpenSslChannel::Close() {
    if (ssl_) {
        // A close_notify goes only after a completed handshake with no fatal error.
        if (!broken_ && SSL_is_init_finished(ssl_.get())) {
            // One close_notify, never waiting for the peer's: after QUIT the
            // server may already be gone, and the answer has no use.
            StartWaits(writeTimeoutMs_ > 0 ? writeTimeoutMs_ : 5000);
            SSL_shutdown(ssl_.get());
            // The close_notify record waits in out_ until this flush; failures here are dropped.
            BioFlush();
            failure_ = nullptr;
            ERR_clear_error();
        }
        // Freeing the SSL also frees the BIO it owns, before inner_ closes, so no callback can
        // reach a closed inner channel.
        ssl_.reset();
    }
    if (inner_) {
        inner_->Close();
        inner_.reset();
    }
}

[[noreturn]] void BadOptions(const std::string& message) {
    throw EIdTLSHandshakeError(TlsFailure::BadOptions, message);
}

// With verifyPeer false (insecure, or a pin), no chain or name is checked here.
CtxPtr MakeContext(const TlsOptions& options, bool verifyPeer) {
    ERR_clear_error();
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) BadOptions("the TLS library could not start: " + LibraryError());
    // Refuses anything older than TLS 1.2.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Servers often drop the connection after 221 without a close_notify.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Reads fetch what has arrived, not one record header at a time.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    if (!verifyPeer) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
        return ctx;
    }
    if (!options.caFile.empty()) {
        // The probe gives the system's reason when the file cannot be opened, which
        // load_verify_locations would not.
        std::FILE* probe = std::fopen(options.caFile.c_str(), "rb");
        if (!probe) BadOptions("cannot read the CA file " + options.caFile + ": " + std::strerror(errno));
        std::fclose(probe);
        if (SSL_CTX_load_verify_locations(ctx.get(), options.caFile.c_str(), nullptr) != 1)
            BadOptions("the CA file " + options.caFile + " holds no PEM certificate (" + LibraryError() + ")");
    } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        BadOptions("cannot load the system's trusted certificates: " + LibraryError());
    }
    // An intermediate or a server certificate given as the anchor is
    // trusted as it stands, without the rest of its chain.
    X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx.get()), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    // Any verification error ends the handshake; HandshakeFailed reads the verdict with
    // SSL_get_verify_result.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    return ctx;
}

}  // namespace

// The version text of the OpenSSL library in use.
std::string TlsEngineVersion() { return OpenSSL_version(OPENSSL_VERSION); }

std::unique_ptr<Channel> StartTlsClient(std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info) {
    // info is reset first, so a failure before the handshake leaves no facts from an earlier call.
    info = TlsInfo{};
    if (!inner) throw EIdClosedSocket("Socket is closed.");
    if (!options.pinSha256.empty() && NormalizedPin(options.pinSha256).empty())
        BadOptions("the pinned fingerprint " + options.pinSha256 + " is not a SHA-256 (64 hexadecimal digits)");
    // A pin turns chain verification off just as insecure does; the pin is checked after the
    // handshake instead.
    const bool verifyPeer = !options.insecure && options.pinSha256.empty();
    std::string name = options.serverName;
    // "mail.example.com." becomes "mail.example.com" and "[::1]" becomes "::1"; a lone "." is
    // kept.
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (verifyPeer && name.empty()) BadOptions("no server name to check the certificate against");

    CtxPtr ctx = MakeContext(options, verifyPeer);
    SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl) BadOptions("the TLS library could not start: " + LibraryError());
    // RFC 6066: SNI carries host names only, never an address literal.
    if (!name.empty() && !IsIPLiteral(name)) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
    if (verifyPeer) {
        // Checked inside chain verification (RFC 6125), against the name the
        // user gave, never one derived from DNS.
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The name checked is the trimmed one, so a trailing dot or address brackets do not count
        // against the certificate.
        if (SSL_set1_host(ssl.get(), name.c_str()) != 1)
            BadOptions("the server name " + options.serverName + " cannot be checked against a certificate");
    }

    // Kept because ssl is moved into the channel on the next line.
    SSL* raw = ssl.get();
    auto channel = std::make_unique<OpenSslChannel>(std::move(inner), std::move(ssl));
    BIO* bio = BIO_new(ChannelBioMethod());
    if (!bio) BadOptions("the TLS library could not start: " + LibraryError());
    // The BIO points at the channel. SSL_set_bio hands the SSL ownership of the BIO, once for
    // reads and writes.
    BIO_set_data(bio, channel.get());
    SSL_set_bio(raw, bio, bio);
    // If the handshake throws, channel is destroyed on the way out and its Close frees the SSL and
    // the inner channel.
    channel->Handshake(options, info);
    return channel;
}
