// StartTlsClient for the program: the OpenSSL engine is a module of its own
// (korvex-tls.so beside the program), loaded the first time a connection
// needs TLS. A run without TLS never maps OpenSSL, so it starts and sends
// with the memory it needed before TLS existed.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "platform/TlsChannel.h"

namespace {

using StartFunction = Channel* (*)(Channel* inner, const TlsOptions* options, TlsInfo* info);
using VersionFunction = const char* (*)();

constexpr const char* kModuleName = "korvex-tls.so";

// The program's own folder (where the module is installed beside it).
std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string folder(path, static_cast<std::size_t>(n));
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

struct Module {
    StartFunction start = nullptr;
    VersionFunction version = nullptr;
    std::string problem;
};

Module Load() {
    Module module;
    std::string tried;
    // Beside the program first; then where the build put it, so that the
    // test programs of a build tree find it too.
    std::string candidates[] = {ProgramFolder() + "/" + kModuleName, KORVEX_TLS_MODULE_BUILT};
    for (const std::string& path : candidates) {
        if (path.empty() || path[0] != '/') continue;
        // Never unloaded: channels it made may live until the process ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (!tried.empty()) tried += "; ";
            tried += ::dlerror();
            continue;
        }
        module.start = reinterpret_cast<StartFunction>(::dlsym(handle, "KorvexStartTlsClient"));
        module.version = reinterpret_cast<VersionFunction>(::dlsym(handle, "KorvexTlsEngineVersion"));
        if (module.start) return module;
        tried += path + ": no TLS entry";
    }
    module.problem = "TLS is not available: the module " + std::string(kModuleName) +
                     " beside the program could not be loaded (" + tried + ")";
    return module;
}

const Module& LoadedModule() {
    static const Module module = Load();
    return module;
}

}  // namespace

std::string TlsEngineVersion() {
    const Module& module = LoadedModule();
    if (!module.start) throw EIdTLSHandshakeError(TlsFailure::BadOptions, module.problem);
    return module.version ? module.version() : "unknown";
}

std::unique_ptr<Channel> StartTlsClient(std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info) {
    const Module& module = LoadedModule();
    if (!module.start) throw EIdTLSHandshakeError(TlsFailure::BadOptions, module.problem);
    return std::unique_ptr<Channel>(module.start(inner.release(), &options, &info));
}
