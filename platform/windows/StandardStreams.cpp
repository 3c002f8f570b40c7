// Standard handles of a Windows process: a process started without a
// console or redirection (by a service, or a parent that passed none) has
// no standard output, and the C run time's stream then has no descriptor.
#include "platform/StandardStreams.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace streams {

namespace {

void Ensure(FILE* stream, DWORD which, const char* mode) {
    const HANDLE h = ::GetStdHandle(which);
    if (_fileno(stream) >= 0 && h != nullptr && h != INVALID_HANDLE_VALUE) return;
    if (std::freopen("NUL", mode, stream) == nullptr) return;
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

void EnsureOpen() {
    Ensure(stdin, STD_INPUT_HANDLE, "rb");
    Ensure(stdout, STD_OUTPUT_HANDLE, "wb");
    Ensure(stderr, STD_ERROR_HANDLE, "wb");
}

}  // namespace streams
