#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Exception.h"
#include "platform/TFileStream.h"
#include "platform/TMemoryStream.h"
#include "platform/TSizedFileStream.h"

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

namespace {

std::string WriteBytes(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + "/korvex_sized_" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Reads the stream as the encoders do: slices until a short read.
std::string ReadAll(TStream& s, std::size_t slice) {
    std::string out;
    std::string buf(slice, '\0');
    for (;;) {
        const std::size_t n = s.Read(buf.data(), slice);
        out.append(buf, 0, n);
        if (n == 0) return out;
    }
}

}  // namespace

TEST(SizedFileStream, AFileThatKeepsItsLengthReadsAsAFileStream) {
    const std::string bytes(100000, 'q');
    const std::string path = WriteBytes("same", bytes);
    for (std::int64_t given : {std::int64_t{-1}, std::int64_t{100000}}) {
        TSizedFileStream s(path, given);
        EXPECT_EQ(s.Size(), 100000);
        EXPECT_EQ(ReadAll(s, 4096), bytes);
        EXPECT_EQ(s.Read(nullptr, 0), 0u);
        s.SetPosition(99998);  // the writers seek back after reading ahead
        EXPECT_EQ(ReadAll(s, 10), "qq");
        EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 100000);
        EXPECT_THROW(s.Write("x", 1), EWriteError);
    }
    std::remove(path.c_str());
}

// A length other than the one counted at the start ends the read, whether
// the file changed before it was opened again or while it is read.
TEST(SizedFileStream, AChangedLengthRaisesNamingTheFile) {
    const std::string path = WriteBytes("before", std::string(5, 'a'));
    try {
        TSizedFileStream s(path, 10);
        FAIL() << "no exception";
    } catch (const EFileChanged& e) {
        EXPECT_STREQ(e.ClassName(), "EFileChanged");
        EXPECT_EQ(e.Message(), "The file \"" + path +
                                   "\" changed while it was being sent (10 bytes at the start, 5 now): the message "
                                   "was broken off before its end, so it is not delivered");
    }
    std::remove(path.c_str());
}

// Cut or grown by another program while it is open (the file is shared for
// reading on POSIX systems; Windows refuses writers while it is open).
TEST(SizedFileStream, ChangedWhileReadRaises) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        std::size_t slice;
    } cases[] = {
        {"cut", [](const std::string& p) { std::filesystem::resize_file(p, 3000); }, 4096},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, 4096},
        // A reader that asks for exactly the size and then stops.
        {"grown, read to the size", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBytes("while", std::string(20000, 'b'));
        TSizedFileStream s(path, -1);
        char buf[1000];
        ASSERT_EQ(s.Read(buf, sizeof buf), sizeof buf);
        c.change(path);
        EXPECT_THROW(ReadAll(s, c.slice), EFileChanged);
        std::remove(path.c_str());
    }
}
