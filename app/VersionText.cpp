#include "app/VersionText.h"

#include <exception>

// KORVEX_COMMIT, rewritten by every build when the checkout's commit changes.
#include "BuildCommit.h"
#include "platform/TlsChannel.h"

namespace program {

std::string VersionLine() {
    const std::string commit = KORVEX_COMMIT;
    return std::string("korvex ") + KORVEX_VERSION + (commit.empty() ? "" : " (commit " + commit + ")");
}

std::vector<std::string> VersionLines() {
    std::string tls;
    try {
        tls = "TLS: " + TlsEngineVersion();
    } catch (const std::exception& e) {
        tls = std::string("TLS: none. ") + e.what();
    }
    return {VersionLine(), tls};
}

std::string VersionUsageLine() {
    return "/VERSION - Optional. Print the program's version, the commit it was built from and the TLS engine; "
           "sends nothing";
}

}  // namespace program
