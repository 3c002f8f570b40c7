// Secrets on Windows: the console with echo off, a helper command run by
// cmd.exe, a file, the environment.
#include "platform/SecretSource.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Interruption.h"
#include "platform/windows/WinText.h"

namespace secrets {

namespace {

// Overwrites each character through a volatile pointer before clearing, so the stores are not
// dropped as dead writes; clear() alone only sets the size to zero and leaves the bytes in memory.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The wide-string form, used for console and environment text before it is narrowed.
void Wipe(std::wstring& s) {
    volatile wchar_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Closes a handle when it leaves scope.
struct HandleGuard {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~HandleGuard() {
        // Both INVALID_HANDLE_VALUE and null count as no handle, since CreateFileW reports failure
        // with the former and CreateJobObjectW, CreateThread and CreateEventW with the latter.
        if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    }
};

// The console's own input and output, whatever stdin and stdout are.
HANDLE OpenConsole(const wchar_t* name, DWORD access) {
    // With OPEN_EXISTING, CONIN$ and CONOUT$ reach the attached console even when the standard
    // handles are redirected; with no console the result is INVALID_HANDLE_VALUE.
    return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Reads up to the first line end from `h`; false when the line passed
// kMaxSecretBytes.
bool ReadFirstLine(HANDLE h, std::string& line, DWORD& readError) {
    // Reads in 4 KiB chunks until a line end, end of input or the limit; bytes after the first
    // '\n' are discarded.
    char buf[4096];
    bool done = false, fits = true;
    while (!done) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            const DWORD e = ::GetLastError();
            // A broken pipe or end of file is a normal end of input; any other error goes to
            // readError, keeping the line read so far.
            if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) readError = e;
            break;
        }
        if (got == 0) break;
        for (DWORD i = 0; i < got && !done; ++i) {
            if (buf[i] == '\n') {
                done = true;
            } else if (line.size() >= kMaxSecretBytes) {
                fits = false;
                done = true;
            } else {
                line.push_back(buf[i]);
            }
        }
    }
    ::SecureZeroMemory(buf, sizeof buf);
    // Drops the '\r' of a CRLF ending; while reading, that '\r' counted toward the limit like any
    // other byte.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return fits;
}

}  // namespace

bool HaveTerminal() {
    HandleGuard in{OpenConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE)};
    DWORD mode = 0;
    // True only when CONIN$ opens and GetConsoleMode accepts it.
    return in.h != INVALID_HANDLE_VALUE && ::GetConsoleMode(in.h, &mode) != 0;
}

std::string ReadFromTerminal(const std::string& prompt) {
    HandleGuard in{OpenConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE)};
    HandleGuard out{OpenConsole(L"CONOUT$", GENERIC_READ | GENERIC_WRITE)};
    DWORD saved = 0;
    // saved keeps the console's original mode so it can be restored after reading.
    if (in.h == INVALID_HANDLE_VALUE || !::GetConsoleMode(in.h, &saved))
        throw ESecretUnavailable("There is no terminal to ask for the secret on.");
    const std::wstring widePrompt = wintext::Widen(prompt);
    DWORD written = 0;
    // The prompt goes to the console, not stdout, so it reaches the user even when stdout is
    // redirected; without CONOUT$ it is skipped and reading still proceeds.
    if (out.h != INVALID_HANDLE_VALUE)
        ::WriteConsoleW(out.h, widePrompt.data(), static_cast<DWORD>(widePrompt.size()), &written, nullptr);
    // Line input without echo; Ctrl-C still ends the process, and the
    // console restores its mode for the next program on its own.
    ::SetConsoleMode(in.h, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    std::wstring line;
    bool complete = false, tooLong = false;
    wchar_t buf[256];
    for (;;) {
        DWORD got = 0;
        // A failed read or zero characters ends the loop with complete still false, which becomes
        // the "input ended" error.
        if (!::ReadConsoleW(in.h, buf, 256, &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] == L'\n') {
                complete = true;
                break;
            }
            // The limit counts wide characters; past it the rest of the typed line is still
            // consumed up to the newline but not stored.
            if (line.size() >= kMaxSecretBytes) tooLong = true;
            if (!tooLong) line.push_back(buf[i]);
        }
        if (complete) break;
    }
    ::SecureZeroMemory(buf, sizeof buf);
    ::SetConsoleMode(in.h, saved);
    // The user's Enter was not echoed: end the prompt line ourselves.
    if (out.h != INVALID_HANDLE_VALUE) ::WriteConsoleW(out.h, L"\r\n", 2, &written, nullptr);
    // Console line input ends in CR LF; the LF stopped the loop, the CR is removed here.
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // Either failure wipes the partial secret before throwing.
    if (!complete || tooLong) {
        Wipe(line);
        throw ESecretUnavailable(tooLong ? "The secret typed on the terminal is too long."
                                         : "The terminal input ended before the secret was given.");
    }
    // Only the narrowed copy leaves; the wide copy is wiped first.
    std::string result = wintext::Narrow(line);
    Wipe(line);
    return result;
}

namespace {

// "1 second", "2.5 seconds": a time limit as a user wrote it.
std::string Seconds(int ms) {
    std::string text = std::to_string(ms / 1000);
    if (int fraction = ms % 1000; fraction != 0) {
        // Adding 1000 keeps the fraction's leading zeros: 1050 ms gives "1", then "1050" becomes
        // "050", then trimmed to "05", so "1.05 seconds"; 2500 ms gives "2.5 seconds". Only
        // exactly 1000 is singular.
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + (ms == 1000 ? " second" : " seconds");
}

// What a reader thread collects from one of the command's pipes.
struct PipeReader {
    // One reader per pipe, each on its own thread; the caller reads these fields only after
    // joining that thread.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool output = false;         // standard output (else standard error)
    // Manual-reset event that is also in the caller's wait list, so passing the output bound wakes
    // the waiting loop early.
    HANDLE overLimit = nullptr;  // set when the output passes its bound
    std::string line, errors;
    bool sawLineEnd = false, lineTooLong = false;
    std::size_t total = 0;
    DWORD readError = 0;

    void Run() {
        char buf[4096];
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(pipe, buf, sizeof buf, &got, nullptr)) {
                const DWORD e = ::GetLastError();
                // For standard error, any read failure just ends collection.
                if (output && e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) readError = e;
                break;
            }
            if (got == 0) break;
            if (output) {
                Take(buf, got);
                // total counts all output, not only the first line, so a command that keeps
                // printing after its first line is still ended past kMaxCommandOutput.
                if (total > kMaxCommandOutput) {
                    ::SetEvent(overLimit);
                    break;
                }
            } else if (errors.size() < kMaxCommandErrorOutput) {
                // Error text is capped; later chunks are still read and dropped, so the command
                // does not block on a full error pipe.
                errors.append(buf, std::min<std::size_t>(got, kMaxCommandErrorOutput - errors.size()));
            }
        }
        ::SecureZeroMemory(buf, sizeof buf);
    }

    void Take(const char* data, std::size_t n) {
        total += n;
        // After the first line end or an overflow, later bytes only add to total.
        if (sawLineEnd || lineTooLong) return;
        const char* end = static_cast<const char*>(std::memchr(data, '\n', n));
        const std::size_t take = end ? static_cast<std::size_t>(end - data) : n;
        // The line can span chunks, so the check is on the accumulated length plus this chunk's
        // part; on overflow the partial line is wiped at once.
        if (line.size() + take > kMaxSecretBytes) {
            lineTooLong = true;
            Wipe(line);
            return;
        }
        line.append(data, take);
        sawLineEnd = end != nullptr;
    }

    // Thread entry for CreateThread; self must outlive the thread.
    static DWORD WINAPI Start(void* self) {
        static_cast<PipeReader*>(self)->Run();
        return 0;
    }
};

}  // namespace

std::string FirstLineOfCommand(const std::string& command, int timeoutMs, std::string* errorOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HandleGuard inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!::CreatePipe(&inRead.h, &inWrite.h, &inherit, 0) || !::CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) ||
        !::CreatePipe(&errRead.h, &errWrite.h, &inherit, 0))
        throw ESecretUnavailable("Cannot run the secret command: " + wintext::SystemReason(::GetLastError()));
    // Pipes are created inheritable, so the parent's own ends are made non-inheritable; otherwise
    // the command could inherit the write end of its own standard input, which would then never
    // reach end of file.
    for (HANDLE ours : {inWrite.h, outRead.h, errRead.h}) ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);

    // A job of its own, so that a limit ends everything the command started.
    HandleGuard job{::CreateJobObjectW(nullptr, nullptr)};
    if (job.h == nullptr) {
        job.h = INVALID_HANDLE_VALUE;
        throw ESecretUnavailable("Cannot run the secret command: " + wintext::SystemReason(::GetLastError()));
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // KILL_ON_JOB_CLOSE ends every process in the job when the job handle closes, including when
    // this function throws; BREAKAWAY_OK lets processes created with CREATE_BREAKAWAY_FROM_JOB
    // leave it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRead.h;
    si.StartupInfo.hStdOutput = outWrite.h;
    si.StartupInfo.hStdError = errWrite.h;
    // Only the three standard handles are inherited, none of this process's
    // others (sockets, files).
    HANDLE inherited[] = {inRead.h, outWrite.h, errWrite.h};
    // The first call only reports the needed size. If any step fails, the process is still created
    // without the handle list and inherits every inheritable handle.
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    // Suspended so it joins the job before running any code or starting children.
    DWORD flags = CREATE_SUSPENDED;
    if (listSize > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
        if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                        nullptr, nullptr)) {
            si.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    // The secret is read from the command's output, never handed to it: the
    // command line is the shell and the command text the user gave.
    std::wstring commandLine = L"cmd.exe /d /s /c \"" + wintext::Widen(command) + L"\"";
    // CreateProcessW may modify its command line, so it gets a writable, null-terminated copy.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                          &si.StartupInfo, &pi);
    // Saved at once, before DeleteProcThreadAttributeList can change the last error.
    const DWORD startError = ::GetLastError();
    if (si.lpAttributeList) ::DeleteProcThreadAttributeList(list);
    if (!started) throw ESecretUnavailable("Cannot run the secret command: " + wintext::SystemReason(startError));
    HandleGuard process{pi.hProcess}, thread{pi.hThread};
    ::AssignProcessToJobObject(job.h, process.h);
    ::ResumeThread(thread.h);
    // With the child ends closed here, the readers see end of file once the command's processes
    // exit, and the command sees empty standard input.
    for (HandleGuard* childEnd : {&inRead, &inWrite, &outWrite, &errWrite}) {
        ::CloseHandle(childEnd->h);
        childEnd->h = INVALID_HANDLE_VALUE;
    }

    HandleGuard overLimit{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    PipeReader out, err;
    out.pipe = outRead.h;
    out.output = true;
    out.overLimit = overLimit.h;
    err.pipe = errRead.h;
    // Both pipes drain concurrently, so a command filling one is not blocked while the other is
    // read; a thread that failed to start has a null handle and is skipped below.
    HandleGuard outThread{::CreateThread(nullptr, 0, PipeReader::Start, &out, 0, nullptr)};
    HandleGuard errThread{::CreateThread(nullptr, 0, PipeReader::Start, &err, 0, nullptr)};

    // In slices, so that an interruption of the run ends the command too.
    HANDLE waitFor[] = {process.h, overLimit.h};
    // Example: 2500 ms gives up to 25 waits of at most 100 ms; a timeout of 0 breaks at once and
    // counts as timed out.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    DWORD woke = WAIT_TIMEOUT;
    bool interrupted = false;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) break;
        woke =
            ::WaitForMultipleObjects(2, waitFor, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)));
        // WAIT_OBJECT_0 means the process exited, WAIT_OBJECT_0 + 1 that output passed its bound;
        // a failed wait also ends the loop.
        if (woke != WAIT_TIMEOUT) break;
        if (interruption::Requested()) {
            interrupted = true;
            break;
        }
    }
    const bool timedOut = woke == WAIT_TIMEOUT && !interrupted;
    const bool tooMuch = woke == WAIT_OBJECT_0 + 1;
    // Whatever is left of the command's processes ends here, so that no
    // reader waits on a pipe a leftover process holds open.
    ::TerminateJobObject(job.h, 1);
    ::WaitForSingleObject(process.h, INFINITE);
    // Joined only after the job is ended, so the pipes are at end of file; out and err are safe to
    // read only after this.
    for (HANDLE t : {outThread.h, errThread.h}) {
        if (t != nullptr) ::WaitForSingleObject(t, INFINITE);
    }
    // A process ended by TerminateJobObject has status 1, which is why timeout and output limit
    // are checked before the status.
    DWORD status = 0;
    ::GetExitCodeProcess(process.h, &status);

    // An interruption seen during the wait or since takes priority over every other outcome; the
    // partial line is wiped first.
    if (interrupted || interruption::Requested()) {
        Wipe(out.line);
        interruption::ThrowIfRequested();
    }
    std::string failure;
    // Only the first matching cause is reported: a command that printed too much and exited
    // non-zero reports the output limit.
    if (timedOut) {
        failure = "did not finish within " + Seconds(timeoutMs) + " and was ended";
    } else if (tooMuch || out.total > kMaxCommandOutput) {
        failure = "printed more than " + std::to_string(kMaxCommandOutput) +
                  " bytes and was ended (the secret goes on its first line)";
    } else if (status != 0) {
        failure = "exited with status " + std::to_string(status);
    } else if (out.readError != 0) {
        failure = "could not be read: " + wintext::SystemReason(out.readError);
    } else if (out.lineTooLong) {
        failure = "printed a first line longer than " + std::to_string(kMaxSecretBytes) + " bytes";
    }
    if (!failure.empty()) {
        Wipe(out.line);
        // Standard error is handed back only on failure and only when the caller asked for it.
        if (errorOutput) *errorOutput = std::move(err.errors);
        throw ESecretUnavailable("The secret command " + failure + ".");
    }
    std::string line = std::move(out.line);
    // A command that printed nothing and exited with status 0 yields an empty string.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string FirstLineOfFile(const std::string& path) {
    // FILE_SHARE_READ lets others read the file meanwhile but refuses an open for writing.
    HandleGuard file{::CreateFileW(wintext::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        throw ESecretUnavailable("Cannot read the secret file \"" + path +
                                 "\": " + wintext::SystemReason(::GetLastError()));
    std::string line;
    DWORD readError = 0;
    // readError is checked before fits, so a failed read is reported even when the line was also
    // too long.
    const bool fits = ReadFirstLine(file.h, line, readError);
    if (readError != 0)
        throw ESecretUnavailable("Cannot read the secret file \"" + path + "\": " + wintext::SystemReason(readError));
    if (!fits)
        throw ESecretUnavailable("The first line of the secret file \"" + path + "\" is longer than " +
                                 std::to_string(kMaxSecretBytes) + " bytes.");
    return line;
}

// Windows grants reading through access lists, not mode bits; a file in the
// user's profile is private by default, so no warning is given here.
bool ReadableByOthers(const std::string&) { return false; }

std::optional<std::string> Environment(const std::string& name) {
    const std::wstring wide = wintext::Widen(name);
    // With no buffer the call returns the needed size including the terminator.
    DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        // nullopt only when the variable is absent; an empty value or any other failure gives an
        // empty string.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    // On success the second call returns the length without the terminator, so this drops the
    // trailing null.
    value.resize(size);
    std::string result = wintext::Narrow(value);
    Wipe(value);
    return result;
}

}  // namespace secrets
