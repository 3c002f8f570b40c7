#pragma once
// The system's secret store from the command line: /STORESECRET:NAME keeps
// a secret there (typed twice on the terminal without echo, or the first
// line of standard input when that is not a terminal), /DELETESECRET:NAME
// removes one; both send nothing. And /SECRET:store:NAME, which reads one
// for the login.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/TConsole.h"

namespace program {

// Where a new secret comes from; SystemSecretInput() asks the terminal and
// standard input, tests put their own in.
struct SecretInput {
    std::function<bool()> inputIsTerminal;
    // Shows the prompt on the terminal and reads one line without echo.
    std::function<std::string(const std::string& prompt)> askTerminal;
    // The first line of standard input; nullopt when it gave nothing.
    std::function<std::optional<std::string>()> firstLineOfInput;
};
SecretInput SystemSecretInput();

// True when args (args[0] is the program's path) hold /STORESECRET or
// /DELETESECRET: the run then manages the store and sends nothing.
bool ManagesSecretStore(const std::vector<std::string>& args);

// Runs /STORESECRET or /DELETESECRET, alone on the command line. What was
// done, or why nothing was, goes to `console`; a store that failed at its
// work goes to `errors`. Returns kExitOk; kExitBadCommand when the switch
// cannot be used, no store is available, the two entries differ, the
// secret is empty or the name is not there to remove (nothing was changed);
// kExitFailure when the store refused. Never shows the secret.
int RunSecretStoreSwitches(const std::vector<std::string>& args, TConsole& console, TConsole& errors,
                           const SecretInput& input);

// The secret kept under `name`, for /SECRET:store:NAME. Throws
// ESecretUnavailable with a message that says what to do: store one with
// /STORESECRET, or, with no store here, use a file.
std::string ReadStoredSecret(const std::string& name);

// One usage line per switch of the store, printed after the fourteen.
std::vector<std::string> SecretStoreUsageLines();

}  // namespace program
