#pragma once
// The options after which the program only prints and ends: a bad option, --help, --version and
// --status (which asks the running instance through its local channel and needs no display).
#include <optional>

#include "app/CommandLine.h"

// The exit status of such a run, or nullopt when the program itself is to run. bToolkitOptions:
// whether the help offers the toolkit's single-dash options (Linux).
std::optional<int> RunPrintingCommand(const CommandLineOptions& options, const char* program,
                                      bool bToolkitOptions);
