// tolvar-center: starts hidden as a single instance and runs until the test programs are gone.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>

#include "app/CTolvarControlApp.h"
#include "app/ClientCommands.h"
#include "app/CommandLine.h"
#include "app/qt/CMainFrame.h"
#include "common/CaptureRightText.h"
#include "platform/AppDirectory.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    CommandLineOptions options = ParseCommandLine(args);
    const char* program = "tolvar-center";
    if (const std::optional<int> status = RunPrintingCommand(options, program, true))
        return *status;
    if (!options.strHome.empty())
        platform::SetAppDirectoryOverride(options.strHome);

    if (!platform::HasCaptureRight())
        std::fprintf(stderr, "%s: %s\n", program,
                     BuildCaptureRightText(platform::GetExecutablePath()).c_str());

    std::vector<char*> qtArgv;
    for (std::string& a : options.qtArgs)
        qtArgv.push_back(a.data());
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication application(qtArgc, qtArgv.data());
    QApplication::setQuitOnLastWindowClosed(false);
    if (qtArgc > 1) {
        std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", program, qtArgv[1]);
        return 2;
    }

    // SIGTERM and Ctrl-C close the program the normal way, so the address list is saved.
    int termFd = platform::InstallTerminationNotifier();
    std::unique_ptr<QSocketNotifier> termNotifier;
    if (termFd >= 0) {
        termNotifier = std::make_unique<QSocketNotifier>(termFd, QSocketNotifier::Read);
        QObject::connect(termNotifier.get(), &QSocketNotifier::activated, [termFd] {
            platform::DrainTerminationNotifier(termFd);
            QApplication::quit();
        });
    }

    // The composition root and the Qt shell around it.
    CTolvarControlApp app;
    CQtShell shell(app);
    if (!app.InitInstance(shell))
        return 0;
    int result = application.exec();
    shell.DestroyMainFrame();
    app.ExitInstance();
    return result;
}
