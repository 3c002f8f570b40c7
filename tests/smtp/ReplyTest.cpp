// Numbered replies and SMTP replies with enhanced status codes: parsing,
// final-line detection, formatting, and the errors they raise.
#include <gtest/gtest.h>

#include <vector>

#include "smtp/connection/ReplyErrors.h"
#include "smtp/connection/TIdReplyRFC.h"
#include "smtp/connection/TIdReplySMTP.h"

namespace {

TStringList Lines(std::initializer_list<const char*> l) {
    TStringList s;
    for (const char* x : l) s.Add(x);
    return s;
}

std::vector<std::string> Vec(const TStringList& l) { return l.Lines(); }

TEST(TIdReplyRFC, FinalLineRule) {
    TIdReplyRFC r;
    struct Case {
        const char* line;
        bool final;
    } cases[] = {
        {"250 ok", true}, {"250-more", false}, {"250", true},  {"", true},
        {"25", true},     {"250x", false},     {"250 ", true}, {"2500 text", false},
    };
    for (const Case& c : cases) EXPECT_EQ(r.IsFinalLine(c.line), c.final) << c.line;
}

TEST(TIdReplyRFC, ParsesMultiLineReplies) {
    struct Case {
        TStringList lines;
        const char* code;
        std::vector<std::string> text;
    } cases[] = {
        {Lines({"250-first", "250-second", "250 last"}), "250", {"first", "second", "last"}},
        {Lines({"250"}), "250", {""}},
        {Lines({"250-  indented", "250 x"}), "250", {"  indented", "x"}},
        // The prefixes of later lines are dropped without comparison.
        {Lines({"250-a", "999 b"}), "250", {"a", "b"}},
        {Lines({"354 Start mail input; end with <CRLF>.<CRLF>"}), "354", {"Start mail input; end with <CRLF>.<CRLF>"}},
    };
    for (Case& c : cases) {
        TIdReplyRFC r;
        r.ParseReplyLines(c.lines);
        EXPECT_EQ(r.Code(), c.code);
        EXPECT_EQ(Vec(r.Text()), c.text);
    }
}

TEST(TIdReplyRFC, InvalidCodesRaiseAndLeaveTheReplyEmpty) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"abc text", "Reply Code is not valid: abc"},
        {"099 x", "Reply Code is not valid: 099"},
        {"-12 x", "Reply Code is not valid: -12"},
    };
    for (const Case& c : cases) {
        TIdReplyRFC r;
        r.ParseReplyLines(Lines({"250 before"}));
        try {
            r.ParseReplyLines(Lines({c.line}));
            ADD_FAILURE() << c.line;
        } catch (const EIdException& e) {
            EXPECT_STREQ(e.ClassName(), "EIdException");
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(r.Code(), "");
        EXPECT_TRUE(r.Text().Empty());
    }
    // Only the first three characters make the code.
    TIdReplyRFC r;
    r.ParseReplyLines(Lines({"1000"}));
    EXPECT_EQ(r.Code(), "100");
}

TEST(TIdReplyRFC, CodeSetterAndNumber) {
    TIdReplyRFC r;
    r.ParseReplyLines(Lines({"250 ok"}));
    r.SetCode("250");  // same value: text stays
    EXPECT_EQ(r.Text().Count(), 1);
    r.SetCodeNumber(421);  // a change empties the text
    EXPECT_EQ(r.Code(), "421");
    EXPECT_TRUE(r.Text().Empty());
    EXPECT_EQ(r.CodeNumber(), 421);
    EXPECT_THROW(r.SetCode("42"), EIdException);
    EXPECT_THROW(r.SetCodeNumber(1000), EIdException);
    r.SetCode("");
    EXPECT_EQ(r.CodeNumber(), 0);
}

TEST(TIdReplyRFC, FormatIsTheInverseOfParse) {
    TIdReplyRFC r;
    r.ParseReplyLines(Lines({"250-first", "250-second", "250 last"}));
    EXPECT_EQ(Vec(r.FormatReplyLines()), (std::vector<std::string>{"250-first", "250-second", "250 last"}));
    r.Text().Clear();
    EXPECT_EQ(Vec(r.FormatReplyLines()), (std::vector<std::string>{"250"}));
    r.SetCode("");
    r.Text().Add("raw");
    EXPECT_EQ(Vec(r.FormatReplyLines()), (std::vector<std::string>{"raw"}));
}

TEST(TIdReplyRFC, RaisesItsErrorWithTheTextLines) {
    TIdReplyRFC r;
    r.ParseReplyLines(Lines({"550-first", "550 second"}));
    try {
        r.RaiseAsError();
        FAIL();
    } catch (const EIdReplyRFCError& e) {
        EXPECT_STREQ(e.ClassName(), "EIdReplyRFCError");
        EXPECT_EQ(e.Message(), "first\r\nsecond\r\n");
        EXPECT_EQ(e.ReplyNumber(), 550);
    }
}

TEST(IsValidEnhancedCode, Table) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},           {"   ", true},
        {"5.1.1", true},      {"2.0.0", true},
        {"4.7.0 text", true}, {"3.1.1", false},
        {"5.1", false},       {"5.1.", false},
        {"5..1", false},      {"5.1.1.1", false},
        {"5.a.1", false},     {"2x.1.1", true},
        {"5.-1.2", true},     {"x.1.1", false},
        {".1.1", false},      {"mail.example.com", false},
        {"250", false},       {"5.1.99999999999", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidEnhancedCode(c.text), c.valid) << "«" << c.text << "»";
}

TEST(TIdSMTPEnhancedCode, Properties) {
    TIdSMTPEnhancedCode e;
    EXPECT_EQ(e.StatusClass(), 2u);
    EXPECT_FALSE(e.Available());
    EXPECT_EQ(e.ReplyAsStr(), "");

    e.SetReplyAsStr("5.1.1");
    EXPECT_TRUE(e.Available());
    EXPECT_EQ(e.ReplyAsStr(), "5.1.1");
    EXPECT_EQ(e.Subject(), 1u);

    EXPECT_THROW(e.SetReplyAsStr("3.1.1"), EIdSMTPReplyInvalidReplyString);
    EXPECT_EQ(e.ReplyAsStr(), "5.1.1");
    EXPECT_THROW(e.SetStatusClass(3), EIdSMTPReplyInvalidClass);
    EXPECT_EQ(e.StatusClass(), 5u);

    e.SetReplyAsStr("");  // unavailable, numbers kept
    EXPECT_FALSE(e.Available());
    EXPECT_EQ(e.StatusClass(), 5u);
    e.SetAvailable(true);  // turning on resets to 2.0.0
    EXPECT_EQ(e.ReplyAsStr(), "2.0.0");

    e.SetReplyAsStr("4.1234.56789 text");  // reading keeps three digits
    EXPECT_EQ(e.Subject(), 1234u);
    EXPECT_EQ(e.ReplyAsStr(), "4.123.567");

    try {
        e.SetStatusClass(7);
        FAIL();
    } catch (const EIdSMTPReplyInvalidClass& x) {
        EXPECT_EQ(x.Message(), "Invalid Reply Class.");
    }
    try {
        e.SetReplyAsStr("x");
        FAIL();
    } catch (const EIdSMTPReplyInvalidReplyString& x) {
        EXPECT_EQ(x.Message(), "Invalid Reply String.");
    }
}

TEST(TIdReplySMTP, TakesEnhancedCodesOutOfTheText) {
    struct Case {
        TStringList lines;
        const char* code;
        std::vector<std::string> text;
        const char* enhanced;  // ReplyAsStr afterwards
    } cases[] = {
        {Lines({"550 5.1.1 <x>: Recipient address rejected"}), "550", {"<x>: Recipient address rejected"}, "5.1.1"},
        {Lines({"250-mail.example.com greets you", "250-8BITMIME", "250 SIZE 1000"}),
         "250",
         {"mail.example.com greets you", "8BITMIME", "SIZE 1000"},
         ""},
        {Lines({"250 2.0.0"}), "250", {""}, "2.0.0"},
        {Lines({"250-", "250 end"}), "250", {"", "end"}, ""},
        {Lines({"250 2x.1.1 ok"}), "250", {"ok"}, "0.1.1"},
        {Lines({"550-5.1.1 first", "550 5.2.2 second"}), "550", {"first", "second"}, "5.2.2"},
        // A line whose text begins with a space carries the empty code.
        {Lines({"250-2.1.5 a", "250  b"}), "250", {"a", "b"}, ""},
        {Lines({"250-PIPELINING"}), "250", {"PIPELINING"}, ""},
    };
    for (Case& c : cases) {
        TIdReplySMTP r;
        r.ParseReplyLines(c.lines);
        EXPECT_EQ(r.Code(), c.code);
        EXPECT_EQ(Vec(r.Text()), c.text);
        EXPECT_EQ(r.EnhancedCode().ReplyAsStr(), c.enhanced) << c.lines[0];
    }
}

// A reply without a code must not seem to repeat the one before it (the
// AUTH reply's 2.7.0 on every RCPT, a refusal's 5.1.3 on the final 250).
TEST(TIdReplySMTP, EachReplyCarriesOnlyItsOwnEnhancedCode) {
    TIdReplySMTP r;
    r.ParseReplyLines(Lines({"235 2.7.0 Authentication successful"}));
    r.ParseReplyLines(Lines({"250 OK"}));
    EXPECT_FALSE(r.EnhancedCode().Available());
    EXPECT_EQ(r.EnhancedCode().ReplyAsStr(), "");
    r.ParseReplyLines(Lines({"550 5.1.3 bad address"}));
    r.ParseReplyLines(Lines({"354 go ahead"}));
    EXPECT_EQ(r.EnhancedCode().ReplyAsStr(), "");
    r.ParseReplyLines(Lines({"250 2.0.0 queued"}));
    EXPECT_EQ(r.EnhancedCode().ReplyAsStr(), "2.0.0");
}

TEST(TIdReplySMTP, FourCharacterCodes) {
    TIdReplySMTP r;
    try {
        r.ParseReplyLines(Lines({"2500 text"}));
        FAIL();
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Reply Code is not valid: 2500");
    }
    EXPECT_EQ(r.Code(), "");
}

TEST(TIdReplySMTP, RaisesSMTPReplyErrorWithACopyOfTheCode) {
    TIdReplySMTP r;
    r.ParseReplyLines(Lines({"550 5.1.1 <x>: Recipient address rejected"}));
    try {
        r.RaiseAsError();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_STREQ(e.ClassName(), "EIdSMTPReplyError");
        EXPECT_EQ(e.Message(), "<x>: Recipient address rejected\r\n");
        EXPECT_EQ(e.ReplyNumber(), 550);
        r.ParseReplyLines(Lines({"250 2.0.0 later"}));  // the copy is the exception's own
        EXPECT_EQ(e.ReplyEnhancedCode().ReplyAsStr(), "5.1.1");
    }
}

TEST(TIdReplySMTP, RefusalWithAMalformedClassStillRaisesTheRefusal) {
    // «5x» passes the shape test but reads back as class 0, which the copy
    // in the error could not take; the refusal must still come through.
    TIdReplySMTP r;
    r.ParseReplyLines(Lines({"550 5x.1.1 no"}));
    try {
        r.RaiseAsError();
        FAIL();
    } catch (const EIdSMTPReplyError& e) {
        EXPECT_EQ(e.Message(), "no\r\n");
        EXPECT_FALSE(e.ReplyEnhancedCode().Available());
    }
}

TEST(TIdReplySMTP, FormatWithEnhancedCode) {
    TIdReplySMTP r;
    r.ParseReplyLines(Lines({"550-5.1.1 first", "550 5.1.1 second"}));
    EXPECT_EQ(Vec(r.FormatReplyLines()), (std::vector<std::string>{"550-5.1.1 first", "550 5.1.1 second"}));
    r.Text().Clear();
    EXPECT_EQ(Vec(r.FormatReplyLines()), (std::vector<std::string>{"550 5.1.1"}));
    r.EnhancedCode().SetAvailable(false);
    EXPECT_EQ(Vec(r.FormatReplyLines()), (std::vector<std::string>{"550"}));
}

TEST(TIdReplySMTP, AssignCopiesCodeEnhancedCodeAndText) {
    TIdReplySMTP a, b;
    a.ParseReplyLines(Lines({"451-4.3.0 try", "451 4.3.0 later"}));
    b.Assign(a);
    EXPECT_EQ(b.Code(), "451");
    EXPECT_EQ(Vec(b.Text()), (std::vector<std::string>{"try", "later"}));
    EXPECT_EQ(b.EnhancedCode().ReplyAsStr(), "4.3.0");
}

}  // namespace
