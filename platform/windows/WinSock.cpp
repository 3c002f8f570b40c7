#include "platform/windows/WinSock.h"

#include <winsock2.h>

namespace winsock {

bool Started() {
    // Never cleaned up: the process ends with the sockets it owns.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace winsock
