/*
 * Handles the two switches that manage the system's secret store, and reads stored secrets back
 * for /SECRET:store:. RunSecretStoreSwitches checks that the switch stands alone and names a valid
 * secret. It then hands off to StoreSecret, which reads the new value through a SecretInput, or to
 * DeleteSecret. Both map store exceptions the same way: an unavailable store goes to the console
 * with kExitBadCommand, and a store that failed goes to the error console with kExitFailure.
 * Strings that hold a secret are wiped by a WipeOnExit guard when they leave scope.
 */
#include "app/SecretStoreSwitches.h"

#include "app/Program.h"
#include "app/SwitchLookup.h"
#include "platform/SecretStore.h"

namespace program {

namespace {

// Shown when args does not hold exactly two entries, the program's path and one switch.
const char* const kAlone =
    "/STORESECRET and /DELETESECRET take no other switch: they manage the secret store and send nothing";
// Appended to an unavailable store's message, both in StoreSecret and in ReadStoredSecret.
const char* const kNoStoreAdvice =
    "Keep the secret in a file that only you can read and give /SECRET:file:PATH instead.";
const char* const kNoInput =
    "Standard input gave no line: pipe the secret in (its first line is stored) or run on a terminal to type it.";

// Wipes a string that held a secret when it leaves scope.
struct WipeOnExit {
    // The guard holds a reference, so the guarded string must be declared before the guard; the
    // guard's destructor then runs before the string is destroyed, on return and on exceptions
    // alike.
    std::string& s;
    ~WipeOnExit() { secretstore::Wipe(s); }
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The new secret: typed twice on a terminal, or the first line of what is
// piped in. Empty with `problem` set when there is none to store.
std::string AskForSecret(const std::string& name, const SecretInput& input, std::string& problem) {
    // Piped input is taken without a second copy to confirm it. An empty first line comes back
    // with no problem set and is left to SecretProblem in StoreSecret.
    if (!input.inputIsTerminal()) {
        std::optional<std::string> line = input.firstLineOfInput();
        if (!line) problem = kNoInput;
        return line ? std::move(*line) : std::string();
    }
    std::string first = input.askTerminal("Secret to store as " + name + ": ");
    // Each entry gets its guard as soon as it exists, so it is wiped on a mismatch and also if the
    // second prompt throws.
    WipeOnExit wipeFirst{first};
    std::string second = input.askTerminal("The same again: ");
    WipeOnExit wipeSecond{second};
    if (first != second) {
        problem = "The two entries differ: nothing was stored.";
        return {};
    }
    // This copy is what leaves the function: first and second are wiped as their guards run on
    // return, and the caller's guard wipes the copy.
    std::string secret = first;
    return secret;
}

int StoreSecret(const std::string& name, TConsole& console, TConsole& errors, const SecretInput& input) {
    std::string problem;
    std::string secret;
    // The guard watches secret itself, so the value move-assigned from AskForSecret is wiped on
    // every exit, the store's exceptions included.
    WipeOnExit wipe{secret};
    try {
        // The store is asked first, so nobody types a secret for a store
        // that is not there (and a locked one is unlocked before).
        if (std::optional<std::string> old = secretstore::Read(name)) secretstore::Wipe(*old);
        try {
            secret = AskForSecret(name, input, problem);
        } catch (const ESecretUnavailable& e) {
            problem = e.Message();
        }
        // Only a value that came in without a problem is checked against the store's own rules.
        if (problem.empty()) problem = secretstore::SecretProblem(secret);
        if (!problem.empty()) {
            console.WriteLine(problem);
            return kExitBadCommand;
        }
        // Store reports whether an entry under this name already existed, which picks the wording
        // below.
        const bool replaced = secretstore::Store(name, secret);
        console.WriteLine("The secret " + Quoted(name) + (replaced ? " is replaced in " : " is stored in ") +
                          secretstore::StoreName() + "; use it with /SECRET:store:" + name);
        return kExitOk;
    } catch (const ESecretStoreUnavailable& e) {
        console.WriteLine(e.Message() + " " + kNoStoreAdvice);
        return kExitBadCommand;
    } catch (const ESecretStoreFailed& e) {
        errors.WriteLine(e.Message());
        return kExitFailure;
    }
}

// When Remove returns false there was nothing under the name; that counts as a bad command, not as
// a store failure.
int DeleteSecret(const std::string& name, TConsole& console, TConsole& errors) {
    try {
        if (!secretstore::Remove(name)) {
            console.WriteLine("There is no secret " + Quoted(name) + " in " + secretstore::StoreName() + ".");
            return kExitBadCommand;
        }
        console.WriteLine("The secret " + Quoted(name) + " is removed from " + secretstore::StoreName() + ".");
        return kExitOk;
    } catch (const ESecretStoreUnavailable& e) {
        console.WriteLine(e.Message());
        return kExitBadCommand;
    } catch (const ESecretStoreFailed& e) {
        errors.WriteLine(e.Message());
        return kExitFailure;
    }
}

}  // namespace

// Each member forwards to the platform's terminal and standard-input functions when it is called,
// not when the SecretInput is built.
SecretInput SystemSecretInput() {
    SecretInput input;
    input.inputIsTerminal = [] { return secretstore::InputIsTerminal(); };
    input.askTerminal = [](const std::string& prompt) { return secrets::ReadFromTerminal(prompt); };
    input.firstLineOfInput = [] { return secretstore::FirstLineOfInput(); };
    return input;
}

// Only the presence of either switch matters here; the name each would carry is discarded.
bool ManagesSecretStore(const std::vector<std::string>& args) {
    std::string ignored;
    return FindSwitch(args, "STORESECRET", ignored) || FindSwitch(args, "DELETESECRET", ignored);
}

int RunSecretStoreSwitches(const std::vector<std::string>& args, TConsole& console, TConsole& errors,
                           const SecretInput& input) {
    if (args.size() != 2) {
        console.WriteLine(kAlone);
        return kExitBadCommand;
    }
    std::string name;
    // With exactly two arguments, a miss on STORESECRET is looked up again as DELETESECRET, and
    // the name comes from whichever matched.
    const bool store = FindSwitch(args, "STORESECRET", name);
    if (!store) FindSwitch(args, "DELETESECRET", name);
    const char* const switchName = store ? "STORESECRET" : "DELETESECRET";
    if (name.empty()) {
        console.WriteLine(std::string("The ") + switchName + " switch needs the secret's name eg /" + switchName +
                          ":work");
        return kExitBadCommand;
    }
    // NameProblem returns empty for an acceptable name; any text it returns is printed as the
    // reason.
    if (std::string problem = secretstore::NameProblem(name); !problem.empty()) {
        console.WriteLine(problem);
        return kExitBadCommand;
    }
    return store ? StoreSecret(name, console, errors, input) : DeleteSecret(name, console, errors);
}

// Wraps secretstore::Read for /SECRET:store:. An unavailable store is rethrown with the file
// advice added. An absent secret becomes an ESecretUnavailable that names the /STORESECRET switch
// to use. ESecretStoreFailed is not caught here.
std::string ReadStoredSecret(const std::string& name) {
    std::optional<std::string> secret;
    try {
        secret = secretstore::Read(name);
    } catch (const ESecretStoreUnavailable& e) {
        throw ESecretStoreUnavailable(e.Message() + " " + kNoStoreAdvice);
    }
    if (!secret) {
        throw ESecretUnavailable("There is no secret " + Quoted(name) + " in " + secretstore::StoreName() +
                                 ": store it with korvex /STORESECRET:" + name);
    }
    return std::move(*secret);
}

// One line per switch, STORESECRET first.
std::vector<std::string> SecretStoreUsageLines() {
    return {
        "/STORESECRET:name - Keep a secret in the system's secret store for /SECRET:store:name (typed twice, or "
        "the first line of standard input); sends nothing",
        "/DELETESECRET:name - Remove that secret from the system's secret store; sends nothing",
    };
}

}  // namespace program
