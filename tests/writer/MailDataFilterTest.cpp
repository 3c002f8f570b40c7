// The filter in front of the connection during the mail data: leading-dot
// rule, CR LF line ends only, and large output pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writer/encoders/MailDataFilter.h"

namespace {

struct Recorder {
    std::string wire;
    std::vector<std::size_t> pieces;
    MailDataFilter Make(std::size_t flushAt = 64 * 1024) {
        return MailDataFilter(
            [this](std::string_view s) {
                wire.append(s);
                pieces.push_back(s.size());
            },
            flushAt);
    }
};

// Every CR is followed by LF and every LF preceded by CR.
bool OnlyCrLf(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

TEST(MailDataFilter, LinesFollowTheLeadingDotRule) {
    struct Case {
        std::string line, wire;
    } cases[] = {
        {"", "\r\n"},
        {".", "..\r\n"},
        {"..", "...\r\n"},
        {".hidden", "..hidden\r\n"},
        {"a.b", "a.b\r\n"},
        {" .", " .\r\n"},
        // Line ends inside a line end the line there; each piece is a line of its own.
        {"a\r\n.b", "a\r\n..b\r\n"},
        {"a\n.", "a\r\n..\r\n"},
        {"a\r.\rb", "a\r\n..\r\nb\r\n"},
        {"a\r\n", "a\r\n\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
        {"x\r\n.\r\nMAIL FROM:<evil>", "x\r\n..\r\nMAIL FROM:<evil>\r\n"},
    };
    for (const auto& c : cases) {
        Recorder r;
        auto f = r.Make();
        f.Line(c.line);
        f.Flush();
        EXPECT_EQ(r.wire, c.wire) << "line «" << c.line << "»";
        EXPECT_TRUE(f.AtLineStart());
    }
}

TEST(MailDataFilter, StreamBytesAcrossPiecesAndOpenLines) {
    // The same bytes cut at every point give the same wire text.
    const std::string data = ".a\r\nb\r.c\n\r\n.\r\r\nz";
    const std::string expected = "..a\r\nb\r\n..c\r\n\r\n..\r\n\r\nz";
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        Recorder r;
        auto f = r.Make();
        f.Bytes(data.substr(0, cut));
        f.Bytes(data.substr(cut));
        EXPECT_FALSE(f.AtLineStart()) << "the last line is still open";
        f.Flush();
        EXPECT_EQ(r.wire, expected) << "cut at " << cut;
    }
}

TEST(MailDataFilter, OpenLineIsEndedByTheNextLineOrEndOpenLine) {
    Recorder r;
    auto f = r.Make();
    f.Bytes("tail");
    f.Line("");  // the writer's empty line after a part ends the open line
    f.Bytes("x\r");
    f.Line(".y");  // the LF of a pending CR is not eaten by a line write
    f.Bytes("open");
    f.EndOpenLine();
    f.EndOpenLine();  // nothing more at a line start
    f.Flush();
    EXPECT_EQ(r.wire, "tail\r\nx\r\n..y\r\nopen\r\n");
}

TEST(MailDataFilter, PreStuffedLinesAreNotDoubledTwice) {
    Recorder r;
    auto f = r.Make();
    f.StuffedBytes("..\r\n");     // a "." line already stuffed by the caller
    f.StuffedBytes("a\n.b\r\n");  // a dot after a bare LF is a new line: stuffed here
    f.StuffedBytes("..x");
    f.Line("");
    f.Flush();
    EXPECT_EQ(r.wire, "..\r\na\r\n..b\r\n..x\r\n");
}

TEST(MailDataFilter, NoBareLineEndsWhateverTheInput) {
    std::string noise;
    for (int i = 0; i < 2000; ++i) noise += "\r\n.x"[(i * 7 + i / 3) % 4];
    Recorder r;
    auto f = r.Make(100);
    for (std::size_t i = 0; i < noise.size(); i += 13) f.Bytes(noise.substr(i, 13));
    f.Line(noise);
    f.EndOpenLine();
    f.Flush();
    EXPECT_TRUE(OnlyCrLf(r.wire));
    // No line that is "." alone (which would end the data).
    EXPECT_EQ(("\r\n" + r.wire).find("\r\n.\r\n"), std::string::npos);
}

TEST(MailDataFilter, CollectsOutputIntoLargePieces) {
    Recorder r;
    auto f = r.Make(1000);
    for (int i = 0; i < 1000; ++i) f.Line("0123456789");
    EXPECT_GE(r.pieces.size(), 11u);
    for (auto n : r.pieces) EXPECT_GE(n, 1000u);
    f.Flush();
    f.Flush();  // nothing left: no empty piece
    EXPECT_EQ(r.wire.size(), 12000u);
    for (auto n : r.pieces) EXPECT_GT(n, 0u);
}

namespace {

// One step of a writing sequence: a Bytes call, or lines that are already
// mail data, given either through Bytes or in place through LinesRoom.
struct Step {
    enum Kind { kBytes, kCleanLines, kLine, kEndOpenLine } kind;
    std::string text;
};

std::string Wire(const std::vector<Step>& steps, bool inPlace, std::size_t flushAt) {
    Recorder r;
    auto f = r.Make(flushAt);
    for (const auto& s : steps) {
        switch (s.kind) {
            case Step::kBytes:
                f.Bytes(s.text);
                break;
            case Step::kLine:
                f.Line(s.text);
                break;
            case Step::kEndOpenLine:
                f.EndOpenLine();
                break;
            case Step::kCleanLines:
                if (char* room = inPlace ? f.LinesRoom(s.text.size() + 7) : nullptr) {
                    s.text.copy(room, s.text.size());
                    f.CommitLines(s.text.size());
                } else {
                    f.Bytes(s.text);
                }
                break;
        }
    }
    f.EndOpenLine();
    f.Flush();
    return r.wire;
}

}  // namespace

TEST(MailDataFilter, LinesWrittenInPlaceGiveTheSameWireAsBytes) {
    using S = Step;
    const std::string big = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += "QUJD" + std::to_string(i) + "\r\n";
        return s;
    }();
    const std::vector<std::vector<Step>> cases = {
        {{S::kCleanLines, "QUJD\r\nRUZH\r\n"}},
        {{S::kLine, "head"}, {S::kCleanLines, "QUJD\r\n"}, {S::kLine, ".tail"}},
        // An open line: no room, the lines go through the rules and continue it.
        {{S::kBytes, "open"}, {S::kCleanLines, "QUJD\r\n"}, {S::kBytes, ".x"}},
        {{S::kBytes, "open"}, {S::kEndOpenLine, ""}, {S::kCleanLines, "QUJD\r\n"}},
        // A CR that ended the last piece: the lines clear it, so a later LF is a line of its own.
        {{S::kBytes, "a\r"}, {S::kCleanLines, "QQ\r\n"}, {S::kBytes, "\nb"}},
        // Nothing taken: a pending CR still eats the LF that follows.
        {{S::kBytes, "a\r"}, {S::kCleanLines, ""}, {S::kBytes, "\nb"}},
        // More than the whole buffer, between shorter writes.
        {{S::kLine, "head"}, {S::kCleanLines, big}, {S::kLine, "."}, {S::kCleanLines, big}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t flushAt : {std::size_t{16}, std::size_t{1000}, MailDataFilter::kDefaultFlushAt}) {
            EXPECT_EQ(Wire(cases[i], true, flushAt), Wire(cases[i], false, flushAt))
                << "case " << i << ", flushAt " << flushAt;
        }
    }
}

TEST(MailDataFilter, LinesRoomOnlyAtALineStart) {
    Recorder r;
    auto f = r.Make(100);
    EXPECT_NE(f.LinesRoom(10), nullptr);
    f.Bytes("x");
    EXPECT_EQ(f.LinesRoom(10), nullptr);
    f.Bytes("\r");
    ASSERT_NE(f.LinesRoom(10), nullptr);
    // Collected bytes go out first when the room does not fit after them
    // (the buffer holds the flush size and some slack), and a room larger
    // than the buffer is still given.
    char* room = f.LinesRoom(100000);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(r.wire, "x\r\n");
    std::string lines(99998, 'A');
    lines += "\r\n";
    lines.copy(room, lines.size());
    f.CommitLines(lines.size());
    f.Flush();
    EXPECT_EQ(r.wire, "x\r\n" + lines);
    EXPECT_TRUE(f.AtLineStart());
}
