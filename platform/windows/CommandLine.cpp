// Arguments and console of a Windows process: the program splits its own
// command line, and its text is UTF-8 inside.
#include "platform/CommandLine.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/windows/WinText.h"

namespace cmdline {

std::vector<std::string> ProcessArguments(int, char**) {
    std::vector<std::string> args = SplitCommandLine(wintext::Narrow(::GetCommandLineW()));
    // Argument 0 is the module's full path, which begins with a drive or a
    // backslash and so is never taken for a switch.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            path.clear();
            break;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    if (args.empty()) args.emplace_back();
    if (!path.empty()) args[0] = wintext::Narrow(path);
    return args;
}

namespace {
UINT savedOutputCodePage = 0;
void RestoreConsoleCodePage() { ::SetConsoleOutputCP(savedOutputCodePage); }
}  // namespace

void PrepareConsole() {
    // The program writes CR LF itself: the C run time must not add a CR.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows the UTF-8 lines as text; its own code page comes back
    // when the program ends, so the shell is left as it was.
    savedOutputCodePage = ::GetConsoleOutputCP();
    if (savedOutputCodePage != 0 && savedOutputCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit(RestoreConsoleCodePage);
}

}  // namespace cmdline
