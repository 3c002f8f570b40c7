/*
 * Parses mail data by writing it to a scratch file, running the Python reader script on it, and
 * reading back a tab-separated listing plus one payload file per part. The first line of parts.txt
 * describes the message and each later line one leaf part. Any failure is returned in
 * Message::error rather than thrown, keeping whatever fields were filled before it.
 */
#include "support/MimeReader.h"

#include <fstream>
#include <sstream>

#include "support/ProcessRun.h"
#include "support/ScratchDir.h"

namespace mime {

namespace {

// Splits at every tab with no trimming, so "a\t\tb" gives {"a", "", "b"} and a line without a tab
// gives one field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        f.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    f.push_back(line.substr(start));
    return f;
}

}  // namespace

Message Read(const std::string& mailData) {
    ScratchDir scratch("mime");
    const std::string message = scratch.File("message.eml", mailData);
    const std::string out = scratch.Path("parts");
    const std::string script = std::string(KORVEX_SOURCE_DIR) + "/tests/support/mime_reader.py";
    const process::Result r = process::Run(kPython, {script, message, out});
    Message m;
    if (r.status != 0) {
        m.error = "mime_reader.py failed (status " + std::to_string(r.status) + "): " + r.err;
        return m;
    }
    std::istringstream lines(ReadFileBytes(out + "/parts.txt"));
    std::string line;
    if (!std::getline(lines, line)) {
        m.error = "mime_reader.py wrote nothing";
        return m;
    }
    std::vector<std::string> f = Fields(line);
    // The message line holds "message", the content type, "1" when multipart, and the defects.
    if (f.size() != 4 || f[0] != "message") {
        m.error = "bad message line: " + line;
        return m;
    }
    m.contentType = f[1];
    m.multipart = f[2] == "1";
    m.defects = f[3];
    while (std::getline(lines, line)) {
        f = Fields(line);
        // A part line is the payload file's stem, content type, transfer encoding, disposition,
        // file name and defects; on a bad line the parts read so far stay in m.
        if (f.size() != 6) {
            m.error = "bad part line: " + line;
            return m;
        }
        m.parts.push_back({f[1], f[2], f[3], f[4], ReadFileBytes(out + "/" + f[0] + ".bin"), f[5]});
    }
    return m;
}

}  // namespace mime
