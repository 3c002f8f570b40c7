/*
 * Finds slash switches on a command line and splits a value into at most five quoted fields.
 * FindSwitch and FindAllSwitches build an upper-case "/NAME" or "/NAME:" pattern and test each
 * argument after index 0 with StartsWithUpper. The five-output SplitQuotedFields calls the
 * struct-returning one and moves its fields out.
 */
#include "app/SwitchLookup.h"

#include "platform/ByteString.h"

namespace {

// True when the first `prefix.size()` bytes of `arg`, ASCII upper-cased,
// equal `prefix` (already upper case). A shorter argument never matches.
bool StartsWithUpper(std::string_view arg, std::string_view prefix) {
    if (arg.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (bytes::UpCase(arg[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool FindSwitch(const std::vector<std::string>& args, std::string_view name, std::string& value) {
    const std::string bare = "/" + bytes::UpperCase(name);
    const std::string valued = bare + ":";
    bool found = false;
    // Index 0 is the program's path: on this platform it can start with "/".
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value form must be tested first: "/NAME:" also starts with "/NAME", so in the other
        // order the value would never be set.
        if (StartsWithUpper(arg, valued)) {
            value = arg.substr(valued.size());
            found = true;
        } else if (StartsWithUpper(arg, bare)) {
            found = true;
        }
    }
    return found;
}

std::vector<std::string> FindAllSwitches(const std::vector<std::string>& args, std::string_view name) {
    const std::string valued = "/" + bytes::UpperCase(name) + ":";
    std::vector<std::string> values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (StartsWithUpper(args[i], valued)) values.push_back(args[i].substr(valued.size()));
    }
    return values;
}

void SplitQuotedFields(std::string_view text, std::string_view delimiter, std::string& field1, std::string& field2,
                       std::string& field3, std::string& field4, std::string& field5) {
    TQuotedFields f = SplitQuotedFields(text, delimiter);
    field1 = std::move(f.field[0]);
    field2 = std::move(f.field[1]);
    field3 = std::move(f.field[2]);
    field4 = std::move(f.field[3]);
    field5 = std::move(f.field[4]);
}

TQuotedFields SplitQuotedFields(std::string_view text, std::string_view delimiter) {
    TQuotedFields f;
    std::size_t current = 0;  // 0-based field index; 5 and above: dropped
    bool quoted = false;
    // With a delimiter of any other length nothing splits, so all text except quotes lands in
    // field 0.
    const bool oneChar = delimiter.size() == 1;
    for (char c : text) {
        // Given `a,"b,c",d` and ",", the fields are a, b,c and d.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && oneChar && c == delimiter[0]) {
            ++current;
        } else if (current < 5) {
            f.field[current] += c;
        }
    }
    return f;
}
