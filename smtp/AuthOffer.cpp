/*
 * Collects the SASL mechanism names from the capability lines that carry the given tag.
 */
#include "smtp/AuthOffer.h"

#include <algorithm>

#include "platform/ByteString.h"

std::unique_ptr<TStringList> ParseAuthOffer(const TStringList* lines, const std::string& tag) {
    if (!lines) return nullptr;
    auto result = std::make_unique<TStringList>();
    for (const std::string& line : *lines) {
        const std::string u = bytes::UpperCase(line);
        // The tag's length plus one character, so "AUTH=LOGIN PLAIN" yields "AUTH=".
        const std::string p = u.substr(0, tag.size() + 1);
        if (!bytes::SameText(p, tag + " ") && !bytes::SameText(p, tag + "=")) continue;
        std::string s = u.substr(tag.size());
        // After the tag, "=LOGIN PLAIN" becomes " LOGIN PLAIN", which splits into LOGIN and PLAIN;
        // empty pieces are skipped.
        std::replace(s.begin(), s.end(), '=', ' ');
        std::size_t i = 0;
        while (i < s.size()) {
            std::size_t sp = s.find(' ', i);
            if (sp == std::string::npos) sp = s.size();
            if (sp > i) {
                std::string piece = s.substr(i, sp - i);
                if (std::find(result->begin(), result->end(), piece) == result->end()) result->Add(piece);
            }
            i = sp + 1;
        }
    }
    return result;
}
