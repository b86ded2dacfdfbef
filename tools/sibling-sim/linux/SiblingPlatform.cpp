/*
 * Waits for a termination signal on a descriptor, and sends a view message as a text query to the
 * running program. Both functions return a process exit status and put reasons for failure on
 * stderr.
 */
#include "SiblingPlatform.h"

#include <poll.h>

#include <cstdio>
#include <string>

#include "app/LocalMessageSocket.h"
#include "platform/Signals.h"

int HoldUntilTerminated() {
    int fd = platform::InstallTerminationNotifier();
    if (fd < 0) {
        std::fprintf(stderr, "cannot watch for termination signals\n");
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    // poll gives -1 when a signal handler interrupts it, so a result that is not positive just
    // waits again.
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int rc = poll(&pfd, 1, -1);
        if (rc > 0)
            break;
    }
    platform::DrainTerminationNotifier(fd);
    return 0;
}

// The program answers "OK <result>" or "ERR <reason>".
int SendViewMessage(unsigned message, long timeoutMs) {
    std::string answer;
    std::string error;
    LocalQueryResult result =
        QueryRunningInstance(localmsg::SocketPath(), "MSG " + std::to_string(message),
                             static_cast<unsigned>(timeoutMs), &answer, &error);
    if (result != LocalQueryResult::Answered) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s", answer.c_str());
    if (answer.empty() || answer.back() != '\n')
        std::printf("\n");
    // rfind limited to position 0 is a starts-with test: "OK 1" gives 0, "ERR busy" gives 1.
    return answer.rfind("OK ", 0) == 0 ? 0 : 1;
}
