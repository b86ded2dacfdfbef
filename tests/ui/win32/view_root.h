#pragma once
// The core that a Win32 view test works on: a private application folder with its configuration
// file, the composition root with its engine built (never started: no card is opened, no frame
// sent) on a link area of its own, and the fake adapter layer. And the UI thread's wait.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "app/CTolvarControlApp.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "platform/AppDirectory.h"
#include "ui/win32/CDialogWindow.h"

namespace uitest {

// Runs the UI thread's messages until pred holds or the deadline passes. pred may wait on another
// thread rather than a message, so it is looked at every few milliseconds too.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        CDialogWindow::PumpUntil(pred, 5);
    }
    return true;
}

class CViewRoot {
public:
    CViewRoot() : m_Home(m_Dir.Str()) {
        EnsureConfigFile();
        static std::atomic<int> counter{0};
        m_strLinkName = "/tolvar-win32-ui-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(++counter);
        m_pRoot = std::make_unique<CTolvarControlApp>(m_strLinkName);
        m_pRoot->BuildEngine();
        m_pRoot->Engine().m_AdapterInventory.SetAdapterConfig(m_pAdapters);
    }
    CTolvarControlApp& Root() { return *m_pRoot; }
    const testsupport::TempDir& Dir() const { return m_Dir; }
    // The link area's name, as sibling-sim's --shm takes it.
    const std::string& LinkName() const { return m_strLinkName; }

private:
    testsupport::TempDir m_Dir;
    testsupport::ScopedAppHome m_Home;
    std::string m_strLinkName;
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    std::unique_ptr<CTolvarControlApp> m_pRoot;
};

// The Windows sibling-sim of the build (tools/Zentrimax.exe beside tests/).
inline std::string SiblingSimPath() {
    return platform::GetExecutableDirectory() + "..\\tools\\Zentrimax.exe";
}

}  // namespace uitest
