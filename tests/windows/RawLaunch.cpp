// Test helper: starts a program with exactly the command line stored (UTF-8)
// in a file, so that a test controls every quote and backslash the program
// sees; standard handles are passed on, the child's exit status returned.
//
//   korvex_rawlaunch <program.exe> <command-line file>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/windows/WinText.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 125;
    std::ifstream in(argv[2], std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring wide = wintext::Widen(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(argv[1], wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 126;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 127;
    ::GetExitCodeProcess(pi.hProcess, &status);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return static_cast<int>(status);
}
