// Result files on POSIX systems: devices, links and named pipes written in
// place and never replaced, a leftover temporary name never written
// through, and the system's words for each failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/OutputFile.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// A temporary file that another user left (a link to elsewhere) is never
// written through.
TEST(OutputFile, NeverWritesThroughALeftoverTemporaryName) {
    ScratchDir dir("output");
    const std::string target = dir.File("elsewhere.txt", "keep");
    const std::string path = dir.Path("result.txt");
    fs::create_symlink(target, path + ".part");
    OutputFile file(path);
    ASSERT_TRUE(file.Write("x", 1));
    ASSERT_TRUE(file.Commit()) << file.Reason();
    EXPECT_EQ(ReadFileBytes(path), "x");
    EXPECT_EQ(ReadFileBytes(target), "keep");
}

TEST(OutputFile, FailuresGiveTheSystemsReason) {
    ScratchDir dir("output");
    fs::create_symlink("/dev/full", dir.Path("full"));
    struct Case {
        std::string path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {dir.Path("missing/result.txt"), "No such file or directory"},
        {dir.Dir(), "Is a directory"},
        {dir.Path("full"), "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OutputFile file(c.path);
        const bool ok = file.Write("data", 4) && file.Commit();
        EXPECT_FALSE(ok);
        EXPECT_EQ(file.Reason(), c.reason);
        // Every later call fails too, with the first reason.
        EXPECT_FALSE(file.Write("more", 4));
        EXPECT_EQ(file.Reason(), c.reason);
    }
    // The link to the device is still a link.
    EXPECT_TRUE(fs::is_symlink(dir.Path("full")));
}

// What is not a regular file is written where it is: a link's target, a
// named pipe's reader.
TEST(OutputFile, LinksAndPipesAreWrittenInPlace) {
    ScratchDir dir("output");
    const std::string target = dir.File("target.txt", "old");
    const std::string link = dir.Path("link.txt");
    fs::create_symlink(target, link);
    OutputFile viaLink(link);
    ASSERT_TRUE(viaLink.Write("through the link", 16));
    EXPECT_EQ(viaLink.TemporaryPath(), "");
    ASSERT_TRUE(viaLink.Commit()) << viaLink.Reason();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), "through the link");

    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile viaPipe(fifo);
    ASSERT_TRUE(viaPipe.Write("into the pipe", 13));
    ASSERT_TRUE(viaPipe.Commit()) << viaPipe.Reason();
    char buffer[32] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 13);
    EXPECT_EQ(std::string(buffer), "into the pipe");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(OutputFile, RemoveStaleLeavesLinksAndPipes) {
    ScratchDir dir("output");
    const std::string target = dir.File("target.json", "{}");
    const std::string link = dir.Path("link.json");
    fs::create_symlink(target, link);
    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OutputFile::RemoveStale(link);
    OutputFile::RemoveStale(fifo);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
