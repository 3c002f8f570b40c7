// Host facts from the C library and the environment.
#include "platform/SystemInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/ByteString.h"

namespace sysinfo {

std::string HostName() {
    char buf[256] = {};
    // One byte less than the zeroed buffer is passed, so the last byte stays NUL even when the
    // name is cut short. A failure gives an empty name.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return std::string(buf);
}

std::string ComputerName() {
    std::string h = HostName();
    std::size_t dot = h.find('.');
    // Keeps only the first label, cut to 15 bytes. For example, "buildhost-eastwing.example.org"
    // becomes "buildhost-eastwing" and then "buildhost-eastw".
    if (dot != std::string::npos) h.resize(dot);
    if (h.size() > 15) h.resize(15);
    return h;
}

LocaleInfo SystemLocale() {
    // The first set, non-empty variable wins, in this order.
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string value;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) {
            value = v;
            break;
        }
    }
    LocaleInfo info;
    if (value.empty() || value == "C" || value == "POSIX") return info;
    // Splits language_territory.codeset@modifier. For example, "de_AT.UTF-8@euro" drops "@euro"
    // and gives codeset "UTF-8", territory "AT" and language "de".
    std::string rest = value;
    std::size_t at = rest.find('@');
    if (at != std::string::npos) rest.resize(at);
    std::size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        info.codeset = rest.substr(dot + 1);
        rest.resize(dot);
    }
    std::size_t us = rest.find('_');
    if (us != std::string::npos) {
        info.territory = rest.substr(us + 1);
        rest.resize(us);
    }
    info.language = bytes::LowerCase(rest);
    // Lower-casing first makes "C.UTF-8" give language "c", which is cleared here while its
    // codeset is kept.
    if (info.language == "c" || info.language == "posix") info.language.clear();
    return info;
}

std::string AnsiCharset() { return "windows-1252"; }

bool IsLeadByte(unsigned char c) {
    // The codeset is read once, on the first call; later changes to the environment do not affect
    // it.
    static const std::string codeset = SystemLocale().codeset;
    return IsLeadByteIn(codeset, c);
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    // A failed stat gives 0, so a missing file looks the same as an empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace sysinfo
