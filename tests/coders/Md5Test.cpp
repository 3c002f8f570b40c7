// MD5 against the test suite of RFC 1321 (appendix A.5) and HMAC-MD5
// against the test cases of RFC 2202 (the RFC 2104 vectors among them).
#include <gtest/gtest.h>

#include <string>

#include "coders/Md5.h"

namespace {

TEST(Md5Test, Rfc1321Suite) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5::Hex(md5::Hash(c.input)), c.digest) << '"' << c.input << '"';
}

TEST(Md5Test, PaddingEdgesAroundOneBlock) {
    // 55, 56 and 64 bytes: the length field fits the last block, spills into
    // a second one, or the data fills a block exactly.
    EXPECT_EQ(md5::Hex(md5::Hash(std::string(55, 'a'))), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(md5::Hex(md5::Hash(std::string(56, 'a'))), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5::Hex(md5::Hash(std::string(64, 'a'))), "014842d480b571495a4a0363793f7367");
}

TEST(Md5Test, HmacRfc2202Cases) {
    const struct {
        std::string key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // A key longer than the block is hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5::Hex(md5::Hmac(c.key, c.data)), c.digest) << c.data;
}

TEST(Md5Test, CramMd5ExampleOfRfc2195) {
    EXPECT_EQ(md5::Hex(md5::Hmac("tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>")),
              "b913a602c7eda7a495b4e6e7334d3890");
}

}  // namespace
