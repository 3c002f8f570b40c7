// WrapLine inserts break texts and never drops, adds or reorders a byte of
// the line: with the inserted breaks removed, the result is the line again.
// The break text begins with a byte that the line does not hold, so every
// break text in the result is one that WrapLine inserted.
#include <string>

#include "coders/TextUtils.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    int maxColumn = in.Byte() % 100;
    bool headerForm = in.Bool();
    std::string line = in.Rest();
    std::string breakText = headerForm ? "\r\n " : "\x01\n\t";
    std::string breakChars = headerForm ? "\t ," : " ,;";
    std::string clean;
    for (char c : line)
        if (c != breakText[0]) clean.push_back(c);
    std::string wrapped = WrapLine(clean, breakText, breakChars, maxColumn);
    std::string stripped;
    for (size_t i = 0; i < wrapped.size();) {
        if (wrapped.compare(i, breakText.size(), breakText) == 0) {
            i += breakText.size();
        } else {
            stripped.push_back(wrapped[i++]);
        }
    }
    fuzz::Check(stripped == clean, "WrapLine changed the line's bytes", wrapped);
    // A line without break characters, or short enough, comes back unchanged.
    if (clean.find_first_of(breakChars) == std::string::npos || clean.size() <= static_cast<size_t>(maxColumn)) {
        fuzz::Check(wrapped == clean, "WrapLine broke a line that has no place to break", wrapped);
    }
    return 0;
}
