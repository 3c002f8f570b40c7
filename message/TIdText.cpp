#include "message/TIdText.h"

#include <algorithm>
#include <string>

#include "coders/TextUtils.h"
#include "platform/ByteString.h"

namespace {

// RFC 2045 section 5.1: a token is printable US-ASCII other than the space
// and the tspecials; anything else goes out as a quoted string.
std::string ParameterValue(std::string_view v) {
    constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
    bool token = !v.empty();
    for (char c : v) {
        const auto x = static_cast<unsigned char>(c);
        if (x <= 32 || x >= 127 || kSpecials.find(c) != std::string_view::npos) token = false;
    }
    if (token) return std::string(v);
    std::string r = "\"";
    for (char c : v) {
        if (c == '\r' || c == '\n') continue;  // never part of a header value
        if (c == '\\' || c == '"') r.push_back('\\');
        r.push_back(c);
    }
    r.push_back('"');
    return r;
}

}  // namespace

bool TIdText::HasEightBitText() const {
    return std::any_of(body_.begin(), body_.end(), [](const std::string& line) {
        return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
    });
}

void TIdText::Assign(const TIdMessagePart& source) {
    if (&source == this) return;
    TIdMessagePart::Assign(source);
    if (auto* text = dynamic_cast<const TIdText*>(&source)) body_.Assign(text->body_);
}

void TIdText::SetHeaderCharSet(std::string_view charSet) {
    std::string type = PartHeaders().ReadHeader("Content-Type");
    if (type.empty()) {
        if (charSet.empty()) return;
        type = "text/plain";
    }
    type = bytes::Trim(RemoveHeaderParameter(type, "charset"));
    if (!charSet.empty()) {
        if (!type.empty() && type.back() != ';') type.push_back(';');
        type.append(" charset=").append(ParameterValue(charSet));
    } else if (!type.empty() && type.back() == ';') {
        type.pop_back();
    }
    PartHeaders().AssignHeader("Content-Type", bytes::Trim(type));
}
