#pragma once
// The command-line switch lookup and the quoted-field splitter of the program
// driver. Both are free functions without state of their own.
#include <string>
#include <string_view>
#include <vector>

// Looks up the switch `name` (without slash or colon, compared without regard
// to ASCII case) in args[1..n]; args[0] is the program's own path and is
// never taken for a switch (a path here may begin with "/").
//   "/NAME:value" (value form): sets `value` to everything after the colon.
//   "/NAME..."    (bare form, any other argument that starts with "/NAME"):
//                 leaves `value` as it was.
// Every argument is visited, so the last value-form match wins. Returns true
// when at least one argument matched in either form.
bool FindSwitch(const std::vector<std::string>& args, std::string_view name, std::string& value);

// The values of every value-form occurrence ("/NAME:value") of a repeatable
// switch, in command-line order; bare forms are not collected.
std::vector<std::string> FindAllSwitches(const std::vector<std::string>& args, std::string_view name);

// The five fields of SplitQuotedFields.
struct TQuotedFields {
    std::string field[5];
};

// Cuts `text` into at most five fields at `delimiter` (a one-character
// string; any other length never matches). Double quotes switch a quoted
// state on and off and are dropped; a delimiter inside quotes is kept as an
// ordinary character. Text after the fifth delimiter belongs to no field.
void SplitQuotedFields(std::string_view text, std::string_view delimiter, std::string& field1, std::string& field2,
                       std::string& field3, std::string& field4, std::string& field5);
TQuotedFields SplitQuotedFields(std::string_view text, std::string_view delimiter);
