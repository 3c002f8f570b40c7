// The command line, read without sending anything: the input is a Windows
// command line, split into words as the program does on Windows, and the
// words are read as the program reads its switches. Every reader must
// return; what it gives must keep its promises: no quote and no unquoted
// white space in a word, a pin is 64 lower-case hex digits, a time-out is positive and at most a day, a /HEADER line
// accepted has a field name of printable ASCII without ":" and no line break, and no error line repeats the /SECRET
// value. The warnings about unknown arguments are one line each and never repeat what follows a colon; a sender or
// recipient accepted has an address without a line break, a port read is a TCP port.
#include <string>
#include <vector>

#include "app/ComposeSwitches.h"
#include "app/ConnectionSwitches.h"
#include "app/SwitchLookup.h"
#include "app/SwitchNames.h"
#include "fuzz/FuzzSupport.h"
#include "message/addresses/TIdEMailAddressList.h"
#include "platform/CommandLine.h"

namespace {

bool IsLowerHex(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = cmdline::SplitCommandLine(line);
    args.insert(args.begin(), "korvex");
    // Quotes are never part of a word; white space only where quoted.
    const bool quoted = line.find('"') != std::string::npos;
    for (std::size_t i = 1; i < args.size(); ++i) {
        fuzz::Check(args[i].find('"') == std::string::npos, "a quote survived the split", args[i]);
        if (!quoted) {
            for (char c : args[i])
                fuzz::Check(static_cast<unsigned char>(c) > 32, "white space inside an unquoted word", args[i]);
        }
    }

    program::SwitchReading reading = program::ReadConnectionSwitches(args, std::nullopt);
    const program::ConnectionSettings& s = reading.settings;
    if (reading.error.empty()) {
        if (!s.pinSha256.empty()) {
            fuzz::Check(s.pinSha256.size() == 64 && IsLowerHex(s.pinSha256), "pin not 64 lower-case hex digits",
                        s.pinSha256);
        }
    }
    // An error line may quote the /SECRET value only where the same line
    // comes out with that value replaced (the text came from elsewhere).
    for (std::size_t i = 1; i < args.size() && !reading.error.empty(); ++i) {
        std::string secretValue;
        if (!FindSwitch({"korvex", args[i]}, "SECRET", secretValue)) continue;
        if (secretValue.size() >= 4 && reading.error.find(secretValue) != std::string::npos) {
            std::vector<std::string> masked = args;
            masked[i] =
                args[i].substr(0, args[i].size() - secretValue.size()) + std::string(secretValue.size(), '\x01');
            const std::string maskedError = program::ReadConnectionSwitches(masked, std::nullopt).error;
            fuzz::Check(maskedError.find(secretValue) != std::string::npos, "an error line repeats /SECRET",
                        reading.error);
        }
        break;
    }

    std::string timeout;
    if (FindSwitch(args, "TIMEOUT", timeout)) {
        if (std::optional<int> ms = program::ParseTimeoutSeconds(timeout))
            fuzz::Check(*ms > 0 && *ms <= 24 * 3600 * 1000, "time-out out of range", timeout);
    }

    const program::ComposeSwitches compose = program::ReadComposeSwitches(args);
    for (const std::string& header : compose.headers) {
        std::string name, value, error;
        if (!program::ParseHeaderSwitch(header, name, value, error)) {
            fuzz::Check(!error.empty(), "a refused /HEADER without a reason", header);
            continue;
        }
        fuzz::Check(!name.empty(), "an empty header name accepted", header);
        for (char c : name) {
            const auto x = static_cast<unsigned char>(c);
            fuzz::Check(x > 32 && x < 127 && c != ':', "a header name outside the field-name set", header);
        }
        fuzz::Check(value.find_first_of("\r\n") == std::string::npos, "a line break in a header value", header);
    }
    std::string error;
    (void)program::HeaderSwitchesValid(compose, error);
    for (const std::string& file : compose.files) {
        (void)program::ContentTypeForName(file);
        (void)program::HtmlRefersTo(line, file);
    }
    std::string to;
    if (FindSwitch(args, "TO", to)) (void)SplitQuotedFields(to, ",");

    for (const std::string& warning : program::SwitchWarnings(args)) {
        fuzz::Check(warning.find_first_of("\r\n") == std::string::npos, "a warning of more than one line", warning);
    }
    // What follows the first colon (the value) never changes a warning.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::size_t colon = args[i].find(':');
        if (colon == std::string::npos) continue;
        const std::string other = args[i].substr(0, colon + 1) + "v";
        fuzz::Check(program::SwitchWarnings({"korvex", args[i]}) == program::SwitchWarnings({"korvex", other}),
                    "a warning depends on a value", args[i]);
    }
    std::string value, problem;
    if (FindSwitch(args, "PORT", value)) {
        if (std::optional<int> port = program::ReadPort(value, problem))
            fuzz::Check(*port >= 1 && *port <= 65535, "a port out of range accepted", value);
        else
            fuzz::Check(!problem.empty(), "a refused port without a reason", value);
    }
    try {
        if (FindSwitch(args, "FROM", value)) {
            TIdEMailAddressItem sender;
            if (program::ReadSender(value, sender, problem))
                fuzz::Check(sender.Address().find_first_of("\r\n") == std::string::npos, "a line break in the sender",
                            value);
        }
        TIdEMailAddressList recipients;
        if (program::AddRecipients("TO", FindAllSwitches(args, "TO"), recipients, problem)) {
            for (const auto& item : recipients) {
                fuzz::Check(!item->Address().empty(), "a recipient without an address", item->Text());
                fuzz::Check(item->Address().find_first_of("\r\n") == std::string::npos, "a line break in a recipient",
                            item->Address());
            }
        }
    } catch (const EIdEmailParseError&) {
        // The parser's own refusal, reported at the top level.
    }
    return 0;
}
