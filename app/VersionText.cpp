#include "app/VersionText.h"

// KORVEX_COMMIT, rewritten by every build when the checkout's commit changes.
#include <BuildCommit.h>
#include "platform/TlsChannel.h"

namespace program {

std::string VersionLine() {
    const std::string commit = KORVEX_COMMIT;
    return std::string("korvex ") + KORVEX_VERSION + (commit.empty() ? "" : " (commit " + commit + ")");
}

std::vector<std::string> VersionLines() {
    // The engine in use, or "none (why)" when there is none.
    return {VersionLine(), "TLS: " + TlsEngineDescription()};
}

std::string VersionUsageLine() {
    return "/VERSION - Optional. Print the program's version, the commit it was built from and the TLS engine; "
           "sends nothing";
}

}  // namespace program
