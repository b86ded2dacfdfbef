#pragma once
// The program's arguments from its wide command line, split as the C runtime splits them
// (CommandLineToArgvW), each turned into UTF-8 for the shared parser.
#include <string>
#include <vector>

std::vector<std::string> CommandLineArguments(const wchar_t* commandLine);
