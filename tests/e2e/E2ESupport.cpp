/*
 * Implements the shared end-to-end helpers: console output is split strictly at CR LF, files are
 * written and checked, received messages go through the independent MIME reader, and the scripted
 * server is given the program's dialogue up to an accepted DATA. Faults are reported with
 * ADD_FAILURE, not a fatal assertion, so the calling test goes on and still shows its own checks.
 */
#include "e2e/E2ESupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

std::vector<std::string> ConsoleLines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\n') continue;
        // A lone LF, or an LF as byte 0, still yields its line with nothing stripped, so later
        // comparisons see the text while the test is marked failed.
        if (i == 0 || out[i - 1] != '\r') {
            ADD_FAILURE() << "console line without CR LF at byte " << i;
            lines.push_back(out.substr(start, i - start));
        } else {
            lines.push_back(out.substr(start, i - 1 - start));
        }
        start = i + 1;
    }
    // Trailing bytes with no line end are kept as a last line too.
    if (start < out.size()) {
        ADD_FAILURE() << "console output ends without a line end";
        lines.push_back(out.substr(start));
    }
    return lines;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool FileExists(const std::string& path) { return fs::exists(path); }

std::vector<MimePart> SplitMime(const std::string& message) {
    mime::Message m = mime::Read(message);
    if (!m.error.empty()) ADD_FAILURE() << m.error;
    return m.parts;
}

// The lines must come in this order; RSET is expected before MAIL FROM, and nothing after the 354
// reply is scripted.
PeerScript& UpToData(ScriptedSmtpServer& server) {
    return server.Script()
        .Greet("220 ready")
        .Expect(HeloLine())
        .Reply("250 hello")
        .Expect("RSET")
        .Reply("250 reset")
        .Expect("MAIL FROM: <a@example.com>")
        .Reply("250 ok")
        .Expect("RCPT TO:<b@example.org>")
        .Reply("250 ok")
        .Expect("DATA")
        .Reply("354 go ahead");
}

}  // namespace e2e
