// The system pieces of an OAuth sign-in, on each platform: the random
// generator, the loopback listener and the owner-only files.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <string>

#include "platform/LoopbackListener.h"
#include "platform/PrivateFiles.h"
#include "platform/Random.h"
#include "platform/SocketChannel.h"
#include "support/ScratchDir.h"

namespace {

std::unique_ptr<Channel> ConnectTo(int port) {
    ConnectRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.connectTimeoutMs = 5000;
    return ConnectTcp(request, nullptr).channel;
}

void SendText(Channel& channel, const std::string& text) {
    const ConstBytes piece{text.data(), text.size()};
    channel.Send(&piece, 1, 5000);
}

std::string ReceiveText(Channel& channel) {
    std::string text;
    char buffer[256];
    for (;;) {
        const long long n = channel.Receive(buffer, sizeof buffer, 5000);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Every buffer filled to its end, every byte value seen, no two draws alike.
TEST(Random, FillsWholeBuffersWithUnpredictableBytes) {
    EXPECT_EQ(csprng::Bytes(0), "");
    // More than one getrandom call hands out at once.
    const std::string large = csprng::Bytes(64 * 1024);
    ASSERT_EQ(large.size(), 64u * 1024);
    std::array<int, 256> counts{};
    for (const char c : large) ++counts[static_cast<unsigned char>(c)];
    for (int b = 0; b < 256; ++b) EXPECT_GT(counts[b], 0) << b;
    // The last bytes are random too, not left as they were.
    EXPECT_NE(large.substr(large.size() - 32), std::string(32, '\0'));
    std::set<std::string> draws;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(draws.insert(csprng::Bytes(16)).second);
}

// The request comes through while a spare connection stays silent; the
// answer reaches the sender.
TEST(LoopbackListener, HandsOverTheConnectionThatSpeaks) {
    std::unique_ptr<LoopbackListener> listener = ListenOnLoopback();
    ASSERT_GT(listener->Port(), 0);
    std::unique_ptr<Channel> silent = ConnectTo(listener->Port());
    std::unique_ptr<Channel> browser = ConnectTo(listener->Port());
    SendText(*browser, "GET /?code=1 HTTP/1.1\r\n\r\n");

    std::unique_ptr<Channel> request = listener->NextRequest(5000);
    ASSERT_TRUE(request);
    char buffer[64];
    const long long n = request->Receive(buffer, sizeof buffer, 5000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "GET /?code=1 HTTP/1.1\r\n\r\n");
    SendText(*request, "HTTP/1.1 200 OK\r\n\r\nbye");
    request->Close();
    EXPECT_EQ(ReceiveText(*browser), "HTTP/1.1 200 OK\r\n\r\nbye");

    // A connection that closes at once is handed over too (and reads as closed).
    std::unique_ptr<Channel> closing = ConnectTo(listener->Port());
    closing->Close();
    std::unique_ptr<Channel> closed = listener->NextRequest(5000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->Receive(buffer, sizeof buffer, 5000), 0);

    // The silent one alone is never handed over.
    EXPECT_EQ(listener->NextRequest(100), nullptr);
    (void)silent;
}

TEST(LoopbackListener, EachListenerGetsAPortOfItsOwn) {
    std::unique_ptr<LoopbackListener> a = ListenOnLoopback();
    std::unique_ptr<LoopbackListener> b = ListenOnLoopback();
    EXPECT_NE(a->Port(), b->Port());
}

TEST(PrivateFiles, ReplaceReadAndRemove) {
    ScratchDir dir("private");
    const std::string path = dir.Path("a/b/record.json");
    EXPECT_EQ(privatefiles::Read(path), std::nullopt);
    privatefiles::Replace(path, "one");
    EXPECT_EQ(privatefiles::Read(path), "one");
    privatefiles::Replace(path, std::string("two\0three", 9));
    EXPECT_EQ(privatefiles::Read(path), std::string("two\0three", 9));
    EXPECT_FALSE(privatefiles::ReadableByOthers(path));
    EXPECT_TRUE(privatefiles::Remove(path));
    EXPECT_TRUE(privatefiles::Remove(path));  // gone already
    EXPECT_EQ(privatefiles::Read(path), std::nullopt);
    EXPECT_THROW(privatefiles::Replace(dir.File("plain", "x") + "/below", "data"), EFCreateError);
}

TEST(PrivateFiles, LockIsExclusiveUntilReleased) {
    ScratchDir dir("private");
    const std::string path = dir.Path("record.lock");
    {
        privatefiles::FileLock first(path, 1000);
        EXPECT_THROW(privatefiles::FileLock(path, 100), EFileLockTimeout);
    }
    privatefiles::FileLock again(path, 100);
}

TEST(PrivateFiles, StateDirectoryIsTheUsers) {
    const std::string folder = privatefiles::StateDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.substr(folder.size() - 6), "korvex");
}
