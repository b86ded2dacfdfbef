/*
 * Turns a wide command line into UTF-8 arguments in their original order; a null or empty line, or
 * a failed split, gives an empty vector.
 */
#include "app/win32/CommandLineArgs.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/WideText.h"

std::vector<std::string> CommandLineArguments(const wchar_t* commandLine) {
    std::vector<std::string> args;
    // An empty line would make CommandLineToArgvW return the executable's path instead.
    if (!commandLine || !*commandLine)
        return args;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(commandLine, &count);
    if (!argv)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(platform::WideToUtf8(argv[i]));
    // The array and its strings are one block, freed by one call.
    LocalFree(argv);
    return args;
}
