// SHA-256 against the examples of FIPS 180-4 (NIST's "SHA256.pdf" example
// values and the long message of FIPS 180-2 Appendix B.3), and messages of
// every length around the padding boundaries (values from coreutils
// sha256sum). Base64url against RFC 4648's test vectors in the URL alphabet.
#include <gtest/gtest.h>

#include <string>

#include "coders/Base64Url.h"
#include "coders/Sha256.h"

TEST(Sha256, StandardExamples) {
    struct Case {
        std::string input;
        const char* digest;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(sha256::Hex(sha256::Hash(c.input)), c.digest);
    }
}

// 55 bytes leave room for the marker and the length in one block, 56 do
// not; 64 fill a block exactly; 119/120 repeat the question one block on.
TEST(Sha256, LengthsAroundThePaddingBoundaries) {
    struct Case {
        std::size_t length;
        const char* digest;
    } const cases[] = {
        {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {57, "ae14a2563ccf969d99aca69ce6bb74981f734bbf9f655f73b8f06db68cab5217"},
        {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
        {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
        {119, "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
        {120, "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(sha256::Hex(sha256::Hash(std::string(c.length, 'x'))), c.digest);
    }
}

TEST(Sha256, BytesAreTheDigestInOrder) {
    const sha256::Digest d = sha256::Hash("abc");
    const std::string bytes = sha256::Bytes(d);
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xba);
    EXPECT_EQ(static_cast<unsigned char>(bytes[31]), 0xad);
}

// RFC 4648 section 10, in the section 5 alphabet and without padding; the
// last rows hold the two characters that differ from standard base64.
TEST(Base64Url, Vectors) {
    struct Case {
        std::string input;
        const char* encoded;
    } const cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "-_-_"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff", "_w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64url::Encode(c.input), c.encoded);
    }
}
