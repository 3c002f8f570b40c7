#pragma once
// Helpers of the end-to-end tests: run the built program as a child process,
// and run the capturing aiosmtpd server on a free loopback port.
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/MimeReader.h"
#include "support/ProcessRun.h"
#include "support/ScratchDir.h"

namespace e2e {

using RunResult = process::Result;
using process::KorvexPath;
using process::Run;
using process::RunKorvex;

// Splits console output at CR LF; fails the current test (ADD_FAILURE) on a
// lone LF, since every console line must end with CR LF.
std::vector<std::string> ConsoleLines(const std::string& out);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

struct ReceivedMessage {
    std::string envelope;  // JSON: helo, mail_from, rcpt_tos
    std::string data;      // the message bytes as received
};

// tests/e2e/capture_smtpd.py under /usr/bin/python3: accepts every
// recipient except local parts starting with "refused" (550) and keeps each
// message in a spool directory.
class CaptureServer {
public:
    CaptureServer();
    ~CaptureServer();
    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    int Port() const { return port_; }
    // Messages received so far, in order.
    std::vector<ReceivedMessage> Messages() const;

private:
    void Stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
    ScratchDir spoolDir_{"spool"};
    std::string spool_ = spoolDir_.Dir();
};

// A leaf part of a received message as Python's e-mail parser sees it.
using MimePart = mime::Part;
// Parses the message with the independent MIME reader; fails the current
// test when the reader fails.
std::vector<MimePart> SplitMime(const std::string& message);

}  // namespace e2e
