#pragma once
// The one list of every switch the program reads, and what it is used for:
// the warning about an argument no switch reads (with the closest name),
// the words that ask for the usage text, and the test that no switch name
// begins with another (FindSwitch is a prefix test).
//
// A new switch adds its name to kSwitchNames in SwitchNames.cpp; a switch
// missing there is reported to the user as unknown.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace program {

// Every switch name, as FindSwitch takes it: without slash or colon, upper
// case, in alphabetical order.
std::span<const std::string_view> SwitchNames();

// True for the words other programs use to ask for help that the prefix
// lookup of /? and /HELP does not catch: -h, -?, -help, --help and a bare /h
// (exactly: /HELO, /HEADER and /HTMLF stay what they are).
bool IsHelpWord(std::string_view arg);

// The registered name closest to a mistyped one (compared without regard to
// case): the only name that begins with it, else the nearest by edit
// distance within a bound that grows with the length. Empty when nothing is
// close.
std::string ClosestSwitchName(std::string_view typed);

// One warning line (for standard error) per argument after args[0] that no
// switch reads, with the closest switch where there is one, and per
// argument that the prefix lookup takes for a shorter switch without its
// value (/SUBJECTS:x is a bare /SUBJECT). A line shows at most the switch
// name the user typed, never a value (which may be a secret) nor a word
// that is not a switch.
std::vector<std::string> SwitchWarnings(const std::vector<std::string>& args);

}  // namespace program
