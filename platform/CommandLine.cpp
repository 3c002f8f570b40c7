/*
 * Splits a raw command line into words: white space outside quotes separates words, and each
 * double quote toggles quoting and is dropped, so a"b c"d becomes the single word ab cd.
 */
#include "platform/CommandLine.h"

namespace cmdline {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto white = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (i < n) {
        while (i < n && white(line[i])) ++i;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        for (; i < n && (quoted || !white(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                word += line[i];
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace cmdline
