// Result files: in place whole or not at all, and a failure with the
// system's reason. The POSIX cases (devices, links, pipes, the reasons'
// words) are in OutputFilePosixTest.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/OutputFile.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

TEST(OutputFile, AppearsOnlyWhenCommittedAndReplacesTheOldWhole) {
    ScratchDir dir("output");
    const std::string path = dir.File("result.txt", "the previous run");
    {
        OutputFile file(path);
        ASSERT_TRUE(file.Write("half", 4));
        EXPECT_EQ(file.TemporaryPath(), path + ".part");
        EXPECT_EQ(ReadFileBytes(path), "the previous run");
        // Not committed: the old file stays, the temporary one goes.
    }
    EXPECT_EQ(ReadFileBytes(path), "the previous run");
    EXPECT_FALSE(fs::exists(path + ".part"));

    OutputFile file(path);
    ASSERT_TRUE(file.Write("new ", 4));
    ASSERT_TRUE(file.Write("content", 7));
    ASSERT_TRUE(file.Commit()) << file.Reason();
    EXPECT_EQ(ReadFileBytes(path), "new content");
    EXPECT_FALSE(fs::exists(path + ".part"));

    // Nothing written still makes an (empty) file.
    const std::string empty = dir.Path("empty.txt");
    OutputFile none(empty);
    ASSERT_TRUE(none.Commit());
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST(OutputFile, AFileThatCannotBeMadeSaysWhyAndLeavesNothing) {
    ScratchDir dir("output");
    const std::string path = dir.Path("missing/result.txt");
    OutputFile file(path);
    EXPECT_FALSE(file.Write("data", 4));
    EXPECT_NE(file.Reason(), "");
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(fs::exists(dir.Path("missing")));
}

TEST(OutputFile, RemoveStaleRemovesARegularFileOnly) {
    ScratchDir dir("output");
    const std::string regular = dir.File("report.json", "{}");
    OutputFile::RemoveStale(regular);
    OutputFile::RemoveStale(dir.Path("none.json"));
    OutputFile::RemoveStale(dir.Dir());
    EXPECT_FALSE(fs::exists(regular));
    EXPECT_TRUE(fs::is_directory(dir.Dir()));
}

}  // namespace
