#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "coders/HeaderEncoding.h"
#include "coders/TIdDecoderMIME.h"

namespace {

// RFC 2047 reader for the checks: decodes every encoded word of the given
// charset and drops white space between two adjacent encoded words.
std::string DecodeWords(const std::string& text, const std::string& charset) {
    std::string out;
    std::size_t i = 0;
    bool lastWasWord = false;
    std::string pendingWhite;
    while (i < text.size()) {
        const std::string begin = "=?" + charset + "?";
        if (text.compare(i, begin.size(), begin) == 0 && i + begin.size() + 1 < text.size() &&
            text[i + begin.size() + 1] == '?') {
            const char letter = text[i + begin.size()];
            const std::size_t start = i + begin.size() + 2;
            const std::size_t end = text.find("?=", start);
            if (end == std::string::npos) break;
            const std::string payload = text.substr(start, end - start);
            if (!lastWasWord) out += pendingWhite;
            pendingWhite.clear();
            if (letter == 'Q' || letter == 'q') {
                for (std::size_t k = 0; k < payload.size(); ++k) {
                    if (payload[k] == '_') {
                        out += ' ';
                    } else if (payload[k] == '=' && k + 2 < payload.size()) {
                        out += static_cast<char>(std::stoi(payload.substr(k + 1, 2), nullptr, 16));
                        k += 2;
                    } else {
                        out += payload[k];
                    }
                }
            } else {
                TIdDecoderMIME dec;
                out += dec.DecodeText(payload);
            }
            i = end + 2;
            lastWasWord = true;
            continue;
        }
        const char c = text[i++];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pendingWhite += c;
        } else {
            out += pendingWhite;
            pendingWhite.clear();
            out += c;
            lastWasWord = false;
        }
    }
    return out + pendingWhite;
}

class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_) saved_ = v;
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string saved_;
};

}  // namespace

TEST(EncodeHeaderWords, WorkedExamples) {
    struct Case {
        std::string in;
        char letter;
        std::string want;
    };
    const std::string e40 = std::string(40, '\xE9');
    const std::string w19 = [] {
        std::string s;
        for (int i = 0; i < 19; ++i) s += "=E9";
        return s;
    }();
    const Case cases[] = {
        {"Hello world", 'Q', "Hello world"},
        {"Re: Caf\xE9 au lait", 'Q', "Re: =?ISO-8859-1?Q?Caf=E9?= au lait"},
        {"Re: Caf\xE9 au lait", 'q', "Re: =?ISO-8859-1?q?Caf=E9?= au lait"},
        {"Caf\xE9 cr\xE8me br\xFBl\xE9"
         "e",
         'Q', "=?ISO-8859-1?Q?Caf=E9_cr=E8me_br=FBl=E9e?="},
        {"Re: Caf\xE9 au lait", 'B', "Re: =?ISO-8859-1?B?Q2Fm6Q==?= au lait"},
        {"Re: Caf\xE9 au lait", 'x', "Re: =?ISO-8859-1?x?Q2Fm6Q==?= au lait"},  // other letters act as B
        {e40, 'Q', "=?ISO-8859-1?Q?" + w19 + "?=\r\n =?ISO-8859-1?Q?" + w19 + "?=\r\n =?ISO-8859-1?Q?=E9=E9?="},
        {"Caf\xE9 \x01 x", '8', "Caf\xE9 \x01 x"},
        // An existing encoded word is encoded as a whole, "=" and "?" escaped.
        {"=?iso-8859-1?q?abc?=", 'Q', "=?ISO-8859-1?Q?=3D=3Fiso-8859-1=3Fq=3Fabc=3F=3D?="},
        {"see =?KOI8-R?B?abc?= x", 'Q', "see =?ISO-8859-1?Q?=3D=3FKOI8-R=3FB=3Fabc=3F=3D?= x"},
        // Not an encoded word of a known charset prefix: left alone.
        {"=?utf-8?q?abc?=", 'Q', "=?utf-8?q?abc?="},
        {"a=b?c", 'Q', "a=b?c"},
        // White space at either end and between plain words is kept.
        {"  lead \xE9\t\xE9  trail  ", 'Q', "  lead =?ISO-8859-1?Q?=E9=09=E9?=  trail  "},
        {"", 'Q', ""},
        // A bare line break never reaches the output; a fold stays; inside a
        // run of encoded words the bytes are encoded.
        {"a\r\nBcc: x@y", 'Q', "a  Bcc: x@y"},
        {"a\nb\rc", 'B', "a b c"},
        {"a\r\n b", 'Q', "a\r\n b"},
        {"\xE9\r\n\xE9", 'Q', "=?ISO-8859-1?Q?=E9=0D=0A=E9?="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeHeaderWords(c.in, "", c.letter, TTransfer::bit8, "ISO-8859-1"), c.want) << c.in;
    }
    // The 40-byte run: words of 74, 74 and the rest.
    const std::string folded = EncodeHeaderWords(e40, "", 'Q', TTransfer::bit7, "ISO-8859-1");
    EXPECT_EQ(folded.find("\r\n"), 74u);
}

TEST(EncodeHeaderWords, LetterEightNeverBreaksTheLine) {
    EXPECT_EQ(EncodeHeaderWords("a\r\nBcc: x@y\n", "", '8', TTransfer::bit8, "ISO-8859-1"), "a  Bcc: x@y ");
    EXPECT_EQ(EncodeHeaderWords("a\r\n\tb \xE9", "", '8', TTransfer::bit8, "ISO-8859-1"), "a\r\n\tb \xE9");
}

TEST(EncodeHeaderWords, RandomTextsDecodeBackAndWordsStayShort) {
    std::mt19937 rng(3);
    const std::string pool = std::string("ab ?=_\t\xE9\xFC()<>,.@\\\"") + '\x01';
    for (char letter : {'Q', 'B'}) {
        for (int round = 0; round < 300; ++round) {
            std::string in;
            const std::size_t len = rng() % 120;
            for (std::size_t i = 0; i < len; ++i) in += pool[rng() % pool.size()];
            const std::string out = EncodeHeaderWords(in, kAddressNameSpecials, letter, TTransfer::bit8, "ISO-8859-1");
            EXPECT_EQ(DecodeWords(out, "ISO-8859-1"), in) << letter << " " << out;
            // Every encoded word is at most 75 characters; nothing outside
            // printable ASCII, apart from the fold's CR LF, is left.
            std::size_t at = 0;
            while ((at = out.find("=?ISO-8859-1?", at)) != std::string::npos) {
                const std::size_t end = out.find("?=", at + 15);
                ASSERT_NE(end, std::string::npos);
                EXPECT_LE(end + 2 - at, 75u);
                at = end + 2;
            }
            for (std::size_t k = 0; k < out.size(); ++k) {
                const auto x = static_cast<unsigned char>(out[k]);
                if (x == '\r') {
                    EXPECT_EQ(out.compare(k, 3, "\r\n "), 0);
                } else if (x != '\n' && x != '\t') {
                    EXPECT_TRUE(x >= 32 && x <= 126) << static_cast<int>(x);
                }
            }
        }
    }
}

TEST(EncodeHeaderWords, JapaneseIsConvertedThenEncoded) {
    // Python: base64.b64encode("日本語".encode("iso2022_jp")) == b"GyRCRnxLXDhsGyhC"
    EXPECT_EQ(EncodeHeaderWords("\x93\xFA\x96\x7B\x8C\xEA", "", 'B', TTransfer::iso2022jp, "ISO-2022-JP"),
              "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=");
    EXPECT_EQ(EncodeHeaderWords("Re: abc", "", 'B', TTransfer::iso2022jp, "ISO-2022-JP"), "Re: abc");
}

TEST(ConvertToJis, Vectors) {
    // Expected values from Python's shift_jis and iso2022_jp codecs (half-width
    // katakana through NFKC, the lone marks as U+309B/U+309C).
    struct Case {
        std::string sjis, jis;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\x93\xFA\x96\x7B\x8C\xEA", "\x1B$BF|K\\8l\x1B(B"},
        {"abc\x93\xFA\x96\x7Bxyz", "abc\x1B$BF|K\\\x1B(Bxyz"},
        {"\x8A\xBF\x8E\x9A\x83\x65\x83\x58\x83\x67", "\x1B$B4A;z%F%9%H\x1B(B"},
        {"\x81\x40\x81\x7E\x81\x80\x81\x9E\x81\x9F\x81\xFC\x88\x9F\x9F\xFC\xE0\x40\xEA\xA4",
         "\x1B$B\x21\x21\x21\x5F\x21\x60\x21\x7E\x22\x21\x22\x7E\x30\x21\x5E\x7E\x5F\x21\x74\x26\x1B(B"},
        // Voiced and semi-voiced marks combine: GA GI PA PO VU A, full stop, long vowel.
        {"\xB6\xDE\xB7\xDE\xCA\xDF\xCE\xDF\xB3\xDE\xB1\xA1\xB0",
         "\x1B$B\x25\x2C\x25\x2E\x25\x51\x25\x5D\x25\x74\x25\x22\x21\x23\x21\x3C\x1B(B"},
        // A mark that cannot combine stays a mark of its own.
        {"\xB1\xDE\xDF", "\x1B$B\x25\x22\x21\x2B\x21\x2C\x1B(B"},
        // Dropped: invalid trail bytes (with their lead), 0x80, 0xA0, 0xFD..0xFF,
        // a user-defined pair, a lead byte at the end.
        {"a\x81\x7F"
         "b\x81\x30"
         "c\x80\xA0\xFD\xFE\xFF"
         "d\xF0\x40"
         "e\x93",
         "abcde"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertToJis(c.sjis), c.jis);

    std::string all;
    for (int c = 0xA1; c <= 0xDF; ++c) all += static_cast<char>(c);
    EXPECT_EQ(ConvertToJis(all),
              "\x1B$B\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x25\x72\x25\x21\x25\x23\x25\x25\x25\x27\x25\x29"
              "\x25\x63\x25\x65\x25\x67\x25\x43\x21\x3C\x25\x22\x25\x24\x25\x26\x25\x28\x25\x2A\x25\x2B\x25\x2D"
              "\x25\x2F\x25\x31\x25\x33\x25\x35\x25\x37\x25\x39\x25\x3B\x25\x3D\x25\x3F\x25\x41\x25\x44\x25\x46"
              "\x25\x48\x25\x4A\x25\x4B\x25\x4C\x25\x4D\x25\x4E\x25\x4F\x25\x52\x25\x55\x25\x58\x25\x5B\x25\x5E"
              "\x25\x5F\x25\x60\x25\x61\x25\x62\x25\x64\x25\x66\x25\x68\x25\x69\x25\x6A\x25\x6B\x25\x6C\x25\x6D"
              "\x25\x6F\x25\x73\x21\x2B\x21\x2C\x1B(B");
}

TEST(IsoDefaults, TableByLocale) {
    struct Case {
        const char *lang, *territory, *codeset;
        const char* charset;
        char letter;
        TTransfer transfer;
    };
    const Case cases[] = {
        {"zh", "CN", "GB2312", "GB2312", 'B', TTransfer::bit8},
        {"zh", "SG", "", "GB2312", 'B', TTransfer::bit8},
        {"zh", "TW", "Big5", "Big5", 'B', TTransfer::bit8},
        {"zh", "HK", "", "Big5", 'B', TTransfer::bit8},
        {"ja", "JP", "eucJP", "ISO-2022-JP", 'B', TTransfer::iso2022jp},
        {"ja", "JP", "SJIS", "ISO-2022-JP", 'B', TTransfer::iso2022jp},
        {"ko", "KR", "EUC-KR", "csEUCKR", 'B', TTransfer::bit8},
        {"ru", "RU", "KOI8-R", "KOI8-R", 'B', TTransfer::bit8},
        {"uk", "UA", "CP1251", "windows-1251", 'B', TTransfer::bit8},
        {"de", "DE", "ISO-8859-1", "ISO-8859-1", 'Q', TTransfer::bit8},
        {"", "", "", "ISO-8859-1", 'Q', TTransfer::bit8},
        // A UTF-8 code set wins whatever the language.
        {"ja", "JP", "UTF-8", "UTF-8", 'B', TTransfer::bit8},
        {"ru", "RU", "utf8", "UTF-8", 'B', TTransfer::bit8},
        {"en", "US", "UTF-8", "UTF-8", 'B', TTransfer::bit8},
    };
    for (const auto& c : cases) {
        const TIsoDefaults d = IsoDefaultsFor({c.lang, c.territory, c.codeset});
        EXPECT_EQ(d.charSet, c.charset) << c.lang << "_" << c.territory << "." << c.codeset;
        EXPECT_EQ(d.headerEncoding, c.letter) << c.lang;
        EXPECT_EQ(d.transfer, c.transfer) << c.lang;
    }
}

TEST(IsoDefaults, SystemLocaleVariablesInOrder) {
    ScopedEnv all("LC_ALL"), ctype("LC_CTYPE"), lang("LANG");
    setenv("LC_ALL", "", 1);
    setenv("LC_CTYPE", "ru_RU.KOI8-R", 1);
    setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(SystemIsoDefaults().charSet, "KOI8-R");  // empty LC_ALL is skipped
    setenv("LC_ALL", "zh_CN.GB2312", 1);
    EXPECT_EQ(SystemIsoDefaults().charSet, "GB2312");
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    EXPECT_EQ(SystemIsoDefaults().charSet, "UTF-8");
    setenv("LANG", "C", 1);
    EXPECT_EQ(SystemIsoDefaults().charSet, "ISO-8859-1");
    EXPECT_EQ(SystemIsoDefaults().headerEncoding, 'Q');
}

// A word too long for a header line (RFC 5322 section 2.1.1) is encoded
// when a limit is given: encoded words of at most 75 characters, folded
// between them, that a reader joins back into the one word.
TEST(EncodeHeaderWords, LongWordsAreEncodedToFitWhenAskedTo) {
    const std::string word77(77, 'a'), word78(78, 'b'), huge(100000, 'c');
    struct Case {
        std::string text;
        char letter;
        bool encoded;
    } cases[] = {
        {word77, 'Q', false}, {word78, 'Q', true}, {"short " + word78 + " tail", 'Q', true},
        {huge, 'B', true},    {huge, 'Q', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 90) + " " + c.letter);
        const std::string out = EncodeHeaderWords(c.text, "", c.letter, TTransfer::bit8, "UTF-8", 77);
        EXPECT_EQ(out.find("=?UTF-8?") != std::string::npos, c.encoded);
        // Every piece between folds is at most 75 characters plus the
        // fold's space, where a plain word stood alone.
        std::size_t start = 0;
        while (start <= out.size()) {
            std::size_t end = out.find("\r\n", start);
            if (end == std::string::npos) end = out.size();
            for (std::size_t w = start, e; w < end; w = e + 1) {
                e = out.find(' ', w);
                if (e == std::string::npos || e > end) e = end;
                EXPECT_LE(e - w, 77u);
            }
            start = end + 2;
        }
        // Without the limit the word goes as it is.
        EXPECT_EQ(EncodeHeaderWords(c.text, "", c.letter, TTransfer::bit8, "UTF-8"), c.text);
    }
    // Q keeps ASCII letters readable: the word comes back by dropping the
    // markers and the folds.
    std::string joined;
    const std::string q = EncodeHeaderWords(word78, "", 'Q', TTransfer::bit8, "UTF-8", 77);
    for (std::size_t at = 0; (at = q.find("=?UTF-8?Q?", at)) != std::string::npos;) {
        at += 10;
        const std::size_t end = q.find("?=", at);
        joined += q.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(joined, word78);
}
