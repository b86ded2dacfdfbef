#pragma once
// The program's own command-line options. Single-dash options belong to Qt and pass through.
#include <string>
#include <vector>

struct CommandLineOptions {
    std::string strHome;  // --home DIR
    bool bHelp = false;
    bool bVersion = false;
    bool bStatus = false;             // --status: ask the running instance
    bool bJson = false;               // --json with --status
    std::vector<std::string> qtArgs;  // argv[0] and what Qt may take
    std::string strError;             // one line; non-empty means exit status 2
};

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);
// The help text; without toolkit options (Windows) the single-dash options are not offered.
std::string CommandLineHelp(const std::string& program, bool bToolkitOptions = true);
