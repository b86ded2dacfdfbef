// tolvar-center: starts hidden as a single instance and runs until the test programs are gone.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string_view>

#include "app/CTolvarControlApp.h"
#include "app/CommandLine.h"
#include "app/LocalMessageSocket.h"
#include "app/qt/CMainFrame.h"
#include "common/CaptureRightText.h"
#include "platform/AppDirectory.h"
#include "platform/Signals.h"

namespace {

// Generous for a busy instance: the report is built on its socket thread, not the UI thread.
constexpr unsigned kStatusTimeoutMs = 5000;

// --status: asks the running instance through its local socket; needs no display.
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
    if (answer.compare(0, kOk.size(), kOk) != 0) {
        std::fprintf(stderr, "%s: the running instance refused: %s", program, answer.c_str());
        return 1;
    }
    std::fputs(answer.c_str() + kOk.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    CommandLineOptions options = ParseCommandLine(args);
    const char* program = "tolvar-center";
    if (!options.strError.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, options.strError.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CommandLineHelp(program).c_str(), stdout);
        return 0;
    }
    if (options.bVersion) {
        std::printf("%s %s\n", program, TOLVAR_VERSION);
        return 0;
    }
    if (options.bStatus)
        return PrintStatus(program, options.bJson);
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
