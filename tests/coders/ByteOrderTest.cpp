// Big-endian loads give the same number on every host: the first byte is
// the most significant, whatever order the host keeps in memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "coders/ByteOrder.h"

namespace {

TEST(LoadBigEndian64, FirstByteIsTheMostSignificant) {
    struct Case {
        unsigned char bytes[9];  // one byte of slack, to load at offset 1 as well
        std::uint64_t value;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00}, 0x0102030405060708ULL},
        {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x8000000000000000ULL},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0x0000000000000001ULL},
        {{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0x00}, 0xFFFEFDFCFBFAF9F8ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadBigEndian64(c.bytes), c.value);
    // An unaligned address reads the same way.
    const unsigned char shifted[9] = {0xAA, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(LoadBigEndian64(shifted + 1), 0x1122334455667788ULL);
}

}  // namespace
