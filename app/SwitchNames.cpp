#include "app/SwitchNames.h"

#include <algorithm>

#include "platform/ByteString.h"

namespace program {

namespace {

// Every switch the program reads, one per line in alphabetical order (a new
// name goes in its place, so that additions from different changes stay
// apart). The comment says where the switch is read.
constexpr std::string_view kSwitchNames[] = {
    "?",             // Program.cpp: the usage text
    "ACCOUNT",       // RunSettings.cpp
    "ATTACH",        // Program.cpp
    "AUTH",          // ConnectionSwitches.cpp
    "BCC",           // ComposeSwitches.cpp
    "BODYF",         // Program.cpp
    "BODYT",         // Program.cpp
    "CACERT",        // ConnectionSwitches.cpp
    "CC",            // ComposeSwitches.cpp
    "CHARSET",       // ComposeSwitches.cpp
    "CHECK",         // Program.cpp, ServerCheck.cpp
    "CONFIG",        // RunSettings.cpp
    "DELETESECRET",  // SecretStoreSwitches.cpp
    "DRYRUN",        // ComposeSwitches.cpp
    "FILE",          // ComposeSwitches.cpp
    "FROM",          // Program.cpp
    "HEADER",        // ComposeSwitches.cpp
    "HELO",          // ConnectionSwitches.cpp
    "HELP",          // Program.cpp: the usage text
    "HTMLF",         // ComposeSwitches.cpp
    "INSECURE",      // ConnectionSwitches.cpp
    "MSGID",         // Program.cpp
    "PIN",           // ConnectionSwitches.cpp
    "PORT",          // Program.cpp
    "PROXY",         // ConnectionSwitches.cpp
    "REPORT",        // ComposeSwitches.cpp
    "SECRET",        // ConnectionSwitches.cpp
    "SIGNIN",        // OAuthLogin.cpp
    "SMTP",          // Program.cpp
    "STORESECRET",   // SecretStoreSwitches.cpp
    "SUBJECT",       // Program.cpp
    "TIMEOUT",       // ConnectionSwitches.cpp
    "TLS",           // ConnectionSwitches.cpp
    "TO",            // Program.cpp
    "USER",          // ConnectionSwitches.cpp
    "VERBOSE",       // Program.cpp (with /?) and ConnectionSwitches.cpp
    "VERSION",       // Program.cpp
};

// Longest piece of a typed name repeated in a warning.
constexpr std::size_t kShownBytes = 40;

bool StartsWithNoCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
        if (bytes::UpCase(text[i]) != upperPrefix[i]) return false;
    }
    return true;
}

// The typed name as a warning may show it: control characters replaced (a
// console line stays one line and sends no terminal commands), cut at a
// character boundary when long.
std::string Shown(std::string_view typed) {
    std::string s;
    std::size_t end = typed.size();
    bool cut = false;
    if (end > kShownBytes) {
        end = kShownBytes;
        while (end > 0 && (static_cast<unsigned char>(typed[end]) & 0xC0) == 0x80) --end;
        cut = true;
    }
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(typed[i]);
        s += c < 32 || c == 127 ? '?' : typed[i];
    }
    if (cut) s += "...";
    return s;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours each cost 1 (FORM is one step from FROM).
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string Suggestion(std::string_view typed) {
    const std::string closest = ClosestSwitchName(typed);
    return closest.empty() ? std::string() : "; did you mean /" + closest + "?";
}

}  // namespace

std::span<const std::string_view> SwitchNames() { return kSwitchNames; }

bool IsHelpWord(std::string_view arg) {
    for (std::string_view word : {"/h", "-h", "-?", "-help", "--help"}) {
        if (bytes::SameText(arg, word)) return true;
    }
    return false;
}

std::string ClosestSwitchName(std::string_view typed) {
    const std::string upper = bytes::UpperCase(typed);
    if (upper.empty()) return {};
    // Cut short: the only name that begins with what was typed.
    std::string_view only;
    int beginning = 0;
    for (std::string_view name : kSwitchNames) {
        if (name.size() > upper.size() && name.substr(0, upper.size()) == upper) {
            only = name;
            ++beginning;
        }
    }
    if (beginning == 1) return std::string(only);
    // Mistyped: the nearest name, allowing about one slip per three letters.
    const std::size_t bound = upper.size() <= 3 ? 1 : upper.size() <= 6 ? 2 : 3;
    std::string_view best;
    std::size_t bestDistance = bound + 1;
    for (std::string_view name : kSwitchNames) {
        // Longer than any name plus the bound: nothing can be near.
        if (upper.size() > name.size() + bound) continue;
        const std::size_t distance = EditDistance(upper, name);
        if (distance < bestDistance && distance < std::max(upper.size(), name.size())) {
            best = name;
            bestDistance = distance;
        }
    }
    return std::string(best);
}

std::vector<std::string> SwitchWarnings(const std::vector<std::string>& args) {
    std::vector<std::string> warnings;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelpWord(arg)) continue;
        if (!arg.empty() && arg[0] == '/') {
            const std::string typed = arg.substr(0, arg.find(':'));
            std::string_view matched;
            for (std::string_view name : kSwitchNames) {
                if (StartsWithNoCase(arg, "/" + std::string(name))) matched = name;
            }
            if (matched.empty()) {
                const std::string suggestion = Suggestion(std::string_view(typed).substr(1));
                warnings.push_back("WARNING: " + Shown(typed) + " is not a switch and is ignored" +
                                   (suggestion.empty() ? "; /? /VERBOSE lists every switch" : suggestion));
            } else if (typed.size() > matched.size() + 1 && matched != "?" && matched != "HELP") {
                // (/?x and /Helpme ask for the usage text like /? itself.)
                // FindSwitch's bare form: /SUBJECTS:x is /SUBJECT without a value.
                warnings.push_back("WARNING: " + Shown(typed) + " is read as /" + std::string(matched) +
                                   " with no value (a value follows the name and a colon: /" + std::string(matched) +
                                   ":...)");
            }
            continue;
        }
        if (!arg.empty() && arg[0] == '-') {
            // The other programs' way of writing switches.
            std::string_view name = arg;
            while (!name.empty() && name[0] == '-') name.remove_prefix(1);
            name = name.substr(0, name.find_first_of(":="));
            const std::string typed = arg.substr(0, arg.find_first_of(":="));
            warnings.push_back("WARNING: " + Shown(typed) + " is ignored: switches begin with /" + Suggestion(name));
            continue;
        }
        // Not repeated: a stray word may be a secret or part of a value.
        std::string_view name = arg;
        name = name.substr(0, name.find(':'));
        warnings.push_back("WARNING: argument " + std::to_string(i) +
                           " is not a switch and is ignored (switches begin with /, and a value with spaces goes in "
                           "quotes: \"/SUBJECT:Hello there\")" +
                           Suggestion(name));
    }
    return warnings;
}

}  // namespace program
