// /MSGID's Message-ID: dot-atoms on both sides (RFC 5322 3.6.4), 128
// random bits, no two alike, and every one read back without a defect by
// Python's e-mail package (not our own parser).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "message/MessageId.h"
#include "support/MimeReader.h"
#include "support/ProcessRun.h"
#include "support/ScratchDir.h"

namespace {

TEST(MessageId, DotAtom) {
    const struct {
        const char* text;
        bool dotAtom;
    } cases[] = {
        {"example.com", true},
        {"a", true},
        {"mail-1.example.co.uk", true},
        {"x!#$%&'*+-/=?^_`{|}~y", true},  // every atext special
        {"", false},
        {".example.com", false},
        {"example.com.", false},
        {"exa..mple.com", false},
        {"[192.0.2.1]", false},  // a domain literal is no dot-atom
        {"exa mple.com", false},
        {"ex\"ample.com", false},
        {"ex@ample.com", false},
        {"ex(ample).com", false},
        {"b\xC3\xBC"
         "cher.example",
         false},  // UTF-8: not ASCII atext
        {"tab\t.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDotAtom(c.text), c.dotAtom) << c.text;
}

// "<" 32 lower-case hex digits "@" the domain in lower case ">".
TEST(MessageId, Shape) {
    const std::string id = NewMessageId("Mail.Example.COM");
    ASSERT_EQ(id.size(), 1 + 32 + 1 + 16 + 1) << id;
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.substr(33), "@mail.example.com>");
    for (char c : id.substr(1, 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
}

// 1,000 ids for one domain: all different, and no hex digit stuck at one
// value (the randomness reaches every position); then all of them read by
// Python's e-mail package as a Message-ID header with no defect.
TEST(MessageId, ThousandAreUniqueAndValidForPythonsEmailPackage) {
    std::set<std::string> ids;
    std::vector<std::set<char>> seen(32);
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewMessageId("example.com");
        ids.insert(id);
        for (std::size_t p = 0; p < 32; ++p) seen[p].insert(id[1 + p]);
    }
    EXPECT_EQ(ids.size(), 1000u);
    for (std::size_t p = 0; p < 32; ++p) EXPECT_GT(seen[p].size(), 8u) << "position " << p;

    ScratchDir dir("msgid");
    std::string list;
    for (const std::string& id : ids) list += id + "\n";
    const std::string input = dir.File("ids.txt", list);
    const std::string script = dir.File("check.py", R"(import email, email.policy, sys
bad = 0
count = 0
for line in open(sys.argv[1]):
    mid = line.rstrip("\n")
    m = email.message_from_string("Message-ID: %s\n\nx\n" % mid, policy=email.policy.default)
    h = m["Message-ID"]
    count += 1
    if h.defects or str(h) != mid or type(h).__name__ != "_MessageIDHeader":
        bad += 1
        print("bad", mid, h.defects)
print("read", count, "bad", bad)
)");
    const process::Result r = process::Run(mime::kPython, {script, input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "read 1000 bad 0\n") << r.out;
}

}  // namespace
