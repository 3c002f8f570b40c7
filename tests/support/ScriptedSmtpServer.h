#pragma once
// A small SMTP server for tests: it listens on a free loopback port,
// accepts one connection in a thread of its own, plays a script of
// replies, can close the connection at any point, and records every byte
// the client sends, so that tests can compare exact wire transcripts.
//
//   ScriptedSmtpServer server;
//   server.SendLine("220 ready").Answer("250 hello").Answer("221 bye");
//   server.Start();
//   ... client connects to 127.0.0.1:server.Port() ...
//   EXPECT_EQ(server.Received(), "HELO me\r\nQUIT\r\n");
//
// Every wait of the server is bounded (StepTimeoutMs), so a client that
// misbehaves makes a test fail, never hang.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedSmtpServer {
public:
    static constexpr int kStepTimeoutMs = 10000;

    ScriptedSmtpServer();
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    int Port() const { return port_; }

    // Script steps, played in order after the connection is accepted.
    ScriptedSmtpServer& Send(std::string bytes);     // bytes as they are
    ScriptedSmtpServer& SendLine(std::string line);  // line + CR LF
    ScriptedSmtpServer& Read(int lines = 1);         // wait for lines from the client
    ScriptedSmtpServer& Answer(std::string reply);   // Read one line, then SendLine(reply)
    ScriptedSmtpServer& ReadData();                  // read lines up to the "." line
    ScriptedSmtpServer& Close();                     // close the connection (FIN)
    // Sends bytes and closes in one TCP segment (data and FIN together), so
    // the client sees the reply and the close at the same moment.
    ScriptedSmtpServer& SendAndClose(std::string bytes);
    ScriptedSmtpServer& Reset();  // abortive close (RST)
    // Reads nothing for ms milliseconds, or until the client closes: what
    // the client sends fills the socket buffers, and a large send blocks.
    ScriptedSmtpServer& Pause(int ms);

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
    // A step that timed out or failed, empty when the script ran through.
    std::string Error();
    bool Accepted() const { return accepted_; }

private:
    enum class Kind { Send, Read, ReadData, Close, SendAndClose, Reset, Pause };
    struct Step {
        Kind kind;
        std::string text;
        int count;
    };

    void Run();
    bool ReadLine(int conn, std::string& line);
    bool WaitReadable(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::vector<Step> script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    std::mutex mutex_;
    std::string received_;
    std::string pending_;  // received, not yet consumed by a Read step
    std::string error_;
};
