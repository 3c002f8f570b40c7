/*
 * Parses, checks and prints enhanced status codes. IsValidEnhancedCode judges the shape of the
 * text up to its first space. SetReplyAsStr runs that test, then turns the three parts into
 * numbers, and ReplyAsStr prints them back. While Available is false the numbers carry no meaning
 * and ReplyAsStr gives an empty string.
 */
#include "smtp/connection/TIdSMTPEnhancedCode.h"

#include <charconv>
#include <limits>

#include "platform/ByteString.h"

namespace {

std::string UpToSpace(const std::string& text) {
    std::size_t sp = text.find(' ');
    return sp == std::string::npos ? text : text.substr(0, sp);
}

// Splits s at its first "." into head and tail (tail empty without one).
void SplitAtDot(const std::string& s, std::string& head, std::string& tail) {
    std::size_t dot = s.find('.');
    if (dot == std::string::npos) {
        head = s;
        tail.clear();
    } else {
        head = s.substr(0, dot);
        tail = s.substr(dot + 1);
    }
}

// The whole text is one decimal integer with an optional sign.
bool IsInt64(const std::string& s) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars accepts '-' but not '+', so a leading '+' is skipped here. "+1" and "-1" pass;
    // "", "+" and "1a" fail.
    if (*b == '+') ++b;
    if (b == e) return false;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && p == e;
}

// The part's value as an unsigned field; 0 when it is not an integer or
// does not fit (a negative number, for one).
std::uint32_t FieldValue(const std::string& s) {
    auto v = bytes::TryStrToInt(s);
    if (!v || *v < 0) return 0;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

bool IsValidEnhancedCode(const std::string& text) {
    if (bytes::Trim(text).empty()) return true;
    const std::string w = UpToSpace(text);
    std::string p1, rest, p2, rest2;
    SplitAtDot(w, p1, rest);
    if (p1.empty() || (p1[0] != '2' && p1[0] != '4' && p1[0] != '5')) return false;
    SplitAtDot(rest, p2, rest2);
    return IsInt64(p2) && IsInt64(rest2);
}

void TIdSMTPEnhancedCode::SetStatusClass(std::uint32_t value) {
    if (value != 2 && value != 4 && value != 5) throw EIdSMTPReplyInvalidClass("Invalid Reply Class.");
    statusClass_ = value;
}

void TIdSMTPEnhancedCode::SetAvailable(bool value) {
    // Turning on a code that is already available does nothing, so its numbers stay. Turning a
    // code off keeps its numbers as well.
    if (value == available_) return;
    if (value) {
        statusClass_ = 2;
        subject_ = 0;
        details_ = 0;
    }
    available_ = value;
}

std::string TIdSMTPEnhancedCode::ReplyAsStr() const {
    if (!available_) return std::string();
    // Each part is cut to its leading digits: class 5, subject 1234 and details 7 print as
    // "5.123.7".
    return bytes::IntToStr(statusClass_).substr(0, 1) + "." + bytes::IntToStr(subject_).substr(0, 3) + "." +
           bytes::IntToStr(details_).substr(0, 3);
}

void TIdSMTPEnhancedCode::SetReplyAsStr(const std::string& text) {
    if (!IsValidEnhancedCode(text)) throw EIdSMTPReplyInvalidReplyString("Invalid Reply String.");
    const std::string w = UpToSpace(text);
    if (w.empty()) {
        available_ = false;
        return;
    }
    std::string p1, rest, p2, p3;
    SplitAtDot(w, p1, rest);
    SplitAtDot(rest, p2, p3);
    // A part that is not an integer, or is negative, becomes 0. "5x.1.1" therefore gives class 0
    // even though it passed the shape test.
    statusClass_ = FieldValue(p1);
    subject_ = FieldValue(p2);
    details_ = FieldValue(p3);
    available_ = true;
}

void TIdSMTPEnhancedCode::Assign(const TIdSMTPEnhancedCode& source) {
    if (&source == this) return;
    available_ = source.available_;
    // The class goes through SetStatusClass, so a source whose class is not 2, 4 or 5 throws
    // EIdSMTPReplyInvalidClass.
    SetStatusClass(source.statusClass_);
    subject_ = source.subject_;
    details_ = source.details_;
}
