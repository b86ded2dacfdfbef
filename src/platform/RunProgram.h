#pragma once
// Running a helper program (nmcli, the DHCP client) with an argument vector, never a shell line,
// so no text from outside is ever interpreted as a command.
#include <string>
#include <vector>

namespace platform {

struct CRunResult {
    bool bStarted = false;   // the program was found and started
    bool bTimedOut = false;  // it was killed at the deadline
    int nExitCode = -1;      // its exit status; -1 when it did not exit normally
    std::string strOutput;   // standard output and error together, at most 64 KiB
};

// Looks argv[0] up (a name without '/' in PATH, then /usr/sbin and /sbin; on Windows PATH, then
// System32, ".exe" added), runs it with stdin from /dev/null (NUL), and waits for it to end, at
// most timeoutMs. A program that leaves a daemon behind is done when the program itself has
// exited.
CRunResult RunProgram(const std::vector<std::string>& argv, unsigned timeoutMs);

// Full path of an executable program by name, "" when there is none.
std::string FindProgram(const std::string& name);

}  // namespace platform
