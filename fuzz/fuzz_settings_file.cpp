// The settings file: any bytes are read as a settings file. The reader must
// return or refuse with ESettingsError (nothing else may escape); a refusal
// names the file, and what it accepts keeps its promises: accounts named,
// values with their lines, ports and time-outs in range, a pin of 64
// lower-case hex digits, a login secret that is a source.
#include <string>

#include "app/SettingsFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    settings::SettingsFile file;
    try {
        file = settings::ParseSettings(text, "fuzz.toml");
    } catch (const ESettingsError& e) {
        fuzz::Check(e.Message().rfind("fuzz.toml", 0) == 0, "a refusal without the file name", e.Message());
        return 0;
    }
    for (const settings::Account& a : file.accounts) {
        fuzz::Check(!a.name.empty(), "an account without a name");
        if (a.port)
            fuzz::Check(a.port->value >= 1 && a.port->value <= 65535 && a.port->origin.line > 0, "port", a.name);
        if (a.timeoutMs) fuzz::Check(a.timeoutMs->value > 0 && a.timeoutMs->value <= 86400000, "timeout", a.name);
        if (a.pin) {
            fuzz::Check(a.pin->value.size() == 64, "pin length", a.pin->value);
            for (char c : a.pin->value)
                fuzz::Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "pin digit", a.pin->value);
        }
        if (a.secret) fuzz::Check(!a.secret->value.literal, "a literal login secret", a.name);
        if (a.server) fuzz::Check(!a.server->value.empty() && a.server->origin.line > 0, "server", a.name);
        if (a.oauth) fuzz::Check(a.oauth->provider.has_value(), "oauth without provider", a.name);
    }
    return 0;
}
