#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Exception.h"
#include "platform/TFileStream.h"
#include "platform/TMemoryStream.h"

TEST(MemoryStream, ReadWriteSeekAndSize) {
    TMemoryStream m;
    m.WriteString("hello");
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Position(), 5);
    m.SetPosition(1);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(m.Read(buf, 8), 0u);
    m.SetPosition(3);
    m.WriteString("PING");
    EXPECT_EQ(m.DataString(), "helPING");
}

TEST(FileStream, MissingFileRaisesOpenErrorWithReason) {
    try {
        TFileStream f("/nonexistent/dir/file.txt", TFileMode::fmOpenRead);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
        EXPECT_EQ(e.Message(), "Cannot open file \"/nonexistent/dir/file.txt\". No such file or directory");
    }
}

TEST(FileStream, WritesAndReadsBack) {
    std::string path = testing::TempDir() + "/korvex_fs_test.bin";
    {
        TFileStream w(path, TFileMode::fmCreate);
        w.WriteString(std::string("a\0b", 3));
    }
    TFileStream r(path, TFileMode::fmOpenRead);
    EXPECT_EQ(r.Size(), 3);
    char buf[3];
    r.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), std::string("a\0b", 3));
    EXPECT_THROW(r.ReadBuffer(buf, 1), EReadError);
    std::remove(path.c_str());
}
