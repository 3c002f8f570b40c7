#include "message/TIdEMailAddressItem.h"

#include <algorithm>

#include "platform/ByteString.h"

namespace {

// Characters a local part may hold without quoting (RFC 5322 atext).
constexpr std::string_view kLocalPartChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";
// A display name may also hold spaces without quoting.
constexpr std::string_view kNameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~ ";

bool AllIn(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

// Appends c to out, with a backslash in front of a backslash or a double quote.
void AppendEscaped(std::string& out, char c) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
}

// A display name in double quotes.
std::string QuoteName(std::string_view s) {
    std::string r;
    r.reserve(s.size() + 2);
    r.push_back('"');
    for (char c : s) AppendEscaped(r, c);
    r.push_back('"');
    return r;
}

// A local part in double quotes. The parser trims the text it collects at a
// closing quote, so spaces and control bytes at either end are written with a
// backslash in front: that keeps them through a parse.
std::string QuoteLocalPart(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && bytes::IsTrimmable(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && bytes::IsTrimmable(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string r;
    r.reserve(s.size() + 2 + (s.size() - (e - b)));
    r.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i < b || i >= e) r.push_back('\\');
        AppendEscaped(r, s[i]);
    }
    r.push_back('"');
    return r;
}

bool IsTrimmableChar(char c) { return bytes::IsTrimmable(static_cast<unsigned char>(c)); }

// Whether a domain (the text after the "@") reads back unchanged between
// angle brackets: there ">" ends it, "(" starts a comment, and each piece
// between dots is trimmed.
bool DomainFitsBrackets(std::string_view domain) {
    if (domain.find_first_of(">(") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (!IsTrimmableChar(domain[i])) continue;
        if (i == 0 || i + 1 == domain.size() || domain[i - 1] == '.' || domain[i + 1] == '.') return false;
    }
    return true;
}

// Whether a domain reads back unchanged after a bare "@": there a space
// ends a piece, "(" starts a comment and the end is trimmed.
bool DomainFitsBare(std::string_view domain) {
    return domain.find_first_of(" (") == std::string_view::npos &&
           (domain.empty() || !IsTrimmableChar(domain.back()));
}

void TrimInPlace(std::string& s) {
    while (!s.empty() && bytes::IsTrimmable(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && bytes::IsTrimmable(static_cast<unsigned char>(s[b]))) ++b;
    if (b > 0) s.erase(0, b);
}

void AppendTrimmed(std::string& out, std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && bytes::IsTrimmable(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && bytes::IsTrimmable(static_cast<unsigned char>(s[e - 1]))) --e;
    out.append(s.substr(b, e - b));
}

}  // namespace

void TIdEMailAddressItem::Assign(const TIdEMailAddressItem& other) {
    if (&other == this) return;
    address_ = other.address_;
    name_ = other.name_;
}

std::string TIdEMailAddressItem::AddressForm() const {
    if (address_.empty()) return name_.empty() ? std::string() : std::string("<>");
    std::size_t at = address_.rfind('@');
    std::string_view all(address_);
    std::string_view local = at == std::string::npos ? all : all.substr(0, at);
    std::string_view domain = at == std::string::npos ? std::string_view() : all.substr(at);
    // A dot is fine in an unquoted local part, but any other character
    // outside the plain set (a space, a comma, an "@", ...) needs quoting
    // wherever it stands; otherwise the text would parse back to a
    // different mailbox.
    std::size_t bad = local.find_first_not_of(kLocalPartChars);
    while (bad != std::string_view::npos && local[bad] == '.')
        bad = local.find_first_not_of(kLocalPartChars, bad + 1);
    if (bad != std::string_view::npos) {
        std::string r = "<" + QuoteLocalPart(local);
        r.append(domain);
        r.push_back('>');
        return r;
    }
    if (!name_.empty()) {
        // A domain that cannot stand between brackets (only a parse of an
        // unbracketed address makes one) is written bare after the name,
        // which still reads back as that name and address.
        std::string_view domainText = domain.empty() ? domain : domain.substr(1);
        if (!DomainFitsBrackets(domainText) && DomainFitsBare(domainText)) return address_;
        std::string r = "<";
        r.append(address_);
        r.push_back('>');
        return r;
    }
    return address_;
}

std::string TIdEMailAddressItem::Text() const {
    if (name_.empty() || name_ == bytes::UpperCase(address_)) return AddressForm();
    if (AllIn(name_, kNameChars)) return name_ + " " + AddressForm();
    return QuoteName(name_) + " " + AddressForm();
}

void TIdEMailAddressItem::SetText(std::string_view value) {
    address_.clear();
    name_.clear();
    // A line break inside a mailbox can only be folding white space; read it
    // as a space so it never reaches the address or the name.
    std::string d(value);
    std::replace_if(d.begin(), d.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    TrimInPlace(d);
    if (d.empty()) return;

    constexpr std::string_view kStart = "(\"< @\t";
    if (d.find_first_of(kStart) == std::string::npos) {
        address_ = std::move(d);
        return;
    }

    bool inAddress = false, bracketSeen = false, inQuote = false, atSeen = false;
    int depth = 0;
    std::size_t s = 0;  // the unconsumed text is d[s..]
    auto before = [&](std::size_t p) { return std::string_view(d).substr(s, p - s); };
    std::size_t p = d.find_first_of(kStart, s);
    while (p != std::string::npos) {
        switch (d[p]) {
            case ' ':
            case '\t':
                if (p != s) {
                    if (atSeen)
                        AppendTrimmed(address_, before(p));
                    else
                        name_.append(std::string_view(d).substr(s, p - s + 1));
                }
                s = p + 1;
                break;
            case '"':
                if (inQuote) {
                    AppendTrimmed(bracketSeen ? address_ : name_, before(p));
                    s = p + 1;
                    inQuote = false;
                } else {
                    inQuote = true;
                    // Drop only the quote: shift the pending text right by one.
                    std::copy_backward(d.begin() + static_cast<std::ptrdiff_t>(s),
                                       d.begin() + static_cast<std::ptrdiff_t>(p),
                                       d.begin() + static_cast<std::ptrdiff_t>(p) + 1);
                    ++s;
                }
                break;
            case '(':
                ++depth;
                if (p != s) {
                    if (inAddress)
                        AppendTrimmed(address_, before(p));
                    else if (depth == 1)
                        name_.append(before(p));
                }
                s = p + 1;
                break;
            case ')':
                --depth;
                s = p + 1;
                break;
            case '.':
                if (bracketSeen) {
                    AppendTrimmed(address_, before(p));
                    address_.push_back('.');
                    s = p + 1;
                    while (s < d.size() && bytes::IsTrimmable(static_cast<unsigned char>(d[s]))) ++s;
                } else {
                    address_.append(std::string_view(d).substr(s, p - s + 1));
                    s = p + 1;
                }
                break;
            case '<':
                if (p != s) name_.append(before(p));
                TrimInPlace(name_);
                bracketSeen = true;
                inAddress = true;
                s = p + 1;
                break;
            case '>':
                inAddress = false;
                atSeen = false;
                AppendTrimmed(address_, before(p));
                s = p + 1;
                break;
            case '@':
                atSeen = true;
                if (!inAddress) {
                    if (bracketSeen) throw EIdEmailParseError("@ Outside address");
                    inAddress = true;
                }
                address_.append(std::string_view(d).substr(s, p - s + 1));
                s = p + 1;
                break;
            case '\\':
                if (inQuote) {
                    std::string& target = inAddress ? address_ : name_;
                    target.append(before(p));
                    if (p + 1 < d.size()) target.push_back(d[p + 1]);
                }
                s = std::min(p + 2, d.size());
                break;
            default:
                s = p + 1;
                break;
        }

        std::string_view delimiters;
        if (depth > 0)
            delimiters = "()\\";
        else if (inQuote)
            delimiters = "\"\\";
        else if (atSeen && bracketSeen)
            delimiters = ".>(";
        else if (atSeen)
            delimiters = ".( ";
        else if (inAddress)
            delimiters = "\"(@>";
        else
            delimiters = kStart;
        p = s < d.size() ? d.find_first_of(delimiters, s) : std::string::npos;
    }
    // The rest of the text is glued onto an unbracketed address; not when it
    // lies inside a comment that was never closed: comment text is dropped
    // everywhere else too, and it could carry "," or ":" into the address,
    // which would then no longer survive being written as a list and read
    // back.
    if (inAddress && !bracketSeen && depth <= 0 && s < d.size())
        AppendTrimmed(address_, std::string_view(d).substr(s));
}

std::string TIdEMailAddressItem::Domain() const {
    std::size_t at = address_.rfind('@');
    return at == std::string::npos ? std::string() : address_.substr(at + 1);
}

void TIdEMailAddressItem::SetDomain(std::string_view v) {
    std::size_t at = address_.find('@');
    if (at != std::string::npos) address_.erase(at);
    address_.push_back('@');
    address_.append(v);
}

std::string TIdEMailAddressItem::User() const {
    std::size_t at = address_.rfind('@');
    return at == std::string::npos ? std::string() : address_.substr(0, at);
}

void TIdEMailAddressItem::SetUser(std::string_view v) {
    std::size_t at = address_.find('@');
    if (at != std::string::npos) address_.erase(0, at + 1);
    std::string r(v);
    r.push_back('@');
    address_.insert(0, r);
}
