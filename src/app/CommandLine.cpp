/*
 * Sorts the arguments in one pass into the program's own options and a list kept for Qt, and words
 * the help text. Parsing stops at the first bad argument and leaves what was read before it in
 * place, so a caller must look at strError before the other fields.
 */
#include "app/CommandLine.h"

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineOptions options;
    if (!args.empty())
        options.qtArgs.push_back(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--home DIR" uses up the next argument; "--home=DIR" is cut after its seven leading
        // characters. A repeated option replaces the earlier folder.
        if (arg == "--home" || arg.rfind("--home=", 0) == 0) {
            std::string value;
            if (arg == "--home") {
                if (i + 1 >= args.size()) {
                    options.strError = "option '--home' needs a folder";
                    return options;
                }
                value = args[++i];
            } else {
                value = arg.substr(7);
            }
            if (value.empty()) {
                options.strError = "option '--home' needs a folder";
                return options;
            }
            options.strHome = value;
        } else if (arg == "--help" || arg == "-h") {
            options.bHelp = true;
        } else if (arg == "--version") {
            options.bVersion = true;
        } else if (arg == "--status") {
            options.bStatus = true;
        } else if (arg == "--json") {
            options.bJson = true;
        } else if (arg.rfind("--", 0) == 0 || arg.empty() || arg[0] != '-') {
            // Bare words and empty arguments end up here too, not only unknown double-dash
            // options.
            options.strError = "unknown option '" + arg + "' (see --help)";
            return options;
        } else {
            options.qtArgs.push_back(arg);  // Qt's own, such as -platform offscreen
            // Qt options that take a value: keep the value with them.
            static const char* const kWithValue[] = {"-platform",        "-display",
                                                     "-geometry",        "-style",
                                                     "-stylesheet",      "-session",
                                                     "-qwindowgeometry", "-qwindowtitle",
                                                     "-qwindowicon",     "-platformpluginpath",
                                                     "-platformtheme",   "-plugin",
                                                     "-fontengine"};
            // Without this, the "offscreen" of "-platform offscreen" would be read as a bare word
            // on the next turn and refused. A name that comes last has no value to take and is
            // passed on alone.
            for (const char* name : kWithValue)
                if (arg == name && i + 1 < args.size()) {
                    options.qtArgs.push_back(args[++i]);
                    break;
                }
        }
    }
    // Tested after the loop because the two options may come in either order.
    if (options.bJson && !options.bStatus)
        options.strError = "option '--json' goes with '--status'";
    return options;
}

std::string CommandLineHelp(const std::string& program, bool bToolkitOptions) {
    // The seven spaces put the second usage line under the first, past "Usage: ".
    return "Usage: " + program +
           (bToolkitOptions ? " [--home DIR] [Qt options]\n" : " [--home DIR]\n") + "       " +
           program +
           " --status [--json]\n"
           "Keeps the relay test program connected to the relay testers on this PC's network.\n"
           "\n"
           "  --home DIR     keep cfg/ and Hex/ in DIR instead of the program's folder\n"
           "                 (TOLVAR_HOME does the same)\n"
           "  --status       print the running instance's card, bound tester and testers\n"
           "  --json         with --status: one JSON object\n"
           "  --version      print the version and exit\n"
           "  --help         print this help and exit\n" +
           (bToolkitOptions ? "Qt's own options (such as -platform offscreen) are passed to Qt.\n"
                            : "");
}
