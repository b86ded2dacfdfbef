// Tolvar Center.exe: starts hidden as a single instance and runs until the test programs are gone.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/CTolvarControlApp.h"
#include "app/ClientCommands.h"
#include "app/CommandLine.h"
#include "app/win32/CMainFrame.h"
#include "app/win32/CommandLineArgs.h"
#include "common/CaptureRightText.h"
#include "platform/AppDirectory.h"
#include "platform/Signals.h"
#include "platform/win32/TerminationEvent.h"

namespace {

constexpr char kProgram[] = "Tolvar Center";

bool HasStdHandle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// A window program has no console of its own: what it prints goes to the console of the shell
// that started it. Output that already goes somewhere (a pipe, a file) stays there.
void AttachParentConsole() {
    const bool hasOut = HasStdHandle(STD_OUTPUT_HANDLE);
    const bool hasErr = HasStdHandle(STD_ERROR_HANDLE);
    if ((hasOut && hasErr) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!hasOut)
        std::freopen("CONOUT$", "w", stdout);
    if (!hasErr)
        std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const CommandLineOptions options = ParseCommandLine(CommandLineArguments(GetCommandLineW()));
    const bool printsOnly = !options.strError.empty() || options.bHelp || options.bVersion ||
                            options.bStatus || options.qtArgs.size() > 1;
    if (printsOnly)
        AttachParentConsole();
    if (const std::optional<int> status = RunPrintingCommand(options, kProgram, false))
        return *status;
    // Single-dash options are a toolkit's on Linux; this program has none.
    if (options.qtArgs.size() > 1) {
        std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", kProgram,
                     options.qtArgs[1].c_str());
        return 2;
    }
    if (!options.strHome.empty())
        platform::SetAppDirectoryOverride(options.strHome);

    if (!platform::HasCaptureRight())
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     BuildCaptureRightText(platform::GetExecutablePath()).c_str());

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // Ctrl+C and the console's close end the program the normal way, so the address list is
    // saved; WM_CLOSE and WM_ENDSESSION reach the main window.
    const int termination = platform::InstallTerminationNotifier();
    HANDLE hTermination = termination == -1 ? nullptr : platform::TerminationEvent(termination);

    // The composition root and the Win32 shell around it.
    CTolvarControlApp app;
    CWin32Shell shell(app);
    if (!app.InitInstance(shell)) {
        shell.Shutdown();
        return 0;
    }
    const int result = shell.RunMessageLoop(hTermination);
    shell.Shutdown();
    return result;
}
