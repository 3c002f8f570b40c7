// The platform's TLS engine on POSIX systems: OpenSSL in a module of its own
// (korvex-tls.so), loaded the first time a connection needs TLS. A run
// without TLS never maps OpenSSL, so it starts and sends with the memory it
// needed before TLS existed. The module is found through the program's own
// path, never through a path compiled in: beside the program (a build tree,
// a copied pair) or in ../lib/korvex/ (an installed tree, also once moved).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/TlsEngine.h"

namespace {

constexpr const char* kModuleName = "korvex-tls.so";
constexpr const char* kEntryName = "KorvexTlsEngine";

using EntryFunction = const TlsEngine* (*)();

// The program's own folder, symbolic links resolved (/usr/bin/korvex may
// be a link into the installed tree).
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string folder(path, static_cast<std::size_t>(n));
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

struct Module {
    const TlsEngine* engine = nullptr;
    std::string problem;
};

Module Load() {
    Module module;
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        module.problem = std::string("the module ") + kModuleName +
                         " cannot be looked for: the program's own path is unknown (/proc/self/exe)";
        return module;
    }
    std::string tried;
    const std::string candidates[] = {folder + "/" + kModuleName, folder + "/../lib/korvex/" + kModuleName};
    for (const std::string& path : candidates) {
        if (!tried.empty()) tried += "; ";
        if (::access(path.c_str(), F_OK) != 0) {
            tried += path + ": no such file";
            continue;
        }
        // Never unloaded: channels it made may live until the process ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            tried += ::dlerror();
            continue;
        }
        auto entry = reinterpret_cast<EntryFunction>(::dlsym(handle, kEntryName));
        const TlsEngine* engine = entry ? entry() : nullptr;
        if (!engine) {
            tried += path + ": not a KORVEX TLS module";
        } else if (engine->abi != kTlsEngineAbi) {
            tried += path + ": built for another version of the program";
        } else {
            module.engine = engine;
            return module;
        }
    }
    module.problem = std::string("the module ") + kModuleName + " could not be loaded (" + tried + ")";
    return module;
}

}  // namespace

const TlsEngine* PlatformTlsEngine(std::string& problem) {
    static const Module module = Load();
    problem = module.problem;
    return module.engine;
}
