/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes on a pipe, so that an event loop can wait for them
 * as for other input. The installer keeps the write end in a variable shared with the handler and
 * hands the read end to its caller, who empties it with the drain function. Apart from that, the
 * capability check and the remedy text deal with the right to capture.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace platform {
namespace {
int g_WriteFd = -1;

void OnTerminationSignal(int) {
    int saved = errno;
    if (g_WriteFd >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = write(g_WriteFd, &c, 1);
    }
    // write() may change errno, and the interrupted code may be about to read it.
    errno = saved;
}
}  // namespace

int InstallTerminationNotifier() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    // Set before the handlers go in, so that the first signal already finds the pipe.
    g_WriteFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    return fds[0];
}

void DrainTerminationNotifier(int fd) {
    char buf[64];
    // Ends when the pipe is empty, because the read end is nonblocking.
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

bool HasCaptureRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return geteuid() == 0;
    // Capabilities are split into 32-bit words: CAP_NET_RAW is 13, so it is bit 13 of word 0.
    return (data[CAP_NET_RAW / 32].effective & (1u << (CAP_NET_RAW % 32))) != 0;
}

std::string CaptureRightRemedy(const std::string& exePath) {
    // The command is meant to be pasted into a shell: a path with spaces or quotes is quoted.
    const bool plain =
        !exePath.empty() && exePath.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789/._-+") == std::string::npos;
    // A quote inside single quotes must close, escape and reopen them: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : exePath)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return "This program lacks the right to capture network traffic (CAP_NET_RAW), so it cannot "
           "see the testers. Grant it with: sudo setcap cap_net_raw,cap_net_admin+ep " +
           (plain ? exePath : quoted);
}

}  // namespace platform
