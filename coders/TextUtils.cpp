/*
 * Collects text helpers for mail headers and line-based streams: RFC 5322 date formatting with a
 * numeric zone offset, line wrapping that respects quotes and double-byte characters, removing a
 * header parameter, cutting at a delimiter, list lookups, 1-based character tests, and reading and
 * writing lines on a TStream. Routines that take a lead-byte predicate fall back to the system
 * code set when given null, through a table built once on first use.
 */
#include "coders/TextUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ByteString.h"
#include "platform/SystemInfo.h"

namespace {

// Fixed English names: RFC 5322 dates never follow the user's locale.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The system code set's lead bytes, looked up once: the per-byte loops
// below then cost a table read.
struct SystemLeadBytes {
    // lead[c] says whether byte c starts a double-byte character; any says whether any byte does.
    bool lead[256] = {};
    bool any = false;
    SystemLeadBytes() {
        for (int c = 0; c < 256; ++c) {
            lead[c] = sysinfo::IsLeadByte(static_cast<unsigned char>(c));
            any = any || lead[c];
        }
    }
};
const SystemLeadBytes& SystemLead() {
    // A function-local static, built on the first call; C++ makes that initialization run once
    // even with concurrent callers.
    static const SystemLeadBytes table;
    return table;
}
bool IsSystemLeadByte(unsigned char c) { return SystemLead().lead[c]; }

// A null predicate selects the cached system table.
TLeadBytePredicate OrSystem(TLeadBytePredicate p) { return p ? p : &IsSystemLeadByte; }

bool HasLeadBytes(TLeadBytePredicate isLead) {
    // The system predicate is answered from the cached flag; any other predicate is probed over
    // bytes 128..255 only.
    if (isLead == &IsSystemLeadByte) return SystemLead().any;
    for (int c = 128; c < 256; ++c)
        if (isLead(static_cast<unsigned char>(c))) return true;
    return false;
}

}  // namespace

std::string FormatInternetDate(TDateTime localTime, std::chrono::minutes offsetFromUtc) {
    TDateTimeParts d = datetime::Decode(localTime);
    // Out-of-range fields fall back to index 0 instead of reading past the name arrays.
    int dow = (d.dayOfWeek >= 1 && d.dayOfWeek <= 7) ? d.dayOfWeek - 1 : 0;
    int mon = (d.month >= 1 && d.month <= 12) ? d.month - 1 : 0;
    long long off = offsetFromUtc.count();
    char sign = off < 0 ? '-' : '+';
    // Example: an offset of -330 minutes gives sign '-', a = 330, then 05 and 30, printed as
    // "-0530".
    long long a = std::llabs(off);
    char buf[96];
    // The day is not zero-padded; the time fields are two digits each.
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02lld%02lld", kDayNames[dow], d.day,
                  kMonthNames[mon], d.year, d.hour, d.minute, d.second, sign, a / 60, a % 60);
    return buf;
}

std::string FormatInternetDate(TDateTime localTime) { return FormatInternetDate(localTime, LocalOffsetFromUtc()); }

std::chrono::minutes LocalOffsetFromUtc() {
    // The platform reports the offset of the zone state in force right now
    // (standard or daylight time), so each date carries the current zone.
    return std::chrono::minutes(datetime::LocalUtcOffsetMinutes());
}

std::string WrapLine(std::string_view line, std::string_view breakText, std::string_view breakChars, int maxColumn,
                     TLeadBytePredicate isLeadByte) {
    isLeadByte = OrSystem(isLeadByte);
    const std::size_t len = line.size();
    const std::size_t btLen = breakText.size();
    auto at = [&](std::size_t pos) { return line[pos - 1]; };  // 1-based
    auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string_view::npos; };

    std::string result;
    result.reserve(len + len / 8 + 8);
    // These are 1-based. p is the scan position, s the start of the pending segment, b the last
    // break point, c the column, q the open quote character, and e whether breakText matched.
    std::size_t p = 1, s = 1, b = 0;
    long long c = 1;
    char q = 0;
    bool e = false;
    while (p <= len) {
        const char ch = at(p);
        // The trail byte is skipped here and p and c advance again below, so the pair counts two
        // columns.
        if (isLeadByte(static_cast<unsigned char>(ch))) {
            // A double-byte pair is never split and never breaks.
            ++p;
            ++c;
        } else if (btLen > 0 && ch == breakText[0]) {
            if (q == 0) {
                // breakText is compared case-insensitively. On a match, p moves to its last
                // character, which becomes the break point and forces a break below.
                e = (p - 1 + btLen <= len) && bytes::SameText(line.substr(p - 1, btLen), breakText);
                if (e) {
                    p += btLen - 1;
                    b = p;
                }
            }
        } else if (isBreakChar(ch)) {
            if (q == 0) b = p;
        } else if (ch == '"') {
            if (q == ch)
                q = 0;
            else if (q == 0)
                q = ch;
        }
        ++p;
        ++c;
        // No break is taken while a quote is open.
        if (q != 0) continue;
        // Break on a matched breakText, or when past maxColumn with a break point after the
        // segment start. c then restarts at the characters already scanned past b.
        if (e || (c > maxColumn && b > s)) {
            c = static_cast<long long>(p) - static_cast<long long>(b);
            // The segment is emitted through the break character.
            result.append(line.substr(s - 1, b - s + 1));
            if (ch != '"') {
                while (p <= len && (isBreakChar(at(p)) || at(p) == '\r' || at(p) == '\n')) ++p;
                if (!e && p < len) result.append(breakText);
            }
            ++b;
            s = b;
            e = false;
        }
    }
    // Whatever follows the last break is appended unchanged.
    if (s <= len) result.append(line.substr(s - 1));
    return result;
}

std::string RemoveHeaderParameter(std::string_view value, std::string_view name) {
    const std::string upperValue = bytes::UpperCase(value);
    // Both strings are uppercased, so the match ignores case; 0 means not found, as the check
    // below treats it.
    const std::size_t at = bytes::Pos(bytes::UpperCase(name), upperValue);
    if (at == 0) return std::string(value);
    std::string result(value.substr(0, at - 1));
    bool quoted = false;
    // Scans from the name to the first ';' outside quotes and keeps what follows it. Example: "a;
    // name=x; b" with "name" gives "a; " + " b" = "a;  b".
    for (std::size_t i = at - 1; i < value.size(); ++i) {
        if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ';' && !quoted) {
            result.append(value.substr(i + 1));
            return result;
        }
    }
    // With no ';' after the parameter it was the last one, so the kept prefix is trimmed and its
    // trailing ';' dropped.
    result = bytes::Trim(result);
    if (!result.empty() && result.back() == ';') result.pop_back();
    return result;
}

std::string LocalComputerName() { return sysinfo::ComputerName(); }

std::string CutAtDelimiter(std::string& source, std::string_view delimiter, bool remove, bool caseSensitive,
                           TLeadBytePredicate isLeadByte) {
    isLeadByte = OrSystem(isLeadByte);
    std::size_t found = std::string::npos;
    // An empty delimiter, or one longer than the source, never matches.
    if (!delimiter.empty() && delimiter.size() <= source.size()) {
        const std::string hayUpper = caseSensitive ? std::string() : bytes::UpperCase(source);
        const std::string delimUpper = caseSensitive ? std::string() : bytes::UpperCase(delimiter);
        const std::string_view hay = caseSensitive ? std::string_view(source) : std::string_view(hayUpper);
        const std::string_view needle = caseSensitive ? delimiter : std::string_view(delimUpper);
        if (!HasLeadBytes(isLeadByte)) {
            found = hay.find(needle);
        } else {
            // Walk character starts only, so a match on a trail byte is skipped.
            std::size_t i = 0;
            while (i + needle.size() <= hay.size()) {
                if (hay.compare(i, needle.size(), needle) == 0) {
                    found = i;
                    break;
                }
                // The lead-byte test reads the original bytes, stepping 2 over a double-byte
                // character.
                i += isLeadByte(static_cast<unsigned char>(source[i])) ? 2 : 1;
            }
        }
    }
    // With no match the whole source is returned, and the source is emptied when remove is set.
    if (found == std::string::npos) {
        std::string result = source;
        if (remove) source.clear();
        return result;
    }
    std::string result = source.substr(0, found);
    // Removes the returned text together with the delimiter.
    if (remove) source.erase(0, found + delimiter.size());
    return result;
}

int IndexInTextList(std::string_view text, const TStringList& list, bool caseSensitive) {
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& entry = list[i];
        if (caseSensitive ? entry == text : bytes::SameText(entry, text)) return i;
    }
    // -1 when no entry matches.
    return -1;
}

int IndexInTextList(std::string_view text, std::initializer_list<std::string_view> list, bool caseSensitive) {
    int i = 0;
    for (std::string_view entry : list) {
        if (caseSensitive ? entry == text : bytes::SameText(entry, text)) return i;
        ++i;
    }
    return -1;
}

bool CharIsInSet(std::string_view text, int charPos, std::string_view set) {
    // Positions are 1-based: below 1 throws, and past the end gives false.
    if (charPos < 1) throw EIdException("Invalid ACharPos in CharIsInSet.");
    if (static_cast<std::size_t>(charPos) > text.size()) return false;
    return set.find(text[static_cast<std::size_t>(charPos) - 1]) != std::string_view::npos;
}

bool CharIsInEOF(std::string_view text, int charPos) {
    // Same position rules as CharIsInSet.
    if (charPos < 1) throw EIdException("Invalid ACharPos in CharIsInEOF.");
    if (static_cast<std::size_t>(charPos) > text.size()) return false;
    const char c = text[static_cast<std::size_t>(charPos) - 1];
    return c == '\r' || c == '\n';
}

// Reads up to a CR, LF or CR LF, bounded by maxLength (negative means no limit). The stream is
// left just past the line end, which is not returned.
std::string ReadLineFromStream(TStream& stream, int maxLength, bool raiseAtEnd) {
    std::int64_t pos = stream.Position();
    const std::int64_t size = stream.Size();
    // At or past the end: throws or returns "" without moving.
    if (pos >= size) {
        if (raiseAtEnd) throw EIdEndOfStream("End of stream: Class  at " + bytes::IntToStr(pos));
        return {};
    }
    constexpr std::size_t kChunk = 2048;
    char buf[kChunk];
    std::string line;
    // left is -1 for no limit. A maxLength of 0 makes the loop not run, so the result is "" and
    // the stream does not move.
    long long left = maxLength < 0 ? -1 : maxLength;
    bool done = false;
    while (!done && pos < size && left != 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - pos, kChunk));
        std::size_t got = stream.Read(buf, want);
        if (got == 0) break;
        std::size_t limit = got;
        // The search for a line end stays within the remaining budget.
        if (left >= 0 && static_cast<long long>(limit) > left) limit = static_cast<std::size_t>(left);
        const void* crp = std::memchr(buf, '\r', limit);
        const void* lfp = std::memchr(buf, '\n', limit);
        std::size_t n = limit;
        if (crp) n = static_cast<std::size_t>(static_cast<const char*>(crp) - buf);
        // The earlier of CR and LF ends the line.
        if (lfp) n = std::min(n, static_cast<std::size_t>(static_cast<const char*>(lfp) - buf));
        line.append(buf, n);
        pos += static_cast<std::int64_t>(n);
        if (left > 0) left -= static_cast<long long>(n);
        if (n < limit) {
            done = true;
            const char end = buf[n];
            // The line end is consumed but not added to the line.
            ++pos;  // the CR or LF
            if (end == '\r') {
                // The CR and LF both lie in this chunk.
                if (n + 1 < got) {
                    if (buf[n + 1] == '\n') ++pos;
                } else if (pos < size) {
                    // The CR closed the chunk: peek at the next byte.
                    stream.SetPosition(pos);
                    char next = 0;
                    if (stream.Read(&next, 1) == 1 && next == '\n') ++pos;
                }
            }
        }
    }
    // The read may have gone past the line, so the stream is repositioned. Example: "ab\r\ncd"
    // reads 6 bytes, n = 2, pos = 4, and "ab" is returned.
    stream.SetPosition(pos);
    return line;
}

void WriteTextToStream(TStream& stream, std::string_view text) {
    // Empty text writes nothing.
    if (!text.empty()) stream.WriteBuffer(text.data(), text.size());
}
