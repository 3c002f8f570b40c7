#pragma once
// The composing switches of the driver: more recipient lists (/CC, /BCC),
// more attachments (/FILE), an HTML body (/HTMLF), extra header lines
// (/HEADER), and the switches that change where the run's results go
// (/DRYRUN, /REPORT). Reading them never touches a file; applying them to
// the message checks every /FILE before anything is sent.
#include <string>
#include <string_view>
#include <vector>

#include "app/RunSettings.h"

class TIdMessage;
class TIdEMailAddressItem;
class TIdEMailAddressList;

namespace program {

struct ComposeSwitches {
    bool ccGiven = false, bccGiven = false;
    std::vector<std::string> cc, bcc;  // every /CC and /BCC list text, in command-line order
    std::vector<std::string> files;    // /FILE paths, in command-line order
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

// Reads the switches above from the run's settings; the second form from
// a command line alone (args[0] is the program's path), as a run without a
// settings file.
ComposeSwitches ReadComposeSwitches(const RunSettings& args);
ComposeSwitches ReadComposeSwitches(const std::vector<std::string>& args);

// The /FROM value as a mailbox: a bare address stays as given, byte for
// byte; a value with angle brackets ("Alice <a@example.com>") is parsed,
// the address for the envelope and the name for the From header. False
// with the console line in `error` for a line break, a value the mailbox
// parser cannot read, or no address in it.
bool ReadSender(std::string_view value, TIdEMailAddressItem& sender, std::string& error);

// Appends to `list` the mailboxes of every list text in `values` (each
// parsed on its own, as /TO, /CC and /BCC given more than once). False with
// the console line in `error`, naming the switch `name`, when a text holds
// CR or LF (a line break would merge or drop addresses) or an entry has a
// name but no address. Throws EIdEmailParseError from the list parser.
bool AddRecipients(std::string_view name, const std::vector<std::string>& values, TIdEMailAddressList& list,
                   std::string& error);

// One /HEADER line split into name and value (leading blanks of the value
// dropped). False with a reason in `error` for a line with a CR or LF, no
// colon, an empty name or one with characters outside RFC 5322's field-name
// set (printable ASCII but ":"), a name the message structure owns
// (MIME-Version, Content-*, Bcc), one the program writes from a switch or
// always (From, To, Cc, Subject, Date: a second one makes a message that
// providers refuse), or a trace header (Received, Return-Path, Resent-*),
// which only the servers on the way write.
bool ParseHeaderSwitch(std::string_view line, std::string& name, std::string& value, std::string& error);

// True when every /HEADER line passes ParseHeaderSwitch and no header that
// RFC 5322 section 3.6 allows once (Message-ID, Reply-To, Sender, ...) is
// given twice; else false with the first refusal in `error`.
bool HeaderSwitchesValid(const ComposeSwitches& switches, std::string& error);

// A MIME type for a file name's extension (the common image, document and
// archive types); "application/octet-stream" for any other.
std::string ContentTypeForName(std::string_view fileName);

// True when the HTML refers to the file as "cid:NAME" (RFC 2392), NAME being
// followed by a character that cannot continue a URL, or by the end.
bool HtmlRefersTo(std::string_view html, std::string_view name);

// Gives the message its header lines and shape from the switches (the /CC
// and /BCC recipients come from AddRecipients).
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
