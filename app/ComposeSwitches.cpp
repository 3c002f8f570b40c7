#include "app/ComposeSwitches.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "app/SwitchLookup.h"
#include "coders/HeaderEncoding.h"
#include "message/TIdMessage.h"
#include "message/TIdTextFile.h"
#include "message/addresses/TIdEMailAddressList.h"
#include "platform/ByteString.h"
#include "platform/FileSystem.h"
#include "platform/TFileStream.h"
#include "writer/encoders/HeaderText.h"

namespace program {

namespace {

std::string ValueOf(const RunSettings& args, std::string_view name, bool& given) {
    std::string value;
    given = FindSwitch(args, name, value);
    return value;
}

bool HasHighByte(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 128) return true;
    return false;
}

std::string Joined(const TStringList& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The charset a text part declares: UTF-8 for valid UTF-8, else the
// legacy charset (/CHARSET, or the system's). A Japanese locale's ISO-2022-JP names what the plain writer
// converts to; a part goes out unconverted, so it is named as the system
// holds it.
std::string TextCharset(TIdMessage& message, bool highByte, bool utf8, bool plainMessage) {
    TTransfer transfer = TTransfer::bit8;
    char letter = 'B';
    std::string charset;
    message.ObtainIsoDefaults(transfer, letter, charset);
    ChooseTextCharset(highByte, utf8, transfer, charset, message.LegacyCharSetFor(charset));
    if (transfer == TTransfer::iso2022jp && !plainMessage) charset = "Shift_JIS";
    return charset;
}

std::string TextCharset(TIdMessage& message, std::string_view text, bool plainMessage) {
    return TextCharset(message, HasHighByte(text), IsNonAsciiUtf8(text) || !HasHighByte(text), plainMessage);
}

// RFC 5322 section 2.1.1: lines of more than 998 characters cannot go as
// they are.
const char* TextTransfer(std::int64_t longestLine) { return longestLine > 998 ? "quoted-printable" : "7bit"; }

// HtmlRefersTo; at the end of `html` the name counts only when `atEnd` (the
// text may go on).
bool RefersIn(std::string_view html, std::string_view name, bool atEnd) {
    if (name.empty()) return false;
    const std::string needle = "cid:" + std::string(name);
    constexpr std::string_view kEnds = "\"'()<> \t\r\n";
    for (std::size_t at = html.find(needle); at != std::string_view::npos; at = html.find(needle, at + 1)) {
        const std::size_t after = at + needle.size();
        if (after == html.size() ? atEnd : kEnds.find(html[after]) != std::string_view::npos) return true;
    }
    return false;
}

// Which of some file names an HTML text refers to (HtmlRefersTo), looked for
// slice by slice as the text is read: a window of the last bytes keeps a
// reference that a slice boundary cuts.
class CidSearch {
public:
    explicit CidSearch(std::vector<std::string> names) : names_(std::move(names)), found_(names_.size(), false) {
        for (const std::string& name : names_) keep_ = std::max(keep_, name.size() + 5);
    }
    void Slice(std::string_view data) {
        window_.append(data);
        Look(false);
        if (window_.size() > keep_) window_.erase(0, window_.size() - keep_);
    }
    void End() { Look(true); }
    bool Found(std::size_t i) const { return found_[i]; }

private:
    void Look(bool atEnd) {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (!found_[i]) found_[i] = RefersIn(window_, names_[i], atEnd);
    }

    std::vector<std::string> names_;
    std::vector<bool> found_;
    std::size_t keep_ = 0;
    std::string window_;
};

// Headers whose values programs read (message identifiers, addresses,
// URLs, tokens): an encoded word would break them, so their words go as
// they are.
bool Structured(std::string_view name) {
    static const char* const kNames[] = {
        "Message-ID",     "In-Reply-To",
        "References",     "Reply-To",
        "Sender",         "Disposition-Notification-To",
        "Errors-To",      "Return-Receipt-To",
        "Archived-At",    "Autocrypt",
        "DKIM-Signature", "Auto-Submitted",
        "Precedence",     "Importance",
        "Priority",       "Sensitivity",
    };
    for (const char* n : kNames)
        if (bytes::SameText(name, n)) return true;
    return bytes::StartsText("List-", name);
}

// A pipe or device gives its bytes once, as they come, while a message
// reads a file twice (the size count, then the send) and may stop halfway.
void RefusePipe(const std::string& path, const char* use) {
    if (!filesys::IsPipeOrDevice(path)) return;
    throw EFOpenError("Cannot open file \"" + path + "\". It is a pipe or a device, not a file, and a pipe cannot be " +
                      use + ": save its output to a file and give that file instead.");
}

// True when every double quote, comment and angle bracket of an address
// list text is closed: the list parser drops whatever follows one left
// open, addresses included, without a word.
bool Balanced(std::string_view text) {
    bool quoted = false, bracket = false;
    int comments = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;  // RFC 5322 quoted-pair
        } else if (quoted) {
            quoted = c != '"';
        } else if (comments > 0) {
            comments += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comments = 1;
        } else if (c == '<') {
            bracket = true;
        } else if (c == '>') {
            bracket = false;
        }
    }
    return !quoted && comments == 0 && !bracket;
}

class ShapeBuilder {
public:
    explicit ShapeBuilder(TIdMessage& message) : message_(message), parts_(message.PartList()) {}

    // A container part, or (at the top of a message without other parts
    // around it) the message's own type: then its children stand at the top.
    int Container(const std::string& type, int parent, bool top) {
        if (top) {
            message_.SetContentType(type);
            return -1;
        }
        TIdText& part = parts_.AddText();
        part.SetContentType(type);
        part.SetParentPart(parent);
        return parts_.Count() - 1;
    }

    void Text(const TStringList& lines, const std::string& type, int parent) {
        TIdText& part = parts_.AddText();
        part.Body().Assign(lines);
        part.SetContentType(type);
        std::size_t longest = 0;
        for (const auto& line : lines) longest = std::max(longest, line.size());
        part.SetContentTransfer(TextTransfer(static_cast<std::int64_t>(longest)));
        const std::string text = Joined(lines);
        if (HasHighByte(text)) part.SetCharSet(TextCharset(message_, text, false));
        part.SetParentPart(parent);
    }

    // A text part read from its file while the message is written.
    void TextFile(const std::string& path, const TextFileFacts& facts, const std::string& type, int parent) {
        TIdTextFile& part = parts_.Add<TIdTextFile>(path, facts);
        part.SetContentType(type);
        part.SetContentTransfer(TextTransfer(facts.longestLine));
        if (facts.eightBit) part.SetCharSet(TextCharset(message_, true, facts.utf8, false));
        part.SetParentPart(parent);
    }

    void File(const std::string& path, int parent, bool inlined, bool typed, std::int64_t size) {
        TIdAttachmentFile& part = parts_.AddAttachmentFile(path);
        part.SetParentPart(parent);
        part.SetExpectedSize(size);
        if (typed) part.SetContentType(ContentTypeForName(part.BareFileName()));
        if (inlined) {
            part.SetContentID("<" + part.BareFileName() + ">");
            part.SetContentDisposition("inline");
        }
    }

private:
    TIdMessage& message_;
    TIdMessageParts& parts_;
};

}  // namespace

std::vector<std::string> ComposeUsageLines() {
    return {
        "/CC:emailaddr - Optional, repeatable. Copy recipient(s), shown in the Cc header. Separate with commas.",
        "/BCC:emailaddr - Optional, repeatable. Blind copy recipient(s), never shown in the message. Separate with "
        "commas.",
        "/FILE:file - Optional, repeatable. One more file to attach, after /ATTACH, in the order given.",
        "/HTMLF:file - Optional. An HTML body from a file; with BODYT or BODYF both are sent (text first). "
        "A /FILE named in the HTML as cid:NAME goes inline.",
        "/HEADER:\"Name: value\" - Optional, repeatable. One more header line (not one the message or a switch "
        "already has: From, To, Cc, Bcc, Subject, Date, MIME-Version, Content-*, Received, Return-Path, Resent-*).",
        "/CHARSET:name - Optional. The charset of text that is not valid UTF-8 (a body, subject or name "
        "written in a legacy code page), eg windows-1252; valid UTF-8 always goes as UTF-8.",
        "/DRYRUN[:file] - Optional. Write the envelope and the message exactly as they would be sent, to the "
        "screen or the file, instead of sending.",
        "/REPORT:file - Optional. Write a JSON report of the run (recipients, server replies, size, timings, "
        "exit status) to the file.",
    };
}

ComposeSwitches ReadComposeSwitches(const std::vector<std::string>& args) {
    return ReadComposeSwitches(RunSettings(args));
}

ComposeSwitches ReadComposeSwitches(const RunSettings& args) {
    ComposeSwitches s;
    std::string ignored;
    s.ccGiven = FindSwitch(args, "CC", ignored);
    s.cc = FindAllSwitches(args, "CC");
    s.bccGiven = FindSwitch(args, "BCC", ignored);
    s.bcc = FindAllSwitches(args, "BCC");
    s.files = FindAllSwitches(args, "FILE");
    s.htmlFile = ValueOf(args, "HTMLF", s.htmlGiven);
    s.headers = FindAllSwitches(args, "HEADER");
    s.charset = ValueOf(args, "CHARSET", s.charsetGiven);
    s.dryRunFile = ValueOf(args, "DRYRUN", s.dryRun);
    bool report = false;
    s.reportFile = ValueOf(args, "REPORT", report);
    return s;
}

bool ParseHeaderSwitch(std::string_view line, std::string& name, std::string& value, std::string& error) {
    if (line.find_first_of("\r\n") != std::string_view::npos) {
        error = "The HEADER switch must not hold a line break (CR or LF)";
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        error = "The HEADER switch must be \"Name: value\"; there is no colon in \"" + std::string(line) + "\"";
        return false;
    }
    name = std::string(line.substr(0, colon));
    if (name.empty()) {
        error = "The HEADER switch must be \"Name: value\"; the name before the colon is empty";
        return false;
    }
    // RFC 5322 section 3.6.8: printable US-ASCII except the colon.
    for (char c : name) {
        const auto x = static_cast<unsigned char>(c);
        if (x < 33 || x > 126) {
            error = "The HEADER switch has a bad name \"" + name +
                    "\": only printable ASCII other than space and colon may form a header name";
            return false;
        }
    }
    if (bytes::SameText(name, "MIME-Version") || bytes::SameText(name, "Bcc") || bytes::StartsText("Content-", name)) {
        error = "The HEADER switch cannot set \"" + name + "\": the message structure sets that header";
        return false;
    }
    // The header block already holds these; a second one is a message that
    // RFC 5322 section 3.6 forbids and providers refuse.
    static const struct {
        const char* name;
        const char* writer;
    } kWritten[] = {
        {"From", "the program writes it from /FROM (a name goes there too: /FROM:\"Alice <sender@example.com>\")"},
        {"To", "the program writes it from /TO (give /TO again for more recipients)"},
        {"Cc", "the program writes it from /CC"},
        {"Subject", "the program writes it from /SUBJECT"},
        {"Date", "the program always writes it, with the time of sending"},
    };
    for (const auto& w : kWritten) {
        if (bytes::SameText(name, w.name)) {
            error = "The HEADER switch cannot add \"" + name + "\": " + w.writer;
            return false;
        }
    }
    // RFC 5321 section 4.4: the trace fields are the servers' record of the
    // message's way.
    if (bytes::SameText(name, "Received") || bytes::SameText(name, "Return-Path") ||
        bytes::StartsText("Resent-", name)) {
        error = "The HEADER switch cannot add \"" + name +
                "\": trace headers are written by the servers the message passes through";
        return false;
    }
    std::size_t at = colon + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    value = std::string(line.substr(at));
    // RFC 5322 section 2.1.1: no line passes 998 characters. A word of a
    // structured value cannot be encoded to fit; folded onto a line of its
    // own it has a space in front.
    if (Structured(name)) {
        std::size_t longest = 0, run = 0;
        for (char c : value) {
            run = c == ' ' || c == '\t' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        if (longest > 997) {
            error = "The HEADER switch has a word of " + std::to_string(longest) + " characters in \"" + name +
                    "\": a header line holds at most 998 (RFC 5322 section 2.1.1)";
            return false;
        }
    }
    return true;
}

bool HeaderSwitchesValid(const ComposeSwitches& switches, std::string& error) {
    // RFC 5322 section 3.6: at most one of each (the others of that table
    // are refused outright).
    static const char* const kOnce[] = {"Sender", "Reply-To", "Message-ID", "In-Reply-To", "References"};
    std::vector<std::string> seen;
    for (const std::string& line : switches.headers) {
        std::string name, value;
        if (!ParseHeaderSwitch(line, name, value, error)) return false;
        for (const char* once : kOnce) {
            if (!bytes::SameText(name, once)) continue;
            for (const std::string& earlier : seen) {
                if (bytes::SameText(earlier, once)) {
                    error = "The HEADER switch gives \"" + std::string(once) +
                            "\" twice: a message has at most one (RFC 5322 section 3.6)";
                    return false;
                }
            }
            seen.push_back(name);
        }
    }
    return true;
}

bool CharsetSwitchValid(const ComposeSwitches& switches, std::string& error) {
    if (!switches.charsetGiven) return true;
    const std::string& name = switches.charset;
    constexpr std::string_view kMarks = "!#$%&'+-^_`{}~";
    bool ok = !name.empty() && name.size() <= 40;
    for (char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        ok = ok && (letterOrDigit || kMarks.find(c) != std::string_view::npos);
    }
    if (!ok) {
        error = "The CHARSET switch needs a charset name, eg /CHARSET:windows-1252 or /CHARSET:ISO-8859-15";
        return false;
    }
    if (bytes::SameText(name, "UTF-8") || bytes::SameText(name, "UTF8")) {
        error =
            "The CHARSET switch names the charset of text that is not valid UTF-8, so it cannot be UTF-8 "
            "(valid UTF-8 always goes as UTF-8), eg /CHARSET:windows-1252";
        return false;
    }
    return true;
}

bool ReadSender(std::string_view value, TIdEMailAddressItem& sender, std::string& error) {
    const std::string kBadSender =
        "The FROM switch must be an address, or a name and the address in angle brackets eg "
        "/FROM:\"Alice <sender@example.com>\"";
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        error = "The FROM switch must not hold a line break (CR or LF)";
        return false;
    }
    sender.SetName("");
    // Without brackets the value is the address as before, byte for byte.
    const std::size_t open = value.find('<');
    if (open == std::string_view::npos) {
        sender.SetAddress(std::string(value));
        return true;
    }
    if (value.find('>', open) == std::string_view::npos) {
        error = kBadSender;
        return false;
    }
    try {
        sender.SetText(value);
    } catch (const EIdEmailParseError&) {
        error = kBadSender;
        return false;
    }
    const std::string& address = sender.Address();
    bool usable = !address.empty();
    for (char c : address) usable = usable && static_cast<unsigned char>(c) > 32 && c != '<' && c != '>' && c != 127;
    if (!usable) error = kBadSender;
    return usable;
}

bool AddRecipients(std::string_view name, const std::vector<std::string>& values, TIdEMailAddressList& list,
                   std::string& error) {
    const std::string switchName(name);
    for (const std::string& text : values) {
        if (text.find_first_of("\r\n") != std::string::npos) {
            error = "The " + switchName +
                    " switch must not hold a line break (CR or LF): separate addresses with commas, or give /" +
                    switchName + " again";
            return false;
        }
        if (!Balanced(text)) {
            error = "The " + switchName + " switch has a double quote, parenthesis or angle bracket that is not closed";
            return false;
        }
    }
    for (const std::string& text : values) {
        TIdEMailAddressList parsed;
        parsed.SetListText(text);
        for (const auto& item : parsed) {
            if (item->Address().empty()) {
                error = "The " + switchName +
                        " switch has an entry with no address: write the address alone or after the name in "
                        "angle brackets eg /" +
                        switchName + ":\"Alice <alice@example.org>\"";
                return false;
            }
            list.Add().Assign(*item);
        }
    }
    return true;
}

std::string ContentTypeForName(std::string_view fileName) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"svg", "image/svg+xml"},
        {"bmp", "image/bmp"},         {"ico", "image/vnd.microsoft.icon"},
        {"pdf", "application/pdf"},   {"zip", "application/zip"},
        {"gz", "application/gzip"},   {"txt", "text/plain"},
        {"csv", "text/csv"},          {"htm", "text/html"},
        {"html", "text/html"},        {"css", "text/css"},
        {"json", "application/json"}, {"xml", "application/xml"},
        {"ics", "text/calendar"},
    };
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = fileName.substr(dot + 1);
        for (const auto& t : kTypes)
            if (bytes::SameText(extension, t.extension)) return t.type;
    }
    return "application/octet-stream";
}

bool HtmlRefersTo(std::string_view html, std::string_view name) { return RefersIn(html, name, true); }

void ApplyComposeSwitches(TIdMessage& message, const ComposeSwitches& switches, const std::string* attachPath) {
    if (switches.charsetGiven) message.SetLegacyCharSet(switches.charset);
    // Up front, so that a file that cannot be sent fails before anything
    // is: a pipe (looked at without opening it, as a named pipe would wait
    // for a writer), then one that cannot be opened. The length seen here
    // is the one each /FILE is held to while it is sent.
    if (attachPath) RefusePipe(*attachPath, "attached");
    for (const std::string& path : switches.files) RefusePipe(path, "attached");
    if (switches.htmlGiven) RefusePipe(switches.htmlFile, "sent as the HTML body");
    std::map<std::string, std::int64_t> sizes;
    for (const std::string& path : switches.files) sizes[path] = TFileStream(path, TFileMode::fmOpenRead).Size();

    if (!switches.headers.empty()) {
        TTransfer defaultTransfer = TTransfer::bit8;
        char letter = 'B';
        std::string defaultCharset;
        message.ObtainIsoDefaults(defaultTransfer, letter, defaultCharset);
        for (const std::string& line : switches.headers) {
            std::string name, value, error;
            if (!ParseHeaderSwitch(line, name, value, error)) continue;  // refused before
            TTransfer transfer = defaultTransfer;
            std::string charset = defaultCharset;
            ChooseTextCharset(value, transfer, charset, message.LegacyCharSetFor(defaultCharset));
            // Folded where it has spaces, like the headers the writer builds.
            // A long word of an unstructured value is encoded to fit a line.
            const std::size_t longest = Structured(name) ? 0 : kLongestPlainHeaderWord;
            const std::string header = name + ": " + EncodeHeaderWords(value, "", letter, transfer, charset, longest);
            message.ExtraHeaders().PlaceFoldedLines(header, message.ExtraHeaders().Add(header));
        }
    }

    // The HTML body is read once now for what the whole text decides (its
    // charset, its transfer encoding, the files it shows inline) and again
    // while it is sent, so it is never held in memory.
    TextFileFacts html;
    std::vector<std::string> names;
    for (const std::string& path : switches.files) names.push_back(headertext::BareName(path));
    CidSearch references(names);
    if (switches.htmlGiven) {
        html = ScanTextFile(switches.htmlFile, [&](std::string_view slice) { references.Slice(slice); });
        references.End();
    }

    const bool text = !message.BodyIsBlank();
    const std::string bodyText = Joined(message.Body());
    const bool eightBitBody = text && HasHighByte(bodyText);

    if (!switches.htmlGiven && switches.files.empty() && !eightBitBody) {
        // The shapes of the plain program.
        if (attachPath) message.PartList().Add<TIdAttachmentFile>(*attachPath);
        return;
    }

    if (!switches.htmlGiven && switches.files.empty() && !attachPath) {
        // A plain message with 8-bit text: RFC 2045 asks for the MIME
        // header that names its charset; the body stays as it is.
        const std::string charset = TextCharset(message, bodyText, true);
        message.SetContentType("text/plain; charset=\"" + charset + "\"");
        message.SetContentTransferEncoding(charset == "ISO-2022-JP" ? "7bit" : "8bit");
        message.ExtraHeaders().Add("MIME-Version: 1.0");
        return;
    }

    std::vector<std::string> inlined, attached;
    if (attachPath) attached.push_back(*attachPath);
    for (std::size_t i = 0; i < switches.files.size(); ++i) {
        const bool refers = switches.htmlGiven && references.Found(i);
        (refers ? inlined : attached).push_back(switches.files[i]);
    }
    const bool hasHtml = switches.htmlGiven;

    TStringList bodyLines;
    bodyLines.Assign(message.Body());
    message.Body().Clear();

    ShapeBuilder build(message);
    const bool mixed = !attached.empty();
    auto emitHtml = [&](int parent, bool top) {
        if (inlined.empty()) {
            build.TextFile(switches.htmlFile, html, "text/html", parent);
            return;
        }
        const int related = build.Container("multipart/related; type=\"text/html\"", parent, top);
        build.TextFile(switches.htmlFile, html, "text/html", related);
        for (const std::string& path : inlined) build.File(path, related, true, true, sizes[path]);
    };

    if (mixed) message.SetContentType("multipart/mixed");
    if (text && hasHtml) {
        const int alternative = build.Container("multipart/alternative", -1, !mixed);
        build.Text(bodyLines, "text/plain", alternative);
        emitHtml(alternative, false);
    } else if (hasHtml) {
        emitHtml(-1, !mixed);
    } else if (text) {
        build.Text(bodyLines, "text/plain", -1);
    }
    for (std::size_t i = 0; i < attached.size(); ++i) {
        // The /ATTACH file keeps its type as without the new switches.
        const bool fromAttach = attachPath && i == 0;
        // The /ATTACH file is first looked at when it is written.
        build.File(attached[i], -1, false, !fromAttach, fromAttach ? -1 : sizes[attached[i]]);
    }
}

}  // namespace program
