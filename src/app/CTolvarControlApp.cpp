#include "app/CTolvarControlApp.h"

#include <cstdio>

#include "app/InstanceCheck.h"
#include "app/LocalMessageSocket.h"
#include "app/StatusReport.h"
#include "capture/pcap/CPcapCaptureSource.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/ProcessList.h"

CTolvarControlApp::CTolvarControlApp(std::string linkName, std::uint16_t testerPort)
    : m_Notice([this] { PostViewMessage(WM_SHOW_PENDING_MESSAGE); }),
      m_Control(m_RunState, testerPort),
      m_Link(*this, m_Notice, std::move(linkName)) {}

CTolvarControlApp::~CTolvarControlApp() {
    StopThreads();
    m_pEngine.reset();
}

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
    const std::string image = OwnImageName();
    if (AnotherInstanceRuns(
            [&] { return platform::CountProcessesByImageName(image, clientOptions); },
            [](int ms) { platform::SleepMs(static_cast<std::uint64_t>(ms)); }))
        return false;

    // The engine reads the configuration: it is built before the views, which use it.
    m_RunState.m_nWriteLogFile.store(
        ConfigTextToInt(ReadConfigValue(kSectionControlCenterState, "WriteLogFile")));
    EnsureConfigFile();
    BuildEngine();

    m_pShell.store(&shell);
    if (!shell.CreateMainFrame() || !shell.ProcessShellCommand())
        return false;
    shell.HideMainFrame();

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
    if (m_RunState.m_nWriteLogFile.load() != 0)
        platform::SleepMs(50);
    m_pfnSetHook = m_pfnContinue = m_pfnAbort = nullptr;
    m_HookDll.Free();
    StopThreads();
    m_pEngine.reset();
    m_pShell.store(nullptr);
    return 0;
}

void CTolvarControlApp::BuildEngine() {
    if (m_pEngine)
        return;
    m_pEngine = std::make_unique<CEngine>(std::make_shared<CPcapCaptureSource>());
    m_pEngine->SetRunState(m_RunState);
    m_pEngine->SetOperatorNotice(&m_Notice);
    m_pEngine->SetTestProgramLink(&m_Link);
    m_pEngine->SetTesterAccess(&m_Control);
    // An exchange that had to take its address from "DeviceIP" binds that tester.
    CEngine* pEngine = m_pEngine.get();
    m_Control.Channel().SetFallbackBinder(
        [pEngine](const std::string& address) { pEngine->BindFallbackAddress(address); });
    if (IViewBridge* pView = m_pView.load())
        m_pEngine->SetViewBridge(pView);
}

void CTolvarControlApp::OpenLinkArea() {
    if (m_bLinkReady.load() != 0)
        return;
    m_Link.OpenLinkArea();
    // Known to the link thread from now on, whether the area opened or not (it then idles).
    m_bLinkReady.store(1);
}

void CTolvarControlApp::StartControlCenter() {
    OpenLinkArea();
    if (m_pEngine)
        m_pEngine->StartEngine();
    StartLocalMessageServer(localmsg::SocketFolder());
}

void CTolvarControlApp::AttachView(IViewBridge& view) {
    m_pView.store(&view);
    if (m_pEngine)
        m_pEngine->SetViewBridge(&view);
    OpenLinkArea();
}

void CTolvarControlApp::DetachView(IViewBridge& view) {
    if (m_pView.load() != &view)
        return;
    StopThreads();
    if (m_pEngine)
        m_pEngine->SetViewBridge(nullptr);
    m_pView.store(nullptr);
}

void CTolvarControlApp::StopThreads() {
    // Nobody from outside may start a reaction while the program goes.
    StopLocalMessageServer();
    // The engine's stop also asks the link thread to end and waits a bounded time; the link's own
    // stop is the join.
    if (m_pEngine)
        m_pEngine->StopThreads(true);
    m_Link.StopLinkThread();
}

bool CTolvarControlApp::StartLocalMessageServer(const std::string& folder) {
    StopLocalMessageServer();
    auto server = std::make_unique<CLocalMessageServer>(
        [this](unsigned msg, std::function<void(std::intptr_t)> done) {
            IViewBridge* pView = m_pView.load();
            return pView && pView->QueueViewMessage(msg, std::move(done));
        },
        [this](bool json) {
            const CStatusSnapshot snapshot = CollectStatus(
                m_pEngine.get(),
                m_Link.IsLinkAreaOpen() ? m_Link.CurrentCopy()[linkarea::kOffWordCenter] : -1);
            return json ? RenderStatusJson(snapshot) : RenderStatusText(snapshot);
        });
    std::string error;
    if (!server->Start(folder, &error)) {
        std::fprintf(stderr, "tolvar-center: no local message socket: %s\n", error.c_str());
        return false;
    }
    m_pLocalServer = std::move(server);
    return true;
}

void CTolvarControlApp::StopLocalMessageServer() {
    if (m_pLocalServer)
        m_pLocalServer->Stop();
    m_pLocalServer.reset();
}

// ---- ILinkHost ----

void CTolvarControlApp::PostViewMessage(unsigned msg) {
    if (IViewBridge* pView = m_pView.load())
        pView->PostViewMessage(msg, 0, 0);
}

bool CTolvarControlApp::DeviceListRefreshWanted() {
    // The 204 reaction then looks at the engine's own refresh request.
    IViewBridge* pView = m_pView.load();
    return pView && pView->DeviceListRefreshWanted();
}

int CTolvarControlApp::CheckBoundTesterSubnet() {
    return m_pEngine ? m_pEngine->CheckBoundTesterSubnet() : 0;
}
