// Secrets on Windows: the console with echo off, a helper command run by
// cmd.exe, a file, the environment.
#include "platform/SecretSource.h"

#include <windows.h>

#include <vector>

#include "platform/windows/WinText.h"

namespace secrets {

namespace {

void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void Wipe(std::wstring& s) {
    volatile wchar_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Closes a handle when it leaves scope.
struct HandleGuard {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~HandleGuard() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    }
};

// The console's own input and output, whatever stdin and stdout are.
HANDLE OpenConsole(const wchar_t* name, DWORD access) {
    return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Reads up to the first line end from `h`; false when the line passed
// kMaxSecretBytes. The rest of the stream is read and dropped when `drain`.
bool ReadFirstLine(HANDLE h, bool drain, std::string& line, DWORD& readError) {
    char buf[4096];
    bool done = false, fits = true;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            const DWORD e = ::GetLastError();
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
        if (done && !drain) break;
    }
    ::SecureZeroMemory(buf, sizeof buf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return fits;
}

}  // namespace

bool HaveTerminal() {
    HandleGuard in{OpenConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE)};
    DWORD mode = 0;
    return in.h != INVALID_HANDLE_VALUE && ::GetConsoleMode(in.h, &mode) != 0;
}

std::string ReadFromTerminal(const std::string& prompt) {
    HandleGuard in{OpenConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE)};
    HandleGuard out{OpenConsole(L"CONOUT$", GENERIC_READ | GENERIC_WRITE)};
    DWORD saved = 0;
    if (in.h == INVALID_HANDLE_VALUE || !::GetConsoleMode(in.h, &saved))
        throw ESecretUnavailable("There is no terminal to ask for the secret on.");
    const std::wstring widePrompt = wintext::Widen(prompt);
    DWORD written = 0;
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
        if (!::ReadConsoleW(in.h, buf, 256, &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] == L'\n') {
                complete = true;
                break;
            }
            if (line.size() >= kMaxSecretBytes) tooLong = true;
            if (!tooLong) line.push_back(buf[i]);
        }
        if (complete) break;
    }
    ::SecureZeroMemory(buf, sizeof buf);
    ::SetConsoleMode(in.h, saved);
    // The user's Enter was not echoed: end the prompt line ourselves.
    if (out.h != INVALID_HANDLE_VALUE) ::WriteConsoleW(out.h, L"\r\n", 2, &written, nullptr);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (!complete || tooLong) {
        Wipe(line);
        throw ESecretUnavailable(tooLong ? "The secret typed on the terminal is too long."
                                         : "The terminal input ended before the secret was given.");
    }
    std::string result = wintext::Narrow(line);
    Wipe(line);
    return result;
}

std::string FirstLineOfCommand(const std::string& command) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HandleGuard readEnd, writeEnd;
    if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0))
        throw ESecretUnavailable("Cannot run the secret command: " + wintext::SystemReason(::GetLastError()));
    ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    HandleGuard nul{
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr)};

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.h;
    si.hStdOutput = writeEnd.h;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // The secret is read from the command's output, never handed to it: the
    // command line is the shell and the command text the user gave.
    std::wstring commandLine = L"cmd.exe /d /s /c \"" + wintext::Widen(command) + L"\"";
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw ESecretUnavailable("Cannot run the secret command: " + wintext::SystemReason(::GetLastError()));
    HandleGuard process{pi.hProcess}, thread{pi.hThread};
    ::CloseHandle(writeEnd.h);
    writeEnd.h = INVALID_HANDLE_VALUE;

    std::string line;
    DWORD readError = 0;
    const bool fits = ReadFirstLine(readEnd.h, true, line, readError);
    ::WaitForSingleObject(process.h, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.h, &status);
    std::string failure;
    if (status != 0) {
        failure = "exited with status " + std::to_string(status);
    } else if (readError != 0) {
        failure = "could not be read: " + wintext::SystemReason(readError);
    } else if (!fits) {
        failure = "printed a first line longer than " + std::to_string(kMaxSecretBytes) + " bytes";
    }
    if (!failure.empty()) {
        Wipe(line);
        throw ESecretUnavailable("The secret command " + failure + ".");
    }
    return line;
}

std::string FirstLineOfFile(const std::string& path) {
    HandleGuard file{::CreateFileW(wintext::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        throw ESecretUnavailable("Cannot read the secret file \"" + path +
                                 "\": " + wintext::SystemReason(::GetLastError()));
    std::string line;
    DWORD readError = 0;
    const bool fits = ReadFirstLine(file.h, false, line, readError);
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
    DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(size);
    std::string result = wintext::Narrow(value);
    Wipe(value);
    return result;
}

}  // namespace secrets
