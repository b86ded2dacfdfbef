/*
 * Finds a program, runs it without a shell and collects its output and exit code within a time
 * limit. RunProgram resolves the name with FindProgram, spawns the child with both output streams
 * on one pipe, then alternates between draining the pipe and checking for the child's end.
 * bStarted stays unset if anything fails before the child runs.
 */
#include "platform/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr int kPollStepMs = 20;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void ReadAvailable(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            return;
        // Output past the limit is still read but thrown away, so the child doesn't stall on a
        // full pipe. With 65000 bytes held, room is 536, and a 4096-byte read adds only those.
        std::size_t room = kMaxOutput - std::min(kMaxOutput, output.size());
        output.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    }
}

}  // namespace

// A name with a slash is taken as a path and not searched for. Otherwise the first match in PATH
// order wins.
std::string FindProgram(const std::string& name) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    // Administration tools live in sbin, which a desktop session's PATH often leaves out.
    std::string path = std::string(env ? env : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t cut = path.find(':', start);
        if (cut == std::string::npos)
            cut = path.size();
        std::string dir = path.substr(start, cut - start);
        // Empty PATH entries, which by custom mean the current folder, are skipped.
        if (!dir.empty() && IsExecutableFile(dir + "/" + name))
            return dir + "/" + name;
        start = cut + 1;
    }
    return {};
}

CRunResult RunProgram(const std::vector<std::string>& argv, unsigned timeoutMs) {
    CRunResult result;
    if (argv.empty())
        return result;
    std::string program = FindProgram(argv[0]);
    if (program.empty())
        return result;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a program that asks a question gets end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must stay unchanged until the spawn.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    result.bStarted = true;
    // ReadAvailable reads until nothing is left; on a blocking pipe it would hang there and miss
    // the deadline.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool exited = false;
    while (!exited) {
        pollfd pfd{fds[0], POLLIN, 0};
        // Also serves as the loop's pause: a silent child is checked about every 20 ms.
        poll(&pfd, 1, kPollStepMs);
        ReadAvailable(fds[0], result.strOutput);
        // The program's end decides, not the pipe's: a daemon it forked may hold the pipe open.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exited = true;
        } else if (done < 0) {
            break;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL can't be ignored, so this wait collects the child and leaves no zombie.
            waitpid(pid, &status, 0);
            result.bTimedOut = true;
            exited = true;
        }
    }
    // Picks up what the child wrote between the last read and its end.
    ReadAvailable(fds[0], result.strOutput);
    close(fds[0]);
    // After a timeout or a death by signal there is no exit code, and nExitCode keeps its initial
    // value.
    if (!result.bTimedOut && WIFEXITED(status))
        result.nExitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace platform
