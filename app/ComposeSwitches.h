#pragma once
// The composing switches of the driver: more recipient lists (/CC, /BCC),
// more attachments (/FILE), an HTML body (/HTMLF), extra header lines
// (/HEADER), and the switches that change where the run's results go
// (/DRYRUN, /REPORT). Reading them never touches a file; applying them to
// the message checks every /FILE before anything is sent.
#include <string>
#include <string_view>
#include <vector>

class TIdMessage;

namespace program {

struct ComposeSwitches {
    bool ccGiven = false, bccGiven = false;
    std::string cc, bcc;             // address list texts, as /TO
    std::vector<std::string> files;  // /FILE paths, in command-line order
    bool htmlGiven = false;
    std::string htmlFile;              // /HTMLF path
    std::vector<std::string> headers;  // /HEADER lines, in command-line order
    bool dryRun = false;
    std::string dryRunFile;  // empty: standard output
    std::string reportFile;  // empty: no report
};

// One usage line per composing switch, to follow the fourteen lines of the
// usage text.
std::vector<std::string> ComposeUsageLines();

// Reads the switches above from args (args[0] is the program's path).
ComposeSwitches ReadComposeSwitches(const std::vector<std::string>& args);

// One /HEADER line split into name and value (leading blanks of the value
// dropped). False with a reason in `error` for a line with a CR or LF, no
// colon, an empty name or one with characters outside RFC 5322's field-name
// set (printable ASCII but ":"), or a name the message structure owns
// (MIME-Version, Content-*, Bcc).
bool ParseHeaderSwitch(std::string_view line, std::string& name, std::string& value, std::string& error);

// True when every /HEADER line passes ParseHeaderSwitch; else false with the
// first refusal in `error`.
bool HeaderSwitchesValid(const ComposeSwitches& switches, std::string& error);

// A MIME type for a file name's extension (the common image, document and
// archive types); "application/octet-stream" for any other.
std::string ContentTypeForName(std::string_view fileName);

// True when the HTML refers to the file as "cid:NAME" (RFC 2392), NAME being
// followed by a character that cannot continue a URL, or by the end.
bool HtmlRefersTo(std::string_view html, std::string_view name);

// Gives the message its recipients, header lines and shape from the switches.
// Before anything else every /FILE is opened once for reading: one that
// cannot be opened throws EFOpenError with its name and the system's reason.
// The body lines already in the message, `attachPath` (the /ATTACH file, or
// null), the /FILE files in order and the /HTMLF file make the shape:
//   text alone: the plain message, as without these switches;
//   text or HTML with files: multipart/mixed, the files after the body;
//   text and HTML: multipart/alternative, text first;
//   HTML with files it refers to by cid: multipart/related, those files
//   inline with Content-ID <NAME>;
//   HTML alone: a single text/html part.
// Text with bytes of 128 or above declares its charset (UTF-8 when it is
// valid UTF-8, else the locale's); a plain message with such a body becomes
// a MIME text/plain message in 8bit. Throws EFOpenError for an unreadable
// HTML file, EIdEmailParseError for a list the address parser refuses.
void ApplyComposeSwitches(TIdMessage& message, const ComposeSwitches& switches, const std::string* attachPath);

}  // namespace program
