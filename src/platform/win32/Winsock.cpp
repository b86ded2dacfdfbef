#include "platform/win32/Winsock.h"

#include <winsock2.h>

namespace platform {

bool StartWinsock() {
    // A function-local static is initialised once, under the runtime's lock.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace platform
