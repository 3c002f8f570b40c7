#include "message/addresses/TIdEMailAddressItem.h"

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

// A text in double quotes, with a backslash in front of each backslash and
// double quote. The parser trims what it collects at the closing quote, from
// the last escaped character on; so spaces and control bytes that begin that
// last stretch get a backslash too, and with keepEnds so do those at either
// end (a local part must keep them; a display name is trimmed anyway).
std::string QuoteString(std::string_view s, bool keepEnds) {
    std::size_t lastEscaped = s.find_last_of("\\\"");
    std::size_t lead = 0;  // escape [from, lead) and [trailing, end)
    std::size_t from = lastEscaped == std::string_view::npos ? 0 : lastEscaped + 1;
    if (lastEscaped != std::string_view::npos || keepEnds) {
        lead = from;
        while (lead < s.size() && bytes::IsTrimmable(static_cast<unsigned char>(s[lead]))) ++lead;
    }
    std::size_t trailing = s.size();
    if (keepEnds)
        while (trailing > lead && bytes::IsTrimmable(static_cast<unsigned char>(s[trailing - 1]))) --trailing;
    std::string r;
    r.reserve(s.size() + 8);
    r.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' || c == '"' || (i >= from && i < lead) || i >= trailing) r.push_back('\\');
        r.push_back(c);
    }
    r.push_back('"');
    return r;
}

std::string QuoteName(std::string_view s) { return QuoteString(s, false); }
std::string QuoteLocalPart(std::string_view s) { return QuoteString(s, true); }

// Whether text, read as one entry of an address list, stays one entry
// (no "," ";" or ":" outside quotes and comments; no quote or comment left
// open unless no entry follows) and parses to the given address.
bool ReadsBackAs(std::string_view text, const std::string& address, bool mayLeaveOpen) {
    bool inQuote = false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (depth > 0) {
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == '\\')
                ++i;
        } else if (inQuote) {
            if (c == '"')
                inQuote = false;
            else if (c == '\\')
                ++i;
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ',' || c == ';' || c == ':') {
            return false;
        }
    }
    if (!mayLeaveOpen && (inQuote || depth != 0)) return false;
    TIdEMailAddressItem item;
    try {
        item.SetText(text);
    } catch (const EIdEmailParseError&) {
        return false;
    }
    return item.Address() == address;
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
    while (bad != std::string_view::npos && local[bad] == '.') bad = local.find_first_not_of(kLocalPartChars, bad + 1);
    if (bad != std::string_view::npos) {
        std::string r = "<" + QuoteLocalPart(local);
        r.append(domain);
        r.push_back('>');
        return r;
    }
    if (!name_.empty()) {
        std::string r = "<";
        r.append(address_);
        r.push_back('>');
        return r;
    }
    return address_;
}

std::string TIdEMailAddressItem::Text() const { return ListEntryText(true); }

std::string TIdEMailAddressItem::ListEntryText(bool isLast) const {
    std::string namePart;
    if (!name_.empty() && name_ != bytes::UpperCase(address_))
        namePart = AllIn(name_, kNameChars) ? name_ : QuoteName(name_);
    std::string text = namePart.empty() ? AddressForm() : namePart + " " + AddressForm();
    if (address_.empty() || ReadsBackAs(text, address_, isLast)) return text;
    // The parser accepts some texts whose address the form above does not
    // carry (a space in the domain of an unbracketed address; a ">", or a
    // space beside a dot, in a domain that a bracketed form would cut; a
    // quote that only pairs up across the local part and the domain). Try
    // the other forms in turn: the recipients announced from a list rebuilt
    // from its own text must be the ones the list held.
    std::string prefix = namePart.empty() ? std::string() : namePart + " ";
    for (std::string candidate : {prefix + "<" + address_ + ">", prefix + address_, address_}) {
        if (ReadsBackAs(candidate, address_, isLast)) return candidate;
    }
    // Any address reads back from one quoted string between brackets: there
    // every escaped character is taken as it stands.
    return prefix + "<" + QuoteLocalPart(address_) + ">";
}

void TIdEMailAddressItem::SetText(std::string_view value) {
    address_.clear();
    name_.clear();
    // A line break inside a mailbox can only be folding white space; read it
    // as a space so it never reaches the address or the name.
    std::string d(value);
    std::replace_if(
        d.begin(), d.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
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
    if (inAddress && !bracketSeen && depth <= 0 && s < d.size()) AppendTrimmed(address_, std::string_view(d).substr(s));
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
