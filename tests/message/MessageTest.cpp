/*
 * Checks TIdMessage's construction defaults, the accessors and setters that copy into the
 * message's own lists, the three reset methods, how the encoding setter picks the attachment
 * encoder, date and In-Reply-To handling, the blank-body and single-part MIME checks, ISO defaults
 * taken from LC_ALL, and how attachments are created. FillEverything gives every field a
 * non-default value, so each reset test can see which fields return to their defaults and which
 * are kept. ScopedLocale changes the process environment, so each locale case constructs its
 * message and calls ObtainIsoDefaults while its LC_ALL value is in force.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "message/TIdMessage.h"

namespace {

// Sets LC_ALL for one scope and puts the old value back.
class ScopedLocale {
public:
    // The old value is copied into a std::string before setenv runs, because the pointer getenv
    // returns may no longer be valid after the environment is changed.
    explicit ScopedLocale(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    // Restores the saved value, or unsets LC_ALL when it was unset before, so later tests see the
    // environment they started with.
    ~ScopedLocale() {
        if (old_)
            ::setenv("LC_ALL", old_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    // Empty when LC_ALL was unset at construction, which is the case where the destructor calls
    // unsetenv instead of setenv.
    std::optional<std::string> old_;
};

// Sets every field a reset can touch, including lists, header strings, flags, one boundary level,
// one body line and one attachment part, so the reset tests can check each one.
void FillEverything(TIdMessage& m) {
    m.CCList().SetListText("cc@x.org");
    m.BccList().SetListText("bcc@x.org");
    m.SetDate(45000.5);
    m.From().SetText("Ann <ann@x.org>");
    m.NewsGroups().Add("comp.mail");
    m.SetOrganization("Org");
    m.SetReferences("<r@x>");
    m.ReplyTo().SetListText("r@x.org");
    m.SetSubject("Subject");
    m.Recipients().SetListText("to@x.org");
    m.SetPriority(TIdMessagePriority::mpHigh);
    m.ReceiptRecipient().SetText("rr@x.org");
    m.SetContentType("text/html");
    m.SetCharSet("utf-8");
    m.SetContentTransferEncoding("8bit");
    m.SetContentDisposition("inline");
    m.Sender().SetText("s@x.org");
    m.RawHeaders().AssignHeader("X-Raw", "1");
    m.ExtraHeaders().AssignHeader("X-Extra", "1");
    m.BoundaryStack().PushLevel("b", -1);
    m.LastGeneratedHeaders().AssignHeader("From", "x");
    // meMIME, ConvertPreamble false and SinglePartMime true are the opposite of the defaults
    // checked in DefaultsAfterConstruction, so a reset that restores them can be seen.
    m.SetEncoding(TIdMessageEncoding::meMIME);
    m.SetConvertPreamble(false);
    m.SetSinglePartMime(true);
    // Stored as "<id@x>", because SetInReplyTo adds the angle brackets.
    m.SetInReplyTo("id@x");
    m.SetNoEncode(true);
    m.Body().Add("body");
    m.PartList().AddAttachmentFile("a.bin");
}

// The attachment encoding starts as "MIME" even though Encoding is meDefault, while
// SetEncoding(meDefault) gives "UUE" in EncodingSelectsTheAttachmentEncoder, so the constructor
// does not set it through SetEncoding.
TEST(Message, DefaultsAfterConstruction) {
    TIdMessage m;
    EXPECT_EQ(m.AttachmentEncoding(), "MIME");
    EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meDefault);
    EXPECT_EQ(m.Priority(), TIdMessagePriority::mpNormal);
    EXPECT_EQ(m.Date(), 0);
    EXPECT_TRUE(m.UseNowForDate());
    EXPECT_TRUE(m.ConvertPreamble());
    EXPECT_FALSE(m.NoEncode());
    EXPECT_FALSE(m.NoDecode());
    EXPECT_FALSE(m.SinglePartMime());
    EXPECT_FALSE(m.ExceptionOnBlockedAttachments());
    EXPECT_EQ(m.FromList().Count(), 0);
    EXPECT_EQ(m.Recipients().Count(), 0);
    EXPECT_EQ(m.PartList().Count(), 0);
    // PartList's Owner points back at the message, and MessageParts returns that same collection
    // object.
    EXPECT_EQ(m.PartList().Owner(), &m);
    EXPECT_EQ(&m.MessageParts(), &m.PartList());
    EXPECT_EQ(m.Body().Count(), 0);
    EXPECT_EQ(m.InReplyTo(), "");
    EXPECT_EQ(m.BoundaryStack().LevelCount(), 0);
}

// From() creates the first author entry on its first call and afterwards returns that same item.
// SetFrom copies into that entry rather than replacing it.
TEST(Message, FromCreatesTheFirstAuthorOnce) {
    TIdMessage m;
    TIdEMailAddressItem& first = m.From();
    EXPECT_EQ(m.FromList().Count(), 1);
    EXPECT_EQ(&m.From(), &first);
    EXPECT_EQ(m.FromList().Count(), 1);

    TIdEMailAddressItem other;
    other.SetText("Bob <bob@x.org>");
    m.SetFrom(other);
    EXPECT_EQ(&m.From(), &first);  // copied into the same item
    EXPECT_EQ(first.Address(), "bob@x.org");
    EXPECT_EQ(first.Name(), "Bob");

    // A fresh message has no author, so SetFrom must create the entry first: FromList goes from 0
    // to 1.
    TIdMessage fresh;
    fresh.SetFrom(other);
    EXPECT_EQ(fresh.FromList().Count(), 1);
    EXPECT_EQ(fresh.FromList()[0].Address(), "bob@x.org");
}

// Setters copy the argument's contents into the list the message already owns. References taken
// earlier stay valid, and later changes to the argument do not reach the message.
TEST(Message, AssigningListsCopiesIntoTheMessagesOwnObjects) {
    TIdMessage m;
    TIdEMailAddressList& own = m.Recipients();
    TIdEMailAddressList other;
    other.SetListText("a@b.c, d@e.f");
    m.SetRecipients(other);
    EXPECT_EQ(&m.Recipients(), &own);
    EXPECT_EQ(own.ListText(), "a@b.c, d@e.f");
    // Clearing the source after the copy leaves both addresses in the message, so own.Count()
    // stays 2.
    other.Clear();
    EXPECT_EQ(own.Count(), 2);

    TStringList body;
    body.Add("line");
    m.SetBody(body);
    body.Add("more");
    EXPECT_EQ(m.Body().Count(), 1);
}

// SetAttachmentEncoding("XXE") runs after FillEverything's SetEncoding(meMIME), so a reset that
// went through SetEncoding would have replaced it. The final check shows that it survives.
TEST(Message, ResetAllEmptiesEverythingButTheKeptSettings) {
    TIdMessage m;
    FillEverything(m);
    m.SetAttachmentEncoding("XXE");
    m.ResetAll();

    EXPECT_EQ(
        m.CCList().Count() + m.BccList().Count() + m.FromList().Count() + m.ReplyTo().Count() + m.Recipients().Count(),
        0);
    // This is true again even though FillEverything's SetDate turned it off.
    EXPECT_TRUE(m.UseNowForDate());
    EXPECT_EQ(m.NewsGroups().Count(), 0);
    EXPECT_EQ(m.Organization() + m.References() + m.Subject() + m.ContentType() + m.CharSet() +
                  m.ContentTransferEncoding() + m.ContentDisposition(),
              "");
    EXPECT_EQ(m.Priority(), TIdMessagePriority::mpNormal);
    EXPECT_EQ(m.ReceiptRecipient().Text(), "");
    EXPECT_EQ(m.Sender().Text(), "");
    EXPECT_EQ(m.RawHeaders().Count() + m.ExtraHeaders().Count() + m.LastGeneratedHeaders().Count(), 0);
    EXPECT_EQ(m.BoundaryStack().LevelCount(), 0);
    EXPECT_EQ(m.Encoding(), TIdMessageEncoding::meDefault);
    EXPECT_TRUE(m.ConvertPreamble());
    EXPECT_FALSE(m.SinglePartMime());
    EXPECT_EQ(m.Body().Count(), 0);
    EXPECT_EQ(m.PartList().Count(), 0);
    // Kept: the attachment encoder (Encoding was reset without its setter),
    // InReplyTo and NoEncode.
    EXPECT_EQ(m.AttachmentEncoding(), "XXE");
    // The bracketed form that SetInReplyTo stored is kept, not the raw "id@x" that was passed in.
    EXPECT_EQ(m.InReplyTo(), "<id@x>");
    EXPECT_TRUE(m.NoEncode());
}

// The second FillEverything adds a second body line and a second part, so ResetBody has to clear
// two of each while leaving header fields such as Subject.
TEST(Message, ResetHeaderKeepsTheBodyAndResetBodyTheHeader) {
    TIdMessage m;
    FillEverything(m);
    m.ResetHeader();
    EXPECT_EQ(m.Body().Count(), 1);
    EXPECT_EQ(m.PartList().Count(), 1);
    FillEverything(m);
    m.ResetBody();
    EXPECT_EQ(m.Subject(), "Subject");
    EXPECT_EQ(m.Body().Count() + m.PartList().Count(), 0);
}

// Each SetEncoding also switches the attachment encoder: meMIME gives "MIME", while mePlainText
// and meDefault give "UUE". The rows alternate, so every row changes the encoder from the previous
// one.
TEST(Message, EncodingSelectsTheAttachmentEncoder) {
    const struct {
        TIdMessageEncoding encoding;
        const char* attachment;
    } cases[] = {
        {TIdMessageEncoding::meMIME, "MIME"},
        {TIdMessageEncoding::mePlainText, "UUE"},
        {TIdMessageEncoding::meMIME, "MIME"},
        {TIdMessageEncoding::meDefault, "UUE"},
    };
    TIdMessage m;
    for (const auto& c : cases) {
        m.SetEncoding(c.encoding);
        EXPECT_EQ(m.Encoding(), c.encoding);
        EXPECT_EQ(m.AttachmentEncoding(), c.attachment);
    }
    // An unknown encoder name throws EIdException and leaves the previous encoder, "UUE" from the
    // last row, in place.
    EXPECT_THROW(m.SetAttachmentEncoding("NoSuchEncoder"), EIdException);
    EXPECT_EQ(m.AttachmentEncoding(), "UUE");
}

// Turning the flag off stores the current time as Date, and turning it on resets Date to 0.
// Setting it to its current value changes nothing, and SetDate itself turns it off.
TEST(Message, UseNowForDate) {
    TIdMessage m;
    m.SetUseNowForDate(true);  // already true: nothing happens
    EXPECT_EQ(m.Date(), 0);
    // before is read ahead of the switch, so the stored time must fall between it and a Now() read
    // afterwards.
    const TDateTime before = datetime::Now();
    m.SetUseNowForDate(false);
    const TDateTime stored = m.Date();
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, datetime::Now());
    EXPECT_FALSE(m.UseNowForDate());
    m.SetUseNowForDate(false);  // unchanged
    EXPECT_EQ(m.Date(), stored);
    m.SetUseNowForDate(true);
    EXPECT_EQ(m.Date(), 0);
    m.SetDate(40000);
    EXPECT_FALSE(m.UseNowForDate());
}

// SetInReplyTo and the static EnsureAngleBrackets agree. An empty id stays empty; otherwise a
// missing "<" or ">" is added, so a lone bracket becomes "<>".
TEST(Message, InReplyToIsHeldInAngleBrackets) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},    {"id@x", "<id@x>"}, {"<id@x", "<id@x>"}, {"id@x>", "<id@x>"}, {"<id@x>", "<id@x>"},
        {"<", "<>"}, {">", "<>"},
    };
    TIdMessage m;
    for (const auto& c : cases) {
        m.SetInReplyTo(c.in);
        EXPECT_EQ(m.InReplyTo(), c.out) << c.in;
        EXPECT_EQ(TIdMessage::EnsureAngleBrackets(c.in), c.out);
    }
}

// In these rows, lines made only of spaces, tabs, CR and LF count as blank, as does an empty body.
// ".", "x" and "\v" make the body non-blank.
TEST(Message, BodyIsBlankAndSinglePartMime) {
    const struct {
        std::vector<std::string> lines;
        bool blank;
    } cases[] = {
        {{}, true}, {{"", ""}, true}, {{" \t", "\r\n"}, true}, {{"."}, false}, {{"", "x"}, false}, {{"\v"}, false},
    };
    for (const auto& c : cases) {
        TIdMessage m;
        for (const auto& l : c.lines) m.Body().Add(l);
        EXPECT_EQ(m.BodyIsBlank(), c.blank);
    }

    // CheckSinglePartMime needs meMIME, a blank body and a single part that is not a multipart
    // container, and each call writes its result into SinglePartMime.
    TIdMessage m;
    m.Body().Add("text");
    m.PartList().AddAttachmentFile("a.bin");
    EXPECT_FALSE(m.CheckSinglePartMime());  // meDefault
    m.SetEncoding(TIdMessageEncoding::meMIME);
    EXPECT_FALSE(m.CheckSinglePartMime());  // body not blank
    m.Body().Clear();
    EXPECT_TRUE(m.CheckSinglePartMime());
    EXPECT_TRUE(m.SinglePartMime());
    m.PartList().AddText();
    EXPECT_FALSE(m.CheckSinglePartMime());  // two parts
    EXPECT_FALSE(m.SinglePartMime());

    // A lone container part still needs the multipart wrapper.
    TIdMessage c;
    c.SetEncoding(TIdMessageEncoding::meMIME);
    c.PartList().AddText().SetContentType("multipart/alternative");
    EXPECT_FALSE(c.CheckSinglePartMime());
}

// The starting values bit7, '?' and "unset" make sure the call writes all three outputs. For the
// Japanese row, the SJIS codeset still yields iso2022jp transfer and ISO-2022-JP.
TEST(Message, ObtainIsoDefaultsFollowsTheSystemLanguage) {
    const struct {
        const char* locale;
        TTransfer transfer;
        char encoding;
        const char* charset;
    } cases[] = {
        {"C", TTransfer::bit8, 'Q', "ISO-8859-1"},        {"en_US", TTransfer::bit8, 'Q', "ISO-8859-1"},
        {"de_DE.UTF-8", TTransfer::bit8, 'B', "UTF-8"},   {"ja_JP.SJIS", TTransfer::iso2022jp, 'B', "ISO-2022-JP"},
        {"ru_RU.KOI8-R", TTransfer::bit8, 'B', "KOI8-R"}, {"zh_CN.GB2312", TTransfer::bit8, 'B', "GB2312"},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.locale);
        TIdMessage m;
        TTransfer transfer = TTransfer::bit7;
        char encoding = '?';
        std::string charset = "unset";
        m.ObtainIsoDefaults(transfer, encoding, charset);
        EXPECT_EQ(transfer, c.transfer) << c.locale;
        EXPECT_EQ(encoding, c.encoding) << c.locale;
        EXPECT_EQ(charset, c.charset) << c.locale;
    }
}

// OnInitializeISO runs once, after the locale defaults are filled in. It sees those values, and
// whatever it writes back is what the caller receives.
TEST(Message, OnInitializeIsoSeesAndMayChangeAllThree) {
    ScopedLocale locale("en_US");
    TIdMessage m;
    int calls = 0;
    m.OnInitializeISO = [&](TTransfer& t, char& e, std::string& cs) {
        ++calls;
        EXPECT_EQ(t, TTransfer::bit8);
        EXPECT_EQ(e, 'Q');
        EXPECT_EQ(cs, "ISO-8859-1");
        t = TTransfer::bit7;
        e = 'B';
        cs = "UTF-8";
    };
    // Not initialised, so the checked results come only from the call and its callback.
    TTransfer transfer;
    char encoding;
    std::string charset;
    m.ObtainIsoDefaults(transfer, encoding, charset);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(transfer, TTransfer::bit7);
    EXPECT_EQ(encoding, 'B');
    EXPECT_EQ(charset, "UTF-8");
}

// A trailing "/" or "\" is removed, except for a root "/", which would otherwise become empty.
TEST(Message, AttachmentTempDirectoryDropsATrailingDelimiter) {
    TIdMessage m;
    m.SetAttachmentTempDirectory("/var/tmp/");
    EXPECT_EQ(m.AttachmentTempDirectory(), "/var/tmp");
    m.SetAttachmentTempDirectory("C:\\Temp\\");
    EXPECT_EQ(m.AttachmentTempDirectory(), "C:\\Temp");
    m.SetAttachmentTempDirectory("/");
    EXPECT_EQ(m.AttachmentTempDirectory(), "/");
}

// Without OnCreateAttachment, MakeAttachment adds a TIdAttachmentFile itself. With the handler
// set, the handler supplies the part through its pointer argument and MakeAttachment adds none of
// its own, so the count goes from 1 to 2.
TEST(Message, MakeAttachment) {
    TIdMessage m;
    TIdHeaderList headers;
    TIdAttachment& plain = m.MakeAttachment(headers);
    EXPECT_NE(dynamic_cast<TIdAttachmentFile*>(&plain), nullptr);
    EXPECT_EQ(m.PartList().Count(), 1);

    m.OnCreateAttachment = [](TIdMessage& msg, const TIdHeaderList&, TIdAttachment*& v) {
        auto& a = msg.PartList().AddAttachmentFile("chosen.bin");
        v = &a;
    };
    TIdAttachment& chosen = m.MakeAttachment(headers);
    EXPECT_EQ(chosen.BareFileName(), "chosen.bin");
    EXPECT_EQ(m.PartList().Count(), 2);
}

}  // namespace
