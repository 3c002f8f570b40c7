// MIME boundary text and the stack of open multipart levels.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <vector>

#include "platform/Exception.h"
#include "writer/encoders/TIdMIMEBoundary.h"
#include "writer/encoders/TIdMIMEBoundaryStrings.h"

namespace {

// The largest double below 1.0, standing for the top of a draw in [0, 1).
constexpr double kJustBelowOne = 1.0 - std::numeric_limits<double>::epsilon() / 2;

// A random source that plays a fixed list of values and counts draws and reseeds.
struct Scripted {
    std::vector<double> values;
    std::size_t next = 0;
    int reseeds = 0;
    TIdMIMEBoundaryStrings Make() {
        // Both callbacks capture this, so the Scripted object must outlive the generator that Make
        // returns.
        return TIdMIMEBoundaryStrings([this] { return values.at(next++ % values.size()); }, [this] { ++reseeds; });
    }
};

// Checks the length of 34, exactly one "=_", and alphanumeric bytes everywhere else; since '=' and
// '_' are not alphanumeric, a stray one elsewhere also fails.
void ExpectWellFormed(const std::string& b) {
    ASSERT_EQ(b.size(), 34u) << b;
    std::size_t at = b.find("=_");
    ASSERT_NE(at, std::string::npos) << b;
    EXPECT_EQ(b.find("=_", at + 1), std::string::npos) << b;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == at || i == at + 1) continue;
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(b[i]))) << b << " at " << i;
    }
}

}  // namespace

// Each case pins one draw to one character; 9/61, 10/61, 34.9/61 and 36/61 sit on either side of
// the digit, upper-case and lower-case edges.
TEST(RandomBoundaryChar, FormulaAtKnownDraws) {
    struct Case {
        double r;
        char expected;
    } cases[] = {
        {0.0, '0'},            // v = 1
        {0.5, 'V'},            // v = 32, c = 79 + 7
        {kJustBelowOne, 'z'},  // v = 62
        {9.0 / 61, '9'},       // v = 10, the last digit
        {10.0 / 61, 'A'},      // v = 11, the first upper-case letter
        {34.9 / 61, 'Z'},      // v = 36
        {36.0 / 61, 'a'},      // v = 37, the first lower-case letter
    };
    for (const auto& c : cases) {
        Scripted s{{c.r}};
        auto gen = s.Make();
        EXPECT_EQ(gen.RandomBoundaryChar(), c.expected) << "r = " << c.r;
        // The single reseed counted here is the one made by the constructor.
        EXPECT_EQ(s.reseeds, 1) << "only construction reseeds; drawing a character does not";
    }
}

// With 20000 real draws, all 62 digits and letters are expected to turn up at least once.
TEST(RandomBoundaryChar, EveryDrawIsADigitOrLetterAndAllAppear) {
    TIdMIMEBoundaryStrings gen;
    std::string seen;
    for (int i = 0; i < 20000; ++i) {
        char c = gen.RandomBoundaryChar();
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
        if (seen.find(c) == std::string::npos) seen += c;
    }
    EXPECT_EQ(seen.size(), 62u);
}

// The last value of each list is the position draw; a draw of 0.0 puts "=_" first and the 32
// characters after it.
TEST(MakeBoundary, EqualsUnderscoreAtTheDrawnPosition) {
    // 34 character draws, then the position draw.
    Scripted first{std::vector<double>(34, 0.0)};
    first.values.push_back(0.0);
    auto a = first.Make();
    a.MakeBoundary();
    EXPECT_EQ(a.BoundaryText(), "=_" + std::string(32, '0'));
    // The second reseed comes from MakeBoundary, on top of the one made by the constructor.
    EXPECT_EQ(first.reseeds, 2) << "MakeBoundary reseeds before it draws";

    Scripted last{std::vector<double>(34, 0.5)};
    // A position draw just below one puts "=_" at the very end.
    last.values.push_back(kJustBelowOne);
    auto b = last.Make();
    b.MakeBoundary();
    EXPECT_EQ(b.BoundaryText(), std::string(32, 'V') + "=_");

    Scripted middle{std::vector<double>(34, kJustBelowOne)};
    middle.values.push_back(0.5);  // p = floor(16 + 1.5) = 17
    auto c = middle.Make();
    c.MakeBoundary();
    EXPECT_EQ(c.BoundaryText(), std::string(16, 'z') + "=_" + std::string(16, 'z'));
}

TEST(MakeBoundary, RealGeneratorGivesWellFormedBoundaries) {
    TIdMIMEBoundaryStrings gen;
    for (int i = 0; i < 500; ++i) {
        gen.MakeBoundary();
        ExpectWellFormed(gen.BoundaryText());
    }
}

// The five values wrap seven times over the 35 draws; the count of draws shows that the second
// call reuses the stored text.
TEST(SharedBoundary, GeneratedOnceThenStable) {
    Scripted s{{0.25, 0.75, 0.1, 0.9, 0.6}};
    auto gen = s.Make();
    EXPECT_TRUE(gen.BoundaryText().empty());
    std::string one = gen.SharedBoundary();
    ExpectWellFormed(one);
    std::size_t draws = s.next;
    EXPECT_EQ(draws, 35u);
    EXPECT_EQ(gen.SharedBoundary(), one);
    EXPECT_EQ(s.next, draws) << "the second call must not draw";

    // Instance is shared by the whole process, so its boundary may come from an earlier test; only
    // its form and its stability are checked.
    auto& shared = TIdMIMEBoundaryStrings::Instance();
    std::string b = shared.SharedBoundary();
    ExpectWellFormed(b);
    EXPECT_EQ(&shared, &TIdMIMEBoundaryStrings::Instance());
    EXPECT_EQ(TIdMIMEBoundaryStrings::Instance().SharedBoundary(), b);
}

// An empty stack reports "" and owner -1, which is the same owner that a level pushed with -1
// reports, so TopOwner alone cannot tell the two apart.
TEST(MIMEBoundaryStack, PushPopTopAndEmptyStack) {
    TIdMIMEBoundary stack;
    EXPECT_EQ(stack.LevelCount(), 0);
    EXPECT_EQ(stack.TopBoundary(), "");
    EXPECT_EQ(stack.TopOwner(), -1);
    stack.ClearLevels();  // nothing to clear: no effect, no error
    EXPECT_THROW(stack.PopLevel(), EListError);

    stack.PushLevel("A", -1);
    stack.PushLevel("AB", 3);
    EXPECT_EQ(stack.TopBoundary(), "AB");
    EXPECT_EQ(stack.TopOwner(), 3);
    EXPECT_EQ(stack.LevelCount(), 2);
    stack.PopLevel();
    EXPECT_EQ(stack.TopBoundary(), "A");
    EXPECT_EQ(stack.TopOwner(), -1);
    EXPECT_EQ(stack.LevelCount(), 1);
    stack.PopLevel();
    EXPECT_EQ(stack.TopBoundary(), "");
    EXPECT_EQ(stack.TopOwner(), -1);
    EXPECT_THROW(stack.PopLevel(), EListError);

    stack.PushLevel("X", -1);
    stack.PushLevel("XY", 0);
    stack.ClearLevels();
    EXPECT_EQ(stack.LevelCount(), 0);
}
