#pragma once
// Included first in every test built for Windows: the few C library calls
// that test code shared with POSIX uses to set up its cases. A case whose
// subject only exists on POSIX (LANG, TZ) is skipped there by name.
#include <cstdlib>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

#include <direct.h>
#include <process.h>

// Replaces the trailing XXXXXX with the process id and a counter and
// creates the directory; null when it cannot.
inline char* mkdtemp(char* pattern) {
    static unsigned counter = 0;
    std::string p(pattern);
    if (p.size() < 6 || p.compare(p.size() - 6, 6, "XXXXXX") != 0) return nullptr;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string tail = std::to_string((_getpid() * 1000u + counter++) % 1000000u);
        tail.insert(0, 6 - tail.size(), '0');
        p.replace(p.size() - 6, 6, tail);
        if (_mkdir(p.c_str()) == 0) {
            p.copy(pattern, p.size());
            return pattern;
        }
    }
    return nullptr;
}
