#pragma once
// A small SMTP server for tests: it listens on a free loopback port,
// accepts one connection in a thread of its own, plays a PeerScript (the
// same type MemoryPeer plays), checks every client line the script
// expects, can close the connection at any point, and records every byte
// the client sends.
//
//   ScriptedSmtpServer server;
//   server.Script().Greet("220 ready").Expect("HELO me").Reply("250 hello").Expect("QUIT").Reply("221 bye");
//   server.Start();
//   ... client connects to 127.0.0.1:server.Port() ...
//   EXPECT_EQ(server.Error(), "");
//
// A client line that differs from the one expected fails the test at once
// (from the server's thread) and resets the connection. Every wait of the
// server is bounded (StepTimeoutMs), so a client that misbehaves makes a
// test fail, never hang.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerScript.h"

class ScriptedSmtpServer {
public:
    static constexpr int kStepTimeoutMs = 10000;

    ScriptedSmtpServer();
    explicit ScriptedSmtpServer(PeerScript script);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    int Port() const { return port_; }

    // The script, played in order after the connection is accepted; not to
    // be changed after Start.
    PeerScript& Script() { return script_; }

    // Starts the server thread. After the script, the server keeps reading
    // (recording) until the client closes, unless the script closed first.
    void Start();
    // Waits for the thread to finish (the client closed, the script closed,
    // or a step timed out).
    void Wait();

    // Every byte received (waits for the thread first).
    std::string Received();
    // What has been received up to now, without waiting for the thread.
    std::string ReceivedSoFar();
    // Received split at CR LF (a last unterminated piece is kept).
    std::vector<std::string> ReceivedLines();
    // The client line that differed from the one expected, or the step
    // that timed out or failed, or a line the client sent after the last
    // step (unless the script closed the connection); empty when the
    // client kept to the script.
    std::string Error();
    bool Accepted() const { return accepted_; }

private:
    void Run();
    bool ReadLine(int conn, std::string& line);
    bool WaitReadable(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    PeerScript script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::mutex mutex_;
    std::string received_;
    std::string pending_;  // received, not yet consumed by a Read step
    std::string error_;
    std::string afterScript_;  // the start of what came after the last step
};
