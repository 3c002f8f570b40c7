// Which paths name a pipe or a device: such a path gives its bytes once, so
// it cannot be attached. Looked at without opening (a named pipe without a
// writer would block the open).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/FileSystem.h"

TEST(FileKind, PipesAndDevicesAreToldFromFilesAndFolders) {
    const std::string dir = testing::TempDir();
    const std::string file = dir + "/korvex_kind_file.txt";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fclose(f);
    const std::string fifo = dir + "/korvex_kind_fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string anonymous = "/proc/self/fd/" + std::to_string(fds[0]);  // as /dev/stdin fed by a pipe

    const struct {
        std::string path;
        bool pipe;
    } cases[] = {
        {file, false},       {dir, false},      {dir + "/korvex_kind_missing", false},
        {fifo, true},        {anonymous, true}, {"/dev/null", true},
        {"/dev/zero", true},
    };
    for (const auto& c : cases) EXPECT_EQ(filesys::IsPipeOrDevice(c.path), c.pipe) << c.path;
    ::close(fds[0]);
    ::close(fds[1]);
    ::unlink(fifo.c_str());
    std::remove(file.c_str());
}
