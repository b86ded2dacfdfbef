/*
 * Carries out the options that only print and end the run, and gives back the exit status: 0 for
 * printed output, 1 for a status query that failed, 2 for a bad option. The status query goes over
 * the local socket to the running instance; its report goes to standard output, complaints to
 * standard error.
 */
#include "app/ClientCommands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/LocalMessageSocket.h"

namespace {

// Generous for a busy instance: the report is built on its channel's thread, not the UI thread.
constexpr unsigned kStatusTimeoutMs = 5000;

int PrintStatus(const char* program, bool json) {
    std::string answer, error;
    const LocalQueryResult result = QueryRunningInstance(
        localmsg::SocketPath(), json ? "STATUS JSON" : "STATUS", kStatusTimeoutMs, &answer, &error);
    if (result == LocalQueryResult::NoInstance) {
        std::fprintf(stderr, "%s: no running instance answers\n", program);
        return 1;
    }
    if (result != LocalQueryResult::Answered) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    constexpr std::string_view kOk = "OK\n";
    // A refusal such as "ERR no status\n" brings its own line end, so the format below adds none.
    // A good answer is printed from its fourth byte on.
    if (answer.compare(0, kOk.size(), kOk) != 0) {
        std::fprintf(stderr, "%s: the running instance refused: %s", program, answer.c_str());
        return 1;
    }
    std::fputs(answer.c_str() + kOk.size(), stdout);
    return 0;
}

}  // namespace

std::optional<int> RunPrintingCommand(const CommandLineOptions& options, const char* program,
                                      bool bToolkitOptions) {
    // The order decides when options are combined: --help wins over --version, and both win over
    // --status.
    if (!options.strError.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, options.strError.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CommandLineHelp(program, bToolkitOptions).c_str(), stdout);
        return 0;
    }
    if (options.bVersion) {
        std::printf("%s %s\n", program, TOLVAR_VERSION);
        return 0;
    }
    if (options.bStatus)
        return PrintStatus(program, options.bJson);
    return std::nullopt;
}
