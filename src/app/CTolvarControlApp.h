#pragma once
// The process-wide state that the engine, the operation view and the dialogs share, and the
// start-up and shutdown of the program. Widgets stay out: the shell is reached through IAppShell.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/RunState.h"
#include "platform/DynamicLibrary.h"

class CEngine;
class CAdapterInventory;

// What the start-up needs of the window shell.
class IAppShell {
public:
    virtual ~IAppShell() = default;
    // Creates the main frame; false ends the start-up.
    virtual bool CreateMainFrame() = 0;
    // Creates the document, the child frame and the views (the operation view among them).
    virtual bool ProcessShellCommand() = 0;
    virtual void HideMainFrame() = 0;
    // The operation view's start-up step: its dialogs, the hook, the engine start.
    virtual void StartControlCenter() = 0;
    // Queues a close of the main window onto the UI thread (safe from any thread).
    virtual void PostCloseRequest() = 0;
};

class CTolvarControlApp : public CRunState {
public:
    static constexpr char kOwnImageName[] = "tolvar-center";
    static constexpr char kHookLibrary[] = "libZMService.so";

    CTolvarControlApp();
    ~CTolvarControlApp();
    CTolvarControlApp(const CTolvarControlApp&) = delete;
    CTolvarControlApp& operator=(const CTolvarControlApp&) = delete;

    // The start-up sequence; false ends the process quietly (a second instance, a shell failure).
    bool InitInstance(IAppShell& shell);
    // The shutdown: the 50 ms pause when logging is on, the hook library, the engine.
    int ExitInstance();

    // The image name the single-instance test counts: the running executable's own file name.
    static std::string OwnImageName();
    // Where the optional hook library is looked for: in the application folder, or only in the
    // executable's own folder when the run has raised rights (--home and TOLVAR_HOME then do not
    // move it).
    static std::string HookLibraryPath();

    IAppShell* Shell() const { return m_pShell.load(); }

    // Pending operator message: written, then announced by posting WM_USER+205 to the view.
    void SetMessage(const std::string& text);
    std::string GetMessage() const;

    std::unique_ptr<CEngine> m_pEngine;
    std::atomic<CAdapterInventory*> m_pAdapterInventory{nullptr};

    platform::CDynamicLibrary m_HookDll;
    void* m_pfnSetHook = nullptr;
    void* m_pfnContinue = nullptr;
    void* m_pfnAbort = nullptr;

private:
    mutable std::mutex m_StringsLock;
    std::string m_strMessage;
    std::atomic<IAppShell*> m_pShell{nullptr};
};

// The one application object of the process.
CTolvarControlApp& TheApp();
