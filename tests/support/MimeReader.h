#pragma once
// The tests' independent MIME reader: a message parsed by Python's e-mail
// package (tests/support/mime_reader.py under /usr/bin/python3), so that
// what the program wrote is checked by code that is not its own.
#include <string>
#include <vector>

namespace mime {

// A leaf part as the parser sees it; absent values are "-".
struct Part {
    std::string contentType, transferEncoding, disposition, fileName;
    std::string payload;  // decoded bytes
    std::string defects;  // the parser's defect names, comma-separated, or "-"
};

struct Message {
    std::string error;  // empty when the reader ran (it fails on invalid base64)
    std::string contentType;
    bool multipart = false;
    std::string defects;
    std::vector<Part> parts;  // the leaf parts, in order
};

// The interpreter the reader runs under.
constexpr const char* kPython = "/usr/bin/python3";

// Parses mail data (transparency dots already removed).
Message Read(const std::string& mailData);

}  // namespace mime
