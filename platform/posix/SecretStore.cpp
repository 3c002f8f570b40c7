// The secret store on POSIX systems: the Secret Service (freedesktop.org)
// through libsecret, loaded with dlopen the first time it is needed. The
// library's headers give the types only; nothing here links against it.
#include "platform/SecretStore.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace secretstore {

namespace {

const char* const kLibrary = "libsecret-1.so.0";
const char* const kService = "korvex";

// The functions taken from the library, and the error domains to tell an
// unreachable store from a store that refused.
struct Api {
    decltype(&secret_password_lookup_nonpageable_sync) lookup = nullptr;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) freePassword = nullptr;
    decltype(&g_error_free) freeError = nullptr;
    GQuark dbusErrors = 0;
    GQuark ioErrors = 0;
    GQuark spawnErrors = 0;
};

// Matches on service and name only, so an item another tool stored with the
// same two attributes (secret-tool store service korvex name NAME) is found
// too; items stored here also carry xdg:schema with this name.
const SecretSchema kSchema = {
    "org.korvex.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

template <typename F>
bool Take(void* library, const char* symbol, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, symbol));
    return into != nullptr;
}

// Loads the library once; the handle is kept for the life of the process
// (GLib cannot be unloaded). Throws ESecretStoreUnavailable when it is
// missing or lacks a function.
const Api& LoadApi() {
    static std::once_flag once;
    static Api api;
    static std::string failure;
    std::call_once(once, [] {
        void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            failure = "the Secret Service library " + std::string(kLibrary) + " cannot be loaded (" +
                      (reason ? reason : "unknown reason") + ")";
            return;
        }
        using Quark = GQuark (*)();
        Quark dbus = nullptr, io = nullptr, spawn = nullptr;
        const bool complete = Take(library, "secret_password_lookup_nonpageable_sync", api.lookup) &&
                              Take(library, "secret_password_store_sync", api.store) &&
                              Take(library, "secret_password_clear_sync", api.clear) &&
                              Take(library, "secret_password_free", api.freePassword) &&
                              Take(library, "g_error_free", api.freeError) &&
                              Take(library, "g_dbus_error_quark", dbus) && Take(library, "g_io_error_quark", io) &&
                              Take(library, "g_spawn_error_quark", spawn);
        if (!complete) {
            failure = "the Secret Service library " + std::string(kLibrary) + " lacks a needed function";
            return;
        }
        api.dbusErrors = dbus();
        api.ioErrors = io();
        api.spawnErrors = spawn();
    });
    if (!failure.empty()) throw ESecretStoreUnavailable("No secret store is available here: " + failure + ".");
    return api;
}

// GLib finds the session bus in DBUS_SESSION_BUS_ADDRESS, else at
// $XDG_RUNTIME_DIR/bus, else by starting one for an X11 display. Without
// the first two there is no session to use: say so without loading the
// library, and without starting a bus daemon as a side effect.
void RequireSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        struct stat st {};
        if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
    }
    throw ESecretStoreUnavailable(
        "No secret store is available here: there is no D-Bus session (DBUS_SESSION_BUS_ADDRESS is not set), so "
        "the Secret Service cannot be reached.");
}

// Turns a GError into the exception that fits and frees it. The bus that
// cannot be reached and the service that is not on it mean "no store";
// anything else is the store's own refusal.
[[noreturn]] void Throw(const Api& api, GError* error, const std::string& doing) {
    std::string reason = error && error->message ? error->message : "no reason given";
    bool unreachable = false;
    if (error != nullptr) {
        if (error->domain == api.ioErrors) {
            unreachable = error->code != G_IO_ERROR_CANCELLED;
        } else if (error->domain == api.spawnErrors) {
            unreachable = true;
        } else if (error->domain == api.dbusErrors) {
            switch (error->code) {
                case G_DBUS_ERROR_SERVICE_UNKNOWN:
                case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
                case G_DBUS_ERROR_NO_SERVER:
                case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
                case G_DBUS_ERROR_SPAWN_FORK_FAILED:
                case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
                case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
                case G_DBUS_ERROR_SPAWN_FAILED:
                case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                case G_DBUS_ERROR_SPAWN_FILE_INVALID:
                case G_DBUS_ERROR_DISCONNECTED:
                    unreachable = true;
                    break;
                default:
                    break;
            }
        }
        api.freeError(error);
    }
    if (unreachable) {
        throw ESecretStoreUnavailable("No secret store is available here: the Secret Service cannot be reached (" +
                                      reason + ").");
    }
    throw ESecretStoreFailed("The Secret Service could not " + doing + ": " + reason + ".");
}

const Api& Prepare(const std::string& name) {
    if (std::string problem = NameProblem(name); !problem.empty()) throw ESecretStoreFailed(problem);
    RequireSessionBus();
    return LoadApi();
}

}  // namespace

std::string StoreName() { return "the Secret Service"; }

std::optional<std::string> Read(const std::string& name) {
    const Api& api = Prepare(name);
    GError* error = nullptr;
    gchar* found = api.lookup(&kSchema, nullptr, &error, "service", kService, "name", name.c_str(), nullptr);
    if (error != nullptr) {
        if (found != nullptr) api.freePassword(found);
        Throw(api, error, "read the secret \"" + name + "\"");
    }
    if (found == nullptr) return std::nullopt;
    std::string secret(found);
    api.freePassword(found);  // wipes before freeing
    return secret;
}

bool Store(const std::string& name, const std::string& secret) {
    if (std::string problem = SecretProblem(secret); !problem.empty()) throw ESecretStoreFailed(problem);
    const Api& api = Prepare(name);
    // One item per name: items of other tools with the same attributes
    // would otherwise stay beside the new one, and a lookup could return
    // either.
    GError* error = nullptr;
    const bool replaced = api.clear(&kSchema, nullptr, &error, "service", kService, "name", name.c_str(), nullptr);
    if (error != nullptr) Throw(api, error, "replace the secret \"" + name + "\"");
    const std::string label = std::string(kService) + ": " + name;
    api.store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "service", kService,
              "name", name.c_str(), nullptr);
    if (error != nullptr) Throw(api, error, "store the secret \"" + name + "\"");
    return replaced;
}

bool Remove(const std::string& name) {
    const Api& api = Prepare(name);
    GError* error = nullptr;
    const bool removed = api.clear(&kSchema, nullptr, &error, "service", kService, "name", name.c_str(), nullptr);
    if (error != nullptr) Throw(api, error, "remove the secret \"" + name + "\"");
    return removed;
}

bool InputIsTerminal() { return ::isatty(0) == 1; }

std::optional<std::string> FirstLineOfInput() {
    std::string line;
    bool sawAny = false;
    char c = 0;
    // One byte at a time: what follows the first line stays unread.
    for (;;) {
        const ssize_t got = ::read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            Wipe(line);
            throw ESecretUnavailable(std::string("Cannot read standard input: ") + std::strerror(error));
        }
        if (got == 0 || c == '\n') {
            sawAny = sawAny || got == 1;
            break;
        }
        sawAny = true;
        if (line.size() >= secrets::kMaxSecretBytes) {
            Wipe(line);
            throw ESecretUnavailable("The first line of standard input is longer than " +
                                     std::to_string(secrets::kMaxSecretBytes) + " bytes.");
        }
        line.push_back(c);
    }
    c = 0;
    if (!sawAny) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace secretstore
