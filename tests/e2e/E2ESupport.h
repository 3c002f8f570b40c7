#pragma once
// Helpers of the end-to-end tests: run the built program as a child process,
// read its console lines and the messages it sent.
#include <string>
#include <vector>

#include "support/MimeReader.h"
#include "support/ProcessRun.h"
#include "support/ScratchDir.h"
#include "support/ScriptedSmtpServer.h"

namespace e2e {

using RunResult = process::Result;
using process::KorvexPath;
using process::Run;
using process::RunKorvex;

// Splits console output at CR LF; fails the current test (ADD_FAILURE) on a
// lone LF, since every console line must end with CR LF.
std::vector<std::string> ConsoleLines(const std::string& out);

void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// A leaf part of a received message as Python's e-mail parser sees it.
using MimePart = mime::Part;
// Parses the message with the independent MIME reader; fails the current
// test when the reader fails.
std::vector<MimePart> SplitMime(const std::string& message);

// The HELO line the program sends from this machine.
inline std::string HeloLine() { return process::ProgramHeloLine(); }

// The program's dialogue for /SMTP:127.0.0.1 /FROM:a@example.com
// /TO:b@example.org, scripted up to an accepted DATA: the test adds what
// comes after.
PeerScript& UpToData(ScriptedSmtpServer& server);

}  // namespace e2e
