#pragma once
// The composition root: builds the run state, the operator notice, the tester controller, the
// test-program link and the engine, hands each the others it uses, and runs the start-up and the
// shutdown of the program. There is one per process, made by main (tests make their own); nothing
// below reaches it. Widgets stay out: the shell is reached through IAppShell, the operation view
// through IViewBridge.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/CPendingNotice.h"
#include "common/RunState.h"
#include "platform/DynamicLibrary.h"
#include "platform/ProgramNames.h"
#include "tester/CTesterController.h"
#include "tester/CZentrimaxLink.h"
#include "wire/LinkArea.h"

class CEngine;
class CLocalMessageServer;
class IViewBridge;

// What the start-up needs of the window shell.
class IAppShell {
public:
    virtual ~IAppShell() = default;
    // Creates the main frame; false ends the start-up.
    virtual bool CreateMainFrame() = 0;
    // Creates the document, the child frame and the views (the operation view among them).
    virtual bool ProcessShellCommand() = 0;
    virtual void HideMainFrame() = 0;
    // The operation view's start-up step: its dialogs, the hook, then StartControlCenter.
    virtual void StartControlCenter() = 0;
    // Queues a close of the main window onto the UI thread (safe from any thread).
    virtual void PostCloseRequest() = 0;
};

class CTolvarControlApp : private ILinkHost {
public:
    // Each platform's own spelling (platform/ProgramNames.h).
    static constexpr const char* kOwnImageName = platform::kProgramImageName;
    static constexpr const char* kHookLibrary = platform::kHookLibraryFileName;

    // linkName: the shared memory of the test-program link; testerPort: the testers' command
    // port. Tests give their own.
    explicit CTolvarControlApp(std::string linkName = linkarea::kSharedMemoryName,
                               std::uint16_t testerPort = 6802);
    ~CTolvarControlApp() override;
    CTolvarControlApp(const CTolvarControlApp&) = delete;
    CTolvarControlApp& operator=(const CTolvarControlApp&) = delete;

    // The start-up sequence; false ends the process quietly (a second instance, a shell failure).
    bool InitInstance(IAppShell& shell);
    // The shutdown: the 50 ms pause when logging is on, the hook library, the engine.
    int ExitInstance();

    // Builds the engine and wires it to the link, the tester controller, the run state and the
    // notice (InitInstance's step once the configuration file exists). Once.
    void BuildEngine();
    // The core's start: the link area (unless a view opened it), the engine's start and the
    // local message socket. The operation view calls it from its own start-up step; without a
    // user interface the caller does.
    void StartControlCenter();

    // The operation view registers once it exists and leaves before it goes: the link area is
    // opened then (a failure is told to the operator on the view), and the engine, the link
    // thread and the local socket reach the view only between the two. DetachView stops the
    // engine's threads, the link thread and the local socket first.
    void AttachView(IViewBridge& view);
    void DetachView(IViewBridge& view);

    // The local message socket in folder; false (and a line on standard error) when it cannot
    // listen there. Its requests go to the view; its status report reads the engine and the link.
    bool StartLocalMessageServer(const std::string& folder);
    void StopLocalMessageServer();
    CLocalMessageServer* LocalMessageServer() const { return m_pLocalServer.get(); }

    // The image name the single-instance test counts: the running executable's own file name.
    static std::string OwnImageName();
    // Where the optional hook library is looked for: in the application folder, or only in the
    // executable's own folder when the run has raised rights (--home and TOLVAR_HOME then do not
    // move it).
    static std::string HookLibraryPath();

    IAppShell* Shell() const { return m_pShell.load(); }
    CRunState& RunState() { return m_RunState; }
    IOperatorNotice& Notice() { return m_Notice; }
    // The text the message dialog shows on view message 205.
    std::string PendingMessage() const { return m_Notice.PendingText(); }
    // Valid after BuildEngine until ExitInstance.
    CEngine& Engine() const { return *m_pEngine; }
    bool HasEngine() const { return m_pEngine != nullptr; }
    CTesterController& Control() { return m_Control; }
    CZentrimaxLink& Link() { return m_Link; }

    platform::CDynamicLibrary m_HookDll;
    void* m_pfnSetHook = nullptr;
    void* m_pfnContinue = nullptr;
    void* m_pfnAbort = nullptr;

private:
    // ---- ILinkHost (link thread) ----
    bool HasOperationView() override { return m_bLinkReady.load() != 0; }
    void PostViewMessage(unsigned msg) override;
    bool DeviceListRefreshWanted() override;
    int CheckBoundTesterSubnet() override;
    int ComSub() override { return m_RunState.m_nComSub.load(); }

    void OpenLinkArea();
    // Ends every thread that reaches the view or the engine: the local socket, the engine's
    // threads (the link thread with them) and the link thread itself.
    void StopThreads();

    CRunState m_RunState;
    std::atomic<IViewBridge*> m_pView{nullptr};
    CPendingNotice m_Notice;
    CTesterController m_Control;
    CZentrimaxLink m_Link;
    // Set once the link area was opened; the link thread idles until then.
    std::atomic<int> m_bLinkReady{0};
    // Declared after what it uses, so it goes first.
    std::unique_ptr<CEngine> m_pEngine;
    std::unique_ptr<CLocalMessageServer> m_pLocalServer;
    std::atomic<IAppShell*> m_pShell{nullptr};
};
