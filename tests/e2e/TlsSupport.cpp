/*
 * Gives the TLS and proxy end-to-end tests their shared tools. CertDir runs a shell script once
 * per test process to fill a certificate directory, and deletes that directory when the process
 * exits. CertSha256 reduces openssl's fingerprint output to bare lower-case hex. RunDetached
 * builds the child's environment from the current one and starts the program in a session of its
 * own. Base64 and Base64Traces produce the encoded forms a secret would take, so tests can search
 * output for them.
 */
#include "e2e/TlsSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace e2e {

const std::string& CertDir() {
    // Fresh for each test process (the self-signed one is valid for 30
    // days only) and removed when it ends.
    struct Dir {
        // The pid in the name keeps test processes that run at the same time from sharing or
        // deleting each other's certificates.
        std::string path = testing::TempDir() + "/korvex_app_certs_" + std::to_string(::getpid());
        Dir() {
            RunResult r =
                Run("/bin/bash", {std::string(KORVEX_SOURCE_DIR) + "/tests/support/make_test_certs.sh", path});
            // A throw here leaves the function-local static unbuilt, so the next CertDir call runs
            // the script again.
            if (r.status != 0) throw std::runtime_error("make_test_certs.sh failed: " + r.err);
        }
        ~Dir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    // Built on the first call and destroyed at process exit, which is when the destructor removes
    // the directory.
    static const Dir dir;
    return dir.path;
}

std::string CertSha256(const std::string& certFile) {
    // The hex is taken from everything after the first '=', keeping only hex digits in lower case,
    // so "…=AB:0f" gives "ab0f". If openssl prints no '=', for example because it failed, the
    // result is empty.
    RunResult r = Run("/usr/bin/openssl", {"x509", "-in", certFile, "-noout", "-fingerprint", "-sha256"});
    std::string hex;
    const std::size_t eq = r.out.find('=');
    if (eq == std::string::npos) return hex;
    for (char c : r.out.substr(eq + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    }
    return hex;
}

RunResult RunDetached(const std::vector<std::string>& args, const std::vector<std::string>& env, int limitSeconds,
                      const std::function<void(pid_t)>& whileRunning) {
    std::vector<std::string> environment;
    // Copies the inherited environment except KORVEX_SECRET and any variable that `env` names. An
    // entry without '=' is compared by its whole text. With env {"HOME=/x"}, the inherited HOME is
    // dropped and "HOME=/x" is appended below.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "KORVEX_SECRET";
        for (const std::string& o : env) replaced = replaced || o.substr(0, o.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());

    process::Options options;
    options.limitSeconds = limitSeconds;
    options.newSession = true;
    options.environment = &environment;
    options.whileRunning = whileRunning;
    return process::Run(KorvexPath(), args, options);
}

std::string Base64(const std::string& bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full 3-byte group becomes a 24-bit value, read as four 6-bit indices from bit 18 down:
    // "abc" is 0x616263, which gives indices 24, 22, 9, 35, i.e. "YWJj".
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // A 1-byte tail gives two characters and "==", while a 2-byte tail gives three and "=". For
    // example, "a" is 0x610000, which gives "YQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::string> Base64Traces(const std::string& secret) {
    std::vector<std::string> traces;
    for (std::size_t k = 0; k < 3; ++k) {
        // Prefixing k bytes puts the secret at each of the three offsets modulo 3 that it could
        // have inside longer base64 text.
        const std::string encoded = Base64(std::string(k, 'x') + secret + "yy");
        // The 3-byte groups that lie wholly inside the secret.
        const std::size_t first = (k + 2) / 3, last = (k + secret.size()) / 3;
        if (last > first) traces.push_back(encoded.substr(4 * first, 4 * (last - first)));
    }
    return traces;
}

}  // namespace e2e
