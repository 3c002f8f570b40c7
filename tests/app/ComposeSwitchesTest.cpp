// The composing switches' own rules: collecting a repeatable switch,
// refusing header lines, finding cid references, the report's JSON strings
// and the progress line's text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/ComposeSwitches.h"
#include "app/ProgressLine.h"
#include "app/RunReport.h"
#include "app/SwitchLookup.h"
#include "message/addresses/TIdEMailAddressList.h"

namespace {

// Runs each parsing rule of the composing switches on fixed inputs and checks both the values
// produced and the exact refusal texts. Lookup goes from the raw argument list, through
// ReadComposeSwitches into a ComposeSwitches value, then through HeaderSwitchesValid; ReadSender
// and AddRecipients turn switch text into mailboxes. HtmlRefersTo and ContentTypeForName are
// checked as pure functions of a string. JsonString and ProgressLine::Text are checked for their
// exact output, and ProgressLine objects write into a string stream in place of a terminal so that
// what they draw and wipe can be compared byte for byte.
TEST(FindAllSwitches, EveryValueFormInOrderAndNothingElse) {
    // Element 0 is the program path and is never read as a switch. Names match without regard to
    // case, so "/file:b" counts, while "/FILEX:c" and "FILE:d" (no slash) do not. The value is
    // split only at the first colon, which keeps "e:f" whole.
    const std::vector<std::string> args = {"/FILE:program-path", "/FILE:a", "/TO:x",  "/file:b",  "/FILE",
                                           "/FILEX:c",           "/FILE:",  "FILE:d", "/FILE:e:f"};
    // Only one empty value appears between "b" and "e:f", so just one of the bare "/FILE" and
    // "/FILE:" adds an entry.
    EXPECT_EQ(FindAllSwitches(args, "FILE"), (std::vector<std::string>{"a", "b", "", "e:f"}));
    EXPECT_EQ(FindAllSwitches(args, "HEADER"), std::vector<std::string>{});
    // The single lookup still keeps the last value.
    std::string value;
    EXPECT_TRUE(FindSwitch(args, "FILE", value));
    EXPECT_EQ(value, "e:f");
}

// rfind(name, 0) == 0 is a starts-with test, so each usage line must begin with its switch, in
// this exact order.
TEST(ComposeUsageLines, OneLinePerSwitchReadByReadComposeSwitches) {
    const std::vector<std::string> lines = program::ComposeUsageLines();
    const char* names[] = {"/CC:", "/BCC:", "/FILE:", "/HTMLF:", "/HEADER:", "/CHARSET:", "/DRYRUN", "/REPORT:"};
    ASSERT_EQ(lines.size(), std::size(names));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(names[i], 0), 0u) << lines[i];
}

TEST(ReadComposeSwitches, EverySwitchAndItsValue) {
    // "korvex" sits in the program-path slot. The value of "/HEADER:X-A: 1" keeps its later colon
    // and space.
    const std::vector<std::string> args = {"korvex",         "/cc:a@b.c", "/BCC:d@e.f", "/FILE:1",
                                           "/HTMLF:p.html",  "/FILE:2",   "/CC:g@h.i",  "/HEADER:X-A: 1",
                                           "/header:X-B: 2", "/DRYRUN",   "/CC",        "/REPORT:r.json"};
    const program::ComposeSwitches s = program::ReadComposeSwitches(args);
    EXPECT_TRUE(s.ccGiven);
    // The bare "/CC" near the end adds no address, even though ccGiven is already true from the
    // other CC switches.
    EXPECT_EQ(s.cc, (std::vector<std::string>{"a@b.c", "g@h.i"}));
    EXPECT_TRUE(s.bccGiven);
    EXPECT_EQ(s.bcc, std::vector<std::string>{"d@e.f"});
    EXPECT_EQ(s.files, (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(s.htmlGiven);
    EXPECT_EQ(s.htmlFile, "p.html");
    EXPECT_EQ(s.headers, (std::vector<std::string>{"X-A: 1", "X-B: 2"}));
    EXPECT_TRUE(s.dryRun);
    // "/DRYRUN" with no value sets dryRun and leaves dryRunFile empty; the case below shows that
    // "/DRYRUN:out.eml" fills it.
    EXPECT_EQ(s.dryRunFile, "");
    EXPECT_EQ(s.reportFile, "r.json");

    const program::ComposeSwitches none = program::ReadComposeSwitches({"korvex", "/TO:x@y.z", "/BODYT:b"});
    // Switches outside this group, such as /TO and /BODYT, leave every field at its default.
    EXPECT_FALSE(none.ccGiven || none.bccGiven || none.htmlGiven || none.dryRun);
    EXPECT_TRUE(none.files.empty() && none.headers.empty() && none.reportFile.empty());
    EXPECT_EQ(program::ReadComposeSwitches({"korvex", "/DRYRUN:out.eml"}).dryRunFile, "out.eml");
}

TEST(ParseHeaderSwitch, AcceptedLinesAndTheirParts) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"X-Tag: one", "X-Tag", "one"},
        {"X-Tag:one", "X-Tag", "one"},
        {"X-Tag:  \t spaced value ", "X-Tag", "spaced value "},
        {"X-Empty:", "X-Empty", ""},
        {"Reply-To: a@b.c", "Reply-To", "a@b.c"},
        {"X-Time: 10:30", "X-Time", "10:30"},
        {"Contents-Note: x", "Contents-Note", "x"},  // only "Content-" names are owned
        {"Sender: s@b.c", "Sender", "s@b.c"},
        {"Message-ID: <m@x>", "Message-ID", "<m@x>"},
        {"X-Received: yes", "X-Received", "yes"},  // only the trace names themselves
        {"Dates: x", "Dates", "x"},
        {"X-!#$%&'*+^`{|}~: v", "X-!#$%&'*+^`{|}~", "v"},
    };
    for (const Case& c : cases) {
        std::string name, value, error;
        EXPECT_TRUE(program::ParseHeaderSwitch(c.line, name, value, error)) << c.line << ": " << error;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

// Each case needs only one key word in the message, so the wording around it can change without
// breaking the test.
TEST(ParseHeaderSwitch, RefusedLinesSayWhy) {
    struct Case {
        std::string line;
        const char* reason;  // a word the message must hold
    } cases[] = {
        {"MIME-Version: 1.0", "structure"},
        {"mime-version: 1.0", "structure"},
        {"Content-Type: text/html", "structure"},
        {"CONTENT-ID: <x>", "structure"},
        {"Bcc: a@b.c", "structure"},
        {"no colon at all", "colon"},
        {": v", "empty"},
        {"X Tag: v", "bad name"},
        {"X-Tag : v", "bad name"},
        {"X-\xC3\xA9: v", "bad name"},
        {std::string("X-\x01: v"), "bad name"},
        {"X-Tag: a\r\nBcc: b@c.d", "line break"},
        {"X-Tag: a\nX-B: c", "line break"},
        {"X-Tag: a\r", "line break"},
        // Written from a switch, or always: a second one is refused by providers.
        {"From: x@example.net", "/FROM"},
        {"FROM: x@example.net", "/FROM"},
        {"To: x@example.net", "/TO"},
        {"cc: x@example.net", "/CC"},
        {"Subject: again", "/SUBJECT"},
        {"Date: Mon, 1 Jan 2024 00:00:00 +0000", "always writes"},
        // Trace fields are the servers' record.
        {"Received: from evil", "trace"},
        {"Return-Path: <x@example.net>", "trace"},
        {"Resent-From: x@example.net", "trace"},
        {"resent-date: today", "trace"},
    };
    for (const Case& c : cases) {
        std::string name, value, error;
        EXPECT_FALSE(program::ParseHeaderSwitch(c.line, name, value, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
        // The message is printed to the console, so a CR or LF copied from the refused line would
        // split it.
        EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << "a console line must stay one line";
    }
}

// Names are compared without regard to case, and the message spells the name as it was first given
// ("Reply-To", not "reply-to"). Comments and Keywords may repeat.
TEST(HeaderSwitchesValid, HeadersAllowedOnceAreGivenOnce) {
    struct Case {
        std::vector<std::string> headers;
        std::string error;  // empty: valid
    };
    const std::vector<Case> cases = {
        {{"Reply-To: a@b.c", "Sender: s@b.c", "Message-ID: <1@x>", "In-Reply-To: <0@x>", "References: <0@x>"}, ""},
        {{"X-Tag: 1", "X-Tag: 2", "Comments: a", "Comments: b", "Keywords: k", "Keywords: l"}, ""},
        {{"Reply-To: a@b.c", "X-Tag: 1", "reply-to: d@e.f"},
         "The HEADER switch gives \"Reply-To\" twice: a message has at most one (RFC 5322 section 3.6)"},
        {{"Message-ID: <1@x>", "MESSAGE-ID: <2@x>"},
         "The HEADER switch gives \"Message-ID\" twice: a message has at most one (RFC 5322 section 3.6)"},
        {{"Sender: a@b.c", "Sender: a@b.c"},
         "The HEADER switch gives \"Sender\" twice: a message has at most one (RFC 5322 section 3.6)"},
        // The first refusal in command-line order.
        {{"X-Ok: 1", "Subject: x", "Received: y"},
         "The HEADER switch cannot add \"Subject\": the program writes it from /SUBJECT"},
    };
    for (const Case& c : cases) {
        program::ComposeSwitches s;
        s.headers = c.headers;
        std::string error;
        EXPECT_EQ(program::HeaderSwitchesValid(s, error), c.error.empty()) << c.headers.back();
        EXPECT_EQ(error, c.error);
    }
}

TEST(ReadSender, AddressAloneOrNameAndAddress) {
    struct Case {
        std::string value;
        std::string address, name;  // the mailbox read
        std::string text;           // its text form in the From header
    };
    const std::vector<Case> cases = {
        // Without brackets: the address exactly as given.
        {"a@example.com", "a@example.com", "", "a@example.com"},
        {"odd address@example.com", "odd address@example.com", "", ""},
        {"a@example.com (Alice)", "a@example.com (Alice)", "", ""},
        // With brackets: the name for the header, the address for the envelope.
        {"Alice <a@example.com>", "a@example.com", "Alice", "Alice <a@example.com>"},
        {"Alice Smith <a@example.com>", "a@example.com", "Alice Smith", "Alice Smith <a@example.com>"},
        {"\"Smith, Alice\" <a@example.com>", "a@example.com", "Smith, Alice", "\"Smith, Alice\" <a@example.com>"},
        {"<a@example.com>", "a@example.com", "", "a@example.com"},
        {"J\xC3\xB6rg <j@example.com>", "j@example.com", "J\xC3\xB6rg", ""},
    };
    for (const Case& c : cases) {
        TIdEMailAddressItem sender;
        // A stale name is set first so that each case proves ReadSender overwrites it, including
        // with an empty name.
        sender.SetName("old");
        std::string error;
        ASSERT_TRUE(program::ReadSender(c.value, sender, error)) << c.value << ": " << error;
        EXPECT_EQ(sender.Address(), c.address) << c.value;
        EXPECT_EQ(sender.Name(), c.name) << c.value;
        // An empty text field means the From form is not checked for that case.
        if (!c.text.empty()) {
            EXPECT_EQ(sender.Text(), c.text) << c.value;
        }
    }
    // One shared message covers every malformed bracket form, so the test pins its exact text
    // once.
    const std::string kBad =
        "The FROM switch must be an address, or a name and the address in angle brackets eg "
        "/FROM:\"Alice <sender@example.com>\"";
    const struct {
        const char* value;
        std::string error;
    } refused[] = {
        {"Alice <a@example.com", kBad},           // no closing bracket
        {"Alice <>", kBad},                       // no address
        {"Alice <a b@example.com>", kBad},        // a space in the address
        {"<a@example.com> b@example.com", kBad},  // the parser's "@ Outside address"
        {"a@example.com\r\nRCPT TO:<x@example.net>", "The FROM switch must not hold a line break (CR or LF)"},
        {"Alice\n<a@example.com>", "The FROM switch must not hold a line break (CR or LF)"},
    };
    for (const auto& r : refused) {
        TIdEMailAddressItem sender;
        std::string error;
        EXPECT_FALSE(program::ReadSender(r.value, sender, error)) << r.value;
        EXPECT_EQ(error, r.error) << r.value;
    }
}

TEST(AddRecipients, EveryListAddsItsMailboxesInOrder) {
    TIdEMailAddressList list;
    std::string error;
    // One switch value may hold several entries separated by ";" or ",". Empty entries and a
    // trailing comma add nothing, and a quoted name keeps its comma ("Three, Mr").
    ASSERT_TRUE(program::AddRecipients(
        "TO", {"Zero <zero@x.org>", "one@x.org", "two@x.org; \"Three, Mr\" <three@x.org>", "", "four@x.org,"}, list,
        error))
        << error;
    std::vector<std::string> addresses, names;
    for (const auto& item : list) {
        addresses.push_back(item->Address());
        names.push_back(item->Name());
    }
    EXPECT_EQ(addresses,
              (std::vector<std::string>{"zero@x.org", "one@x.org", "two@x.org", "three@x.org", "four@x.org"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Zero", "", "", "Three, Mr", ""}));

    // Text the parser would drop whole: a quote, comment or bracket left open.
    for (const char* text : {"\"Open, <zero@x.org>", "a@x.org (note", "Zero <zero@x.org", "\"a\\\" <a@x.org>"}) {
        TIdEMailAddressList none;
        EXPECT_FALSE(program::AddRecipients("TO", {"ok@x.org", text}, none, error)) << text;
        EXPECT_EQ(error, "The TO switch has a double quote, parenthesis or angle bracket that is not closed") << text;
        EXPECT_EQ(none.Count(), 0);
    }

    // Added to what the list held; a refusal adds nothing of the refused text.
    TIdEMailAddressList cc;
    cc.Add().SetAddress("kept@x.org");
    EXPECT_FALSE(program::AddRecipients("CC", {"a@x.org", "b@x.org\r\nc@x.org"}, cc, error));
    EXPECT_EQ(error,
              "The CC switch must not hold a line break (CR or LF): separate addresses with commas, or give "
              "/CC again");
    EXPECT_EQ(cc.Count(), 1);
    // "John Doe" has no address, which refuses the whole value.
    EXPECT_FALSE(program::AddRecipients("BCC", {"ok@x.org, John Doe"}, cc, error));
    EXPECT_EQ(error,
              "The BCC switch has an entry with no address: write the address alone or after the name in angle "
              "brackets eg /BCC:\"Alice <alice@example.org>\"");
}

// "cid:" must match in lower case and the name must end at a non-name character. "logo.png2" and
// "my-logo.png" therefore miss, while a later exact match after a near miss still counts. An empty
// name never matches.
TEST(HtmlRefersTo, WholeNamesAfterCidOnly) {
    struct Case {
        const char* html;
        const char* name;
        bool refers;
    } cases[] = {
        {"<img src=\"cid:logo.png\">", "logo.png", true},
        {"<img src='cid:logo.png'>", "logo.png", true},
        {"url(cid:logo.png)", "logo.png", true},
        {"cid:logo.png", "logo.png", true},
        {"<img src=\"cid:logo.png2\">", "logo.png", false},
        {"<img src=\"cid:my-logo.png\">", "logo.png", false},
        {"<img src=\"logo.png\">", "logo.png", false},
        {"<img src=\"CID:logo.png\">", "logo.png", false},
        {"<img src=\"cid:logo.png.bak\"> <img src=\"cid:logo.png\">", "logo.png", true},
        {"cid:", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(program::HtmlRefersTo(c.html, c.name), c.refers) << c.html;
}

// Only the last extension counts, without regard to case: "archive.tar.gz" gives gzip. A name with
// no dot ("png") gets the octet-stream fallback.
TEST(ContentTypeForName, ByExtensionWithoutRegardToCase) {
    EXPECT_EQ(program::ContentTypeForName("a.PNG"), "image/png");
    EXPECT_EQ(program::ContentTypeForName("photo.v2.jpeg"), "image/jpeg");
    EXPECT_EQ(program::ContentTypeForName("archive.tar.gz"), "application/gzip");
    EXPECT_EQ(program::ContentTypeForName("README"), "application/octet-stream");
    EXPECT_EQ(program::ContentTypeForName("x.unknown"), "application/octet-stream");
    EXPECT_EQ(program::ContentTypeForName("png"), "application/octet-stream");
}

TEST(JsonString, EscapesAndBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"line\r\nnext\ttab", "\"line\\u000d\\u000anext\\u0009tab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // valid UTF-8 stays
        {"caf\xE9", "\"caf\\u00e9\""},       // anything else is Latin-1
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(program::JsonString(c.in), c.out) << c.in;
}

// The third argument is seconds elapsed. 1 MiB in 2 s is 512.0 KiB/s, and the remaining 3 MiB at
// that rate takes 6 s, shown as 0:06.
TEST(ProgressLine, TextShowsSentTotalPercentRateAndTimeLeft) {
    EXPECT_EQ(program::ProgressLine::Text(1 << 20, 4 << 20, 2.0),
              "Sending 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 0:06 left");
    // With zero seconds elapsed there is no rate, so neither rate nor time left is shown.
    EXPECT_EQ(program::ProgressLine::Text(0, 4 << 20, 0.0), "Sending 0 B of 4.0 MiB (0%)");
    // An estimate that was too low never shows more than 100%.
    EXPECT_EQ(program::ProgressLine::Text(5 << 20, 4 << 20, 5.0),
              "Sending 5.0 MiB of 5.0 MiB (100%), 1.0 MiB/s, 0:00 left");
    // 10000 MiB is about 9.77 GiB, shown as 9.8. 9999 MiB left at 1 MiB/s is 9999 s, which is
    // 2:46:39, and 1/10000 rounds down to 0%.
    EXPECT_EQ(program::ProgressLine::Text(1 << 20, 10000LL << 20, 1.0),
              "Sending 1.0 MiB of 9.8 GiB (0%), 1.0 MiB/s, 2:46:39 left");
}

TEST(ProgressLine, SilentWhenNotATerminalOrSmall) {
    // The first pair is disabled with a large total, the second is enabled with a 1 MiB total.
    // Both must write nothing, even after Finish.
    for (const auto& [enabled, total] : {std::pair{false, 10LL << 20}, std::pair{true, 1LL << 20}}) {
        std::ostringstream out;
        {
            program::ProgressLine line(out, enabled, total);
            line.Add(total);
            line.Finish();
        }
        EXPECT_EQ(out.str(), "");
    }
}

TEST(ProgressLine, DrawsThenWipesItsLine) {
    std::ostringstream out;
    {
        program::ProgressLine line(out, true, 8LL << 20);
        line.Add(1 << 20);
        line.Add(1 << 20);  // within a tenth of a second: not drawn again
    }
    const std::string s = out.str();
    ASSERT_GE(s.size(), 2u);
    // 1 MiB of 8 MiB is 12.5%, shown as 12%: the percentage is cut down, not rounded. Each draw
    // starts with CR so it overwrites the same line.
    EXPECT_EQ(s.rfind("\rSending 1.0 MiB of 8.0 MiB (12%)", 0), 0u) << s;
    EXPECT_EQ(s.find("2.0 MiB"), std::string::npos) << s;
    // The second CR starts the wipe, so everything between the first CR and it is the single drawn
    // text.
    const std::string first = s.substr(1, s.find('\r', 1) - 1);
    // The wipe is CR, then as many spaces as the drawn text is long, then CR, which leaves the
    // cursor at the start of a blank line.
    EXPECT_EQ(s.substr(1 + first.size()), "\r" + std::string(first.size(), ' ') + "\r");
}

}  // namespace
