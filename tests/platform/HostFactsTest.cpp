// Facts the platform reads from the system, checked against each other and
// against the standard library, so that the same test holds on every OS.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"
#include "platform/TFileStream.h"

namespace fs = std::filesystem;

namespace {

TDateTime UtcNow() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(ms) / 86400000.0 + 25569.0;
}

// UTF-8 names inside the program; the path type's own encoding outside.
fs::path ToPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A fresh directory under the test's temporary directory.
fs::path FreshDir(const std::string& name) {
    fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(HostFacts, LocalTimeMinusUtcIsTheZoneOffset) {
    // Sign errors and a bias taken from the wrong zone state (standard
    // against daylight) show up as a difference of whole hours.
    const double before = UtcNow();
    const TDateTime local = datetime::Now();
    const double after = UtcNow();
    const int offset = datetime::LocalUtcOffsetMinutes();
    const double diffMinutes = (local - (before + after) / 2) * 1440.0;
    EXPECT_NEAR(diffMinutes, offset, 0.1) << "offset " << offset;
    EXPECT_LE(std::abs(offset), 14 * 60);
}

TEST(HostFacts, NamesAndTicks) {
    const std::string computer = sysinfo::ComputerName();
    EXPECT_FALSE(computer.empty());
    EXPECT_LE(computer.size(), 15u * 3) << computer;  // 15 characters, UTF-8
    EXPECT_EQ(computer.find('.'), std::string::npos);
    EXPECT_FALSE(sysinfo::HostName().empty());
    const auto t1 = datetime::TickCount();
    const auto t2 = datetime::TickCount();
    EXPECT_LE(t1, t2);
}

TEST(HostFacts, NonAsciiFileNamesOpen) {
    const fs::path dir = FreshDir("korvex-names");
    // "pièce jointe 日本.txt" as UTF-8: the name the program works with.
    const std::string utf8Name =
        "pi\xc3\xa8"
        "ce jointe \xe6\x97\xa5\xe6\x9c\xac.txt";
    const fs::path native = dir / ToPath(utf8Name);
    std::ofstream(native, std::ios::binary) << "content";
    const std::string path = Utf8(dir) + "/" + utf8Name;
    {
        TFileStream f(path, TFileMode::fmOpenRead);
        EXPECT_EQ(f.Size(), 7);
        EXPECT_EQ(f.FileName(), path);
    }
    fs::remove_all(dir);
}

TEST(HostFacts, TemporaryFilesAndExclusiveCreate) {
    const fs::path dir = FreshDir("korvex-temp");
    const std::string a = filesys::CreateTemporaryFile(Utf8(dir));
    const std::string b = filesys::CreateTemporaryFile(Utf8(dir));
    EXPECT_NE(a, b);
    EXPECT_TRUE(filesys::Exists(a));
    EXPECT_NE(a.find("korvex-attachment-"), std::string::npos) << a;
    EXPECT_EQ(fs::file_size(ToPath(a)), 0u);

    // An existing name is never overwritten.
    EXPECT_EQ(filesys::CreateNewFile(a), -1);
    const std::string fresh = Utf8(dir) + "/n\xc3\xa9w.bin";
    const long long file = filesys::CreateNewFile(fresh);
    ASSERT_NE(file, -1);
    EXPECT_TRUE(filesys::WriteAll(file, "abc", 3));
    EXPECT_TRUE(filesys::CloseFile(file));
    EXPECT_EQ(fs::file_size(ToPath(fresh)), 3u);

    EXPECT_TRUE(filesys::RemoveFile(a));
    EXPECT_FALSE(filesys::Exists(a));
    EXPECT_FALSE(filesys::RemoveFile(a));
    EXPECT_THROW(filesys::CreateTemporaryFile(Utf8(dir / "missing" / "deeper")), EFCreateError);
    fs::remove_all(dir);
}

// The names mail gives to the ANSI code pages of Windows.
TEST(HostFacts, CharsetForCodePage) {
    const struct {
        unsigned codePage;
        const char* charset;
    } cases[] = {
        {1252, "windows-1252"},
        {1250, "windows-1250"},
        {1251, "windows-1251"},
        {1258, "windows-1258"},
        {874, "windows-874"},
        {932, "Shift_JIS"},
        {936, "GBK"},
        {949, "EUC-KR"},
        {950, "Big5"},
        {28591, "ISO-8859-1"},
        {28599, "ISO-8859-9"},
        {65001, "windows-1252"},  // UTF-8 as the ANSI code page: text that is not UTF-8 is taken for Latin-1
        {437, "windows-1252"},
    };
    for (const auto& c : cases) EXPECT_EQ(sysinfo::CharsetForCodePage(c.codePage), c.charset) << c.codePage;
}
