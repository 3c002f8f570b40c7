/*
 * Tests the e-mail address item and list: how one item writes its name and address as text, how
 * SetText parses a single mailbox, how a list parses comma- or semicolon-separated text and writes
 * it back, and how RenderAddressItem and RenderAddressList encode names. Most tests are tables of
 * input and expected output. The round-trip tests feed a list's own output back through
 * SetListText and compare addresses exactly and names word by word, over fixed inputs and random
 * texts from a seeded generator. Several tests check that CR and LF in any input never reach an
 * address, a name or the list text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "message/addresses/AddressRendering.h"
#include "message/addresses/TIdEMailAddressItem.h"
#include "message/addresses/TIdEMailAddressList.h"
#include "platform/ByteString.h"

namespace {

// Pairs an address with a name so a parsed list can be checked against an expected vector with a
// single ==.
struct Mailbox {
    std::string address;
    std::string name;
    bool operator==(const Mailbox&) const = default;
};

// Lets gtest print both fields, quoted, when an EXPECT_EQ on Mailbox vectors fails.
std::ostream& operator<<(std::ostream& os, const Mailbox& m) {
    return os << "{\"" << m.address << "\", \"" << m.name << "\"}";
}

// Gathers only the addresses, in the list's iteration order. Items are reached through ->, so
// iteration yields handles rather than items.
std::vector<std::string> Addresses(const TIdEMailAddressList& list) {
    std::vector<std::string> r;
    for (const auto& item : list) r.push_back(item->Address());
    return r;
}

// ---------------------------------------------------------------------------
// Text form of one item

struct TextCase {
    const char* address;
    const char* name;
    const char* text;
};

TEST(EMailAddressItem, TextForm) {
    const TextCase cases[] = {
        {"", "", ""},
        {"", "John", "John <>"},
        {"john@example.com", "", "john@example.com"},
        {"j.doe@example.com", "", "j.doe@example.com"},
        {"john@example.com", "John Doe", "John Doe <john@example.com>"},
        {"john@example.com", "Doe, John", "\"Doe, John\" <john@example.com>"},
        {"john@example.com", "Say \"hi\" \\o/", "\"Say \\\"hi\\\" \\\\o/\" <john@example.com>"},
        {"john@example.com", "JOHN@EXAMPLE.COM", "<john@example.com>"},
        {"john@example.com", "john@example.com", "\"john@example.com\" <john@example.com>"},
        {"a b@example.com", "", "<\"a b\"@example.com>"},
        {"a\"b@example.com", "N", "N <\"a\\\"b\"@example.com>"},
        {"x@y@example.com", "", "<\"x@y\"@example.com>"},
        {"nodomain", "", "nodomain"},
        {"nodomain", "N", "N <nodomain>"},
        // A dot first does not excuse a space later: "j.d oe@x" written bare
        // would parse back as the name "j.d" and the address "oe@x".
        {"j.d oe@example.com", "", "<\"j.d oe\"@example.com>"},
        // Spaces at the ends of a quoted local part keep a backslash.
        {" a@example.com", "", "<\"\\ a\"@example.com>"},
    };
    // Each case uses a fresh item, so no field from an earlier case can leak into the next.
    for (const auto& c : cases) {
        TIdEMailAddressItem item;
        item.SetAddress(c.address);
        item.SetName(c.name);
        EXPECT_EQ(item.Text(), c.text) << "address=" << c.address << " name=" << c.name;
    }
}

// ---------------------------------------------------------------------------
// The mailbox parser

struct ParseCase {
    const char* text;
    const char* address;
    const char* name;
};

TEST(EMailAddressItem, ParsesMailboxes) {
    const ParseCase cases[] = {
        {"", "", ""},
        {"   \t ", "", ""},
        {"john@example.com", "john@example.com", ""},
        {"  john@example.com  ", "john@example.com", ""},
        {"John Doe <john@example.com>", "john@example.com", "John Doe"},
        {"\"Doe, John\" <john@example.com>", "john@example.com", "Doe, John"},
        {"\"Say \\\"hi\\\"\" <a@b.c>", "a@b.c", "Say \"hi\""},
        {"<john@example.com>", "john@example.com", ""},
        {"< john @ example . com >", " john @example.com", ""},
        {"john@example.com (The Boss)", "john@example.com", ""},
        {"Boss (comment) <b@x.org>", "b@x.org", "Boss"},
        {"(outer (inner)) a@b.c", "a@b.c", ""},
        {"a@b.c b@d.e", "a@b.cb@d.e", ""},
        {"John Doe", "", "John "},
        {"<\"a b\"@example.com>", "a b@example.com", ""},
        {"\"quoted\"@example.com", "@example.com", "quoted"},
        {"nobrackets", "nobrackets", ""},
        {"<>", "", ""},
        {"Name <>", "", "Name"},
        // Unbalanced text ends the parse in whatever state it reached.
        {"\"open quote <a@b.c>", "", ""},
        {"<a@b.c", "a@b.", ""},
        {"(never closed a@b.c", "", ""},
        {"\"trailing\\", "", "trailing"},
    };
    for (const auto& c : cases) {
        TIdEMailAddressItem item;
        // Setting both fields to "old" first shows that SetText replaces them even when the parse
        // yields empty strings, as the "" case does.
        item.SetAddress("old");
        item.SetName("old");
        item.SetText(c.text);
        EXPECT_EQ(item.Address(), c.address) << "text=" << c.text;
        EXPECT_EQ(item.Name(), c.name) << "text=" << c.text;
    }
}

// An @ after a closed bracket, or after text that follows one, throws with the message "@ Outside
// address"; the class name is checked too.
TEST(EMailAddressItem, AtOutsideBracketsRaises) {
    for (const char* text : {"<a@b.c> d@e.f", "Name <a@b.c>@", "<x> y@z"}) {
        TIdEMailAddressItem item;
        try {
            item.SetText(text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const EIdEmailParseError& e) {
            EXPECT_STREQ(e.what(), "@ Outside address");
            EXPECT_STREQ(e.ClassName(), "EIdEmailParseError");
        }
    }
    // Caught as the base of the network and message errors as well.
    TIdEMailAddressItem item;
    // This passes only because EIdEmailParseError derives from EIdException.
    EXPECT_THROW(item.SetText("<a@b.c> d@e.f"), EIdException);
}

// Parse errors are tolerated, since only the stored fields matter here. The last check shows a
// line break inside a name becomes one space, so "John\r\nDoe" reads "John Doe".
TEST(EMailAddressItem, LineBreaksNeverReachAddressOrName) {
    const char* texts[] = {
        "a@b.c\r\nBcc: evil@x.y",
        "\"Evil\r\nX-Injected: 1\" <a@b.c>",
        "<a@b.c\r\n>",
        "a@b.c\n.\nMAIL FROM:<x@y>",
        "\r\n",
    };
    for (const char* t : texts) {
        TIdEMailAddressItem item;
        try {
            item.SetText(t);
        } catch (const EIdEmailParseError&) {
        }
        EXPECT_EQ(item.Address().find_first_of("\r\n"), std::string::npos) << t;
        EXPECT_EQ(item.Name().find_first_of("\r\n"), std::string::npos) << t;
    }
    TIdEMailAddressItem item;
    item.SetText("John\r\nDoe <j@d.e>");
    EXPECT_EQ(item.Name(), "John Doe");
    EXPECT_EQ(item.Address(), "j@d.e");
}

// Domain and User split at the last @, so "x@y@z" gives user "x@y". SetDomain keeps only the text
// before the first @, so the result is "x@w", and SetUser replaces only the text before the first
// @. With no @, both reads are empty, and either setter treats the old text as the other part.
TEST(EMailAddressItem, DomainAndUser) {
    TIdEMailAddressItem item;
    item.SetAddress("x@y@z");
    EXPECT_EQ(item.Domain(), "z");
    EXPECT_EQ(item.User(), "x@y");
    item.SetDomain("w");
    EXPECT_EQ(item.Address(), "x@w");

    item.SetAddress("x@y@z");
    item.SetUser("u");
    EXPECT_EQ(item.Address(), "u@y@z");

    item.SetAddress("plain");
    EXPECT_EQ(item.Domain(), "");
    EXPECT_EQ(item.User(), "");
    item.SetUser("me");
    EXPECT_EQ(item.Address(), "me@plain");  // the old text becomes the domain
    item.SetAddress("plain");
    item.SetDomain("example.com");
    EXPECT_EQ(item.Address(), "plain@example.com");
}

// Changing a after Assign leaves b unchanged, so b holds its own copy of the name.
TEST(EMailAddressItem, AssignCopiesAddressAndName) {
    TIdEMailAddressItem a, b;
    a.SetText("Jane <jane@x.org>");
    b.Assign(a);
    EXPECT_EQ(b.Address(), "jane@x.org");
    EXPECT_EQ(b.Name(), "Jane");
    a.SetName("Other");
    EXPECT_EQ(b.Name(), "Jane");
}

// ---------------------------------------------------------------------------
// The list parser

struct ListCase {
    const char* text;
    std::vector<Mailbox> items;
    const char* readBack;
};

TEST(EMailAddressList, ParsesLists) {
    const std::vector<ListCase> cases = {
        {"", {}, ""},
        {"  ", {}, ""},
        {"a@b.com", {{"a@b.com", ""}}, "a@b.com"},
        {"a@b.com,c@d.org", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {"a@b.com;c@d.org", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {"a@b.com c@d.org", {{"a@b.comc@d.org", ""}}, "<\"a@b.comc\"@d.org>"},
        {"John Doe <a@b.com>", {{"a@b.com", "John Doe"}}, "John Doe <a@b.com>"},
        {"\"Doe, John\" <a@b.com>", {{"a@b.com", "Doe, John"}}, "\"Doe, John\" <a@b.com>"},
        {"a@b.com (the boss)", {{"a@b.com", ""}}, "a@b.com"},
        {"a@b.com (boss, really), c@d.org", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {"Friends: a@b.com, c@d.org;", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {"John Doe", {{"", "John "}}, "John  <>"},
        {"a@b.com,,c@d.org", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {"a@b.com;;c@d.org", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {", a@b.com", {{"a@b.com", ""}}, "a@b.com"},
        {"a@b.com,", {{"a@b.com", ""}}, "a@b.com"},
        {"\t a@b.com ;\tc@d.org ", {{"a@b.com", ""}, {"c@d.org", ""}}, "a@b.com, c@d.org"},
        {"\"a\\\"b, c\" <x@y.z>", {{"x@y.z", "a\"b, c"}}, "\"a\\\"b, c\" <x@y.z>"},
        // A backslash outside quotes and comments does not protect a comma.
        {"a\\,b@c.d", {{"a\\", ""}, {"b@c.d", ""}}, "<\"a\\\\\">, b@c.d"},
        // Empty mailboxes make no item, on every path.
        {"<>", {}, ""},
        {"<>;a@b.com", {{"a@b.com", ""}}, "a@b.com"},
        {"a@b.com, <>", {{"a@b.com", ""}}, "a@b.com"},
        {"()", {}, ""},
    };
    for (const auto& c : cases) {
        TIdEMailAddressList list;
        // A fresh list per case, so no item from an earlier case can be counted.
        list.SetListText(c.text);
        std::vector<Mailbox> got;
        for (const auto& item : list) got.push_back({item->Address(), item->Name()});
        EXPECT_EQ(got, c.items) << "text=" << c.text;
        EXPECT_EQ(list.ListText(), c.readBack) << "text=" << c.text;
    }
}

TEST(EMailAddressList, ParseErrorKeepsEarlierItemsAndTheFailingOne) {
    TIdEMailAddressList list;
    list.Add().SetAddress("stale@x.y");
    EXPECT_THROW(list.SetListText("a@b.com, <c@d.org> e@f.net, g@h.io"), EIdEmailParseError);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].Address(), "a@b.com");
    EXPECT_EQ(list[1].Address(), "c@d.org");
}

// Each SetListText discards all earlier items; an empty text leaves a count of zero.
TEST(EMailAddressList, SettingTextReplacesItems) {
    TIdEMailAddressList list;
    list.SetListText("a@b.com, c@d.org");
    list.SetListText("e@f.net");
    EXPECT_EQ(Addresses(list), std::vector<std::string>{"e@f.net"});
    list.SetListText("");
    EXPECT_EQ(list.Count(), 0);
}

// Add returns a reference to the stored item itself, the same object as list[0]. Indexes past the
// end, -1, and Delete(5) all throw EListError. The copy made by Assign keeps both items after the
// original loses one.
TEST(EMailAddressList, ItemsAddDeleteAssign) {
    TIdEMailAddressList list;
    TIdEMailAddressItem& a = list.Add();
    a.SetAddress("a@b.c");
    list.Add().SetText("B <b@c.d>");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(&list[0], &a);
    EXPECT_THROW(list[2], EListError);
    EXPECT_THROW(list[-1], EListError);

    TIdEMailAddressList copy;
    copy.Assign(list);
    list.Delete(0);
    EXPECT_EQ(Addresses(list), std::vector<std::string>{"b@c.d"});
    EXPECT_EQ(copy.ListText(), "a@b.c, B <b@c.d>");
    EXPECT_THROW(list.Delete(5), EListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(EMailAddressList, LineBreaksCannotSmuggleLines) {
    // The TO switch goes straight into this setter.
    const char* texts[] = {
        "a@b.c\r\nBcc: evil@x.y",
        "a@b.c\r\n.\r\nMAIL FROM:<x@y.z>\r\nRCPT TO:<evil@x.y>",
        "\"x\r\ny\" <a@b.c>, d@e.f\n",
        "a@b.c\rDATA",
    };
    // Parse errors are tolerated. Every item that was still made, and the joined ListText, must be
    // free of CR and LF.
    for (const char* t : texts) {
        TIdEMailAddressList list;
        try {
            list.SetListText(t);
        } catch (const EIdEmailParseError&) {
        }
        for (const auto& item : list) {
            EXPECT_EQ(item->Address().find_first_of("\r\n"), std::string::npos) << t;
            EXPECT_EQ(item->Name().find_first_of("\r\n"), std::string::npos) << t;
        }
        EXPECT_EQ(list.ListText().find_first_of("\r\n"), std::string::npos) << t;
    }
}

// ---------------------------------------------------------------------------
// Round trip: every list text this code produces parses back to the same
// addresses.

// The text with every run of spaces and control bytes made one space, trimmed.
std::string Words(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (bytes::IsTrimmable(static_cast<unsigned char>(c))) {
            // A space is added only after a non-space, so a leading run adds nothing and each
            // inner run becomes one space; Trim drops a trailing one. "  a \t b " gives "a b".
            if (!r.empty() && r.back() != ' ') r.push_back(' ');
        } else {
            r.push_back(c);
        }
    }
    return bytes::Trim(r);
}

// Parses the text, writes it back, and parses that again. The produced text must not throw, must
// give the same addresses in the same order and the same count, and must keep each name's words.
void ExpectRoundTrip(const std::string& text) {
    TIdEMailAddressList list;
    try {
        list.SetListText(text);
    } catch (const EIdEmailParseError&) {
        return;  // the input itself is rejected; nothing was produced
    }
    const std::string produced = list.ListText();
    TIdEMailAddressList again;
    ASSERT_NO_THROW(again.SetListText(produced)) << "input=[" << text << "] produced=[" << produced << "]";
    EXPECT_EQ(Addresses(again), Addresses(list)) << "input=[" << text << "] produced=[" << produced << "]";
    // Names keep their words; spacing may change (an unquoted name's runs of
    // spaces collapse, its ends are trimmed), and a name that is just the
    // address in capitals is not written at all.
    ASSERT_EQ(again.Count(), list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        // Text() omits a name equal to the address in capitals, so reparsing gives an empty name
        // and the comparison would fail for no real change.
        if (list[i].Name() == bytes::UpperCase(list[i].Address())) continue;
        EXPECT_EQ(Words(again[i].Name()), Words(list[i].Name()))
            << "input=[" << text << "] produced=[" << produced << "]";
    }
}

// Covers the ParsesLists inputs plus addresses with a second @ or with spaces, which survive only
// if written quoted.
TEST(EMailAddressList, RoundTripOfTheDocumentedInputs) {
    const char* texts[] = {
        "a@b.com",
        "a@b.com,c@d.org",
        "a@b.com;c@d.org",
        "a@b.com c@d.org",
        "John Doe <a@b.com>",
        "\"Doe, John\" <a@b.com>",
        "a@b.com (boss)",
        "Friends: a@b.com, c@d.org;",
        "John Doe",
        "a@b.com,,c@d.org",
        ", a@b.com",
        "x@y@z",
        "<\"a b\"@c.d>",
        "< a b@c.d>",
        "<j.d oe@x.com>",
        "\"q\"@x.y",
    };
    for (const char* t : texts) ExpectRoundTrip(t);
}

TEST(EMailAddressList, RoundTripOfRandomTexts) {
    // Fixed seed: a failure reproduces. The alphabet holds every character the
    // parsers treat specially, so the texts reach every state.
    const std::string alphabet = "ab@.,;:()\"<>\\ \t\r\nx@.";
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> len(1, 24);
    // Makes 200000 texts of 1 to 24 characters each. The loop stops at the first failing text so
    // one fault does not flood the output.
    for (int n = 0; n < 200000; ++n) {
        std::string t;
        for (int i = len(rng); i > 0; --i) t.push_back(alphabet[pick(rng)]);
        ExpectRoundTrip(t);
        if (HasFailure()) return;
    }
}

}  // namespace

// Unlike Text(), rendering quotes a plain two-word name. A non-ASCII name becomes an encoded word
// in the chosen charset, 'Q' or 'B'. With the flag set and no name, the address is also used as
// the quoted name. CR and LF in an address come out as spaces.
TEST(RenderAddress, ItemsAndLists) {
    struct Case {
        const char* name;
        const char* address;
        bool useAddr;
        const char* want;
    };
    const Case cases[] = {
        {"M\xFCller, Hans", "hm@example.org", false, "=?ISO-8859-1?Q?M=FCller=2C?= Hans <hm@example.org>"},
        {"John Smith", "js@example.org", false, "\"John Smith\" <js@example.org>"},
        {"Say \"hi\" \\o/", "s@example.org", false, "\"Say \\\"hi\\\" \\\\o/\" <s@example.org>"},
        {"", "a@example.org", true, "\"a@example.org\" <a@example.org>"},
        {"", "a@example.org", false, "a@example.org"},
        {"x", "a@b\r\nRCPT TO:<evil>", false, "\"x\" <a@b  RCPT TO:<evil>>"},
    };
    for (const auto& c : cases) {
        TIdEMailAddressItem item;
        item.SetName(c.name);
        item.SetAddress(c.address);
        EXPECT_EQ(RenderAddressItem(item, 'Q', TTransfer::bit8, "ISO-8859-1", c.useAddr), c.want);
    }
    TIdEMailAddressItem from;
    from.SetAddress("me@example.org");
    // Rendering with the flag writes the address into the item's empty name, so the call changes
    // its argument, not just its output.
    RenderAddressItem(from, 'Q', TTransfer::bit8, "ISO-8859-1", true);
    EXPECT_EQ(from.Name(), "me@example.org");  // the item itself changes

    TIdEMailAddressList list;
    EXPECT_EQ(RenderAddressList(list, 'Q', TTransfer::bit8, false, "ISO-8859-1"), "");
    list.Add().SetAddress("a@example.org");
    auto& b = list.Add();
    b.SetAddress("b@example.org");
    b.SetName("B\xE9");
    EXPECT_EQ(RenderAddressList(list, 'B', TTransfer::bit8, false, "ISO-8859-1"),
              "a@example.org, =?ISO-8859-1?B?Quk=?= <b@example.org>");
    EXPECT_EQ(RenderAddressList(list, 'Q', TTransfer::bit8, true, "ISO-8859-1"),
              "\"a@example.org\" <a@example.org>, =?ISO-8859-1?Q?B=E9?= <b@example.org>");
}
