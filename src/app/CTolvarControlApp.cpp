#include "app/CTolvarControlApp.h"

#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/ProcessList.h"

CTolvarControlApp& TheApp() {
    static CTolvarControlApp app;
    return app;
}

CTolvarControlApp::CTolvarControlApp() = default;

CTolvarControlApp::~CTolvarControlApp() = default;

std::string CTolvarControlApp::OwnImageName() {
    std::string exe = platform::GetExecutablePath();
    return exe.empty() ? std::string(kOwnImageName) : platform::ImageNameOf(exe);
}

std::string CTolvarControlApp::HookLibraryPath() {
    // With raised rights (the installed program's capabilities) a library from a folder that the
    // user chose would run with those rights: then only the program's own folder counts.
    if (platform::RunsWithRaisedRights())
        return platform::GetExecutableDirectory() + kHookLibrary;
    return GetAppDirectory() + kHookLibrary;
}

bool CTolvarControlApp::InitInstance(IAppShell& shell) {
    // One instance per machine: this process counts itself, so a second one makes two. A client
    // of the running instance (--status) or a copy that only prints and ends is no instance: one
    // that happened to run at this moment must not end the program.
    const std::vector<std::string> clientOptions{"--status", "--version", "--help"};
    if (platform::CountProcessesByImageName(OwnImageName(), clientOptions) > 1)
        return false;

    m_pShell.store(&shell);
    if (!shell.CreateMainFrame() || !shell.ProcessShellCommand())
        return false;
    shell.HideMainFrame();

    m_nWriteLogFile.store(
        ConfigTextToInt(ReadConfigValue(kSectionControlCenterState, "WriteLogFile")));
    EnsureConfigFile();

    m_pEngine = std::make_unique<CEngine>();
    m_pAdapterInventory.store(&m_pEngine->m_AdapterInventory);

    shell.StartControlCenter();

    // The hook library is optional; it is looked for beside the program only.
    if (m_HookDll.Load(HookLibraryPath())) {
        m_pfnSetHook = m_HookDll.Symbol("SetHook");
        m_pfnContinue = m_HookDll.Symbol("Continue");
        m_pfnAbort = m_HookDll.Symbol("Abort");
    }
    return true;
}

int CTolvarControlApp::ExitInstance() {
    if (m_nWriteLogFile.load() != 0)
        platform::SleepMs(50);
    m_pfnSetHook = m_pfnContinue = m_pfnAbort = nullptr;
    m_HookDll.Free();
    m_pAdapterInventory.store(nullptr);
    m_pEngine.reset();
    m_pShell.store(nullptr);
    return 0;
}

void CTolvarControlApp::SetMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_StringsLock);
    m_strMessage = text;
}

std::string CTolvarControlApp::GetMessage() const {
    std::lock_guard<std::mutex> lock(m_StringsLock);
    return m_strMessage;
}
