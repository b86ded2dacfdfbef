// Property: the composition root hands the engine the run state, the notice, the link and the
// tester controller it owns; a text told to the operator is stored before its show request
// reaches the view (so the view reads that text), and waits without a view; the view is reached
// only between its registration and its leave, which ends the link thread first.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/CTolvarControlApp.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/SharedMemory.h"

namespace {

// The view: each 205 records the pending text as the view would show it then.
class CReadingView : public IViewBridge {
public:
    explicit CReadingView(CTolvarControlApp& root) : m_Root(root) {}
    void PostViewMessage(unsigned msg, std::intptr_t, std::intptr_t) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (msg == WM_SHOW_PENDING_MESSAGE)
            m_Shown.push_back(m_Root.PendingMessage());
    }
    void SetCardItems(const std::vector<std::string>&) override {}
    std::vector<std::string> Shown() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Shown;
    }

private:
    CTolvarControlApp& m_Root;
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Shown;
};

class ControlRoot : public testing::Test {
protected:
    void SetUp() override { EnsureConfigFile(); }
    void TearDown() override { platform::CSharedMemory::Unlink(m_strLinkName); }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::string m_strLinkName = testsupport::UniqueName("/tolvar-root-test");
};

TEST_F(ControlRoot, TheEngineWorksOnTheRootsParts) {
    CTolvarControlApp root(m_strLinkName);
    EXPECT_FALSE(root.HasEngine());
    root.BuildEngine();
    ASSERT_TRUE(root.HasEngine());
    CEngine& engine = root.Engine();
    EXPECT_EQ(&engine.RunState(), &root.RunState());
    EXPECT_EQ(engine.TestProgramLink(), &root.Link());
    EXPECT_EQ(engine.TesterAccess(), &root.Control());
    // The controller's configuration reading lands in the same run state.
    root.RunState().m_nComSub.store(5);
    EXPECT_EQ(root.Control().ReadQvaConfig(), 0);  // no cfg/QVA.CFG: the link works actively
    EXPECT_EQ(engine.RunState().m_nComSub.load(), 0);
    // The engine's notice is the root's.
    engine.TellOperator("from the engine");
    EXPECT_EQ(root.PendingMessage(), "from the engine");
}

TEST_F(ControlRoot, ATextWaitsWithoutAViewAndIsShownOnTheViewOnceAttached) {
    CTolvarControlApp root(m_strLinkName);
    root.BuildEngine();
    root.Notice().Tell("before the view");
    EXPECT_EQ(root.PendingMessage(), "before the view");
    CReadingView view(root);
    root.AttachView(view);
    EXPECT_EQ(root.Engine().ViewBridge(), &view);
    EXPECT_TRUE(root.Link().IsLinkAreaOpen());
    root.Notice().Tell("first");
    root.Notice().Tell("second");
    EXPECT_EQ(view.Shown(), (std::vector<std::string>{"first", "second"}));
    root.DetachView(view);
    EXPECT_EQ(root.Engine().ViewBridge(), nullptr);
    root.Notice().Tell("after");
    EXPECT_EQ(view.Shown().size(), 2u);
}

TEST_F(ControlRoot, ALinkAreaThatCannotOpenIsToldOnTheView) {
    // A name both systems refuse: a slash (POSIX) and a backslash (Win32) inside it.
    CTolvarControlApp root("/tolvar\\bad/name");
    root.BuildEngine();
    CReadingView view(root);
    root.AttachView(view);
    EXPECT_EQ(view.Shown(), std::vector<std::string>{CZentrimaxLink::kLinkFailedMessage});
    root.DetachView(view);
}

TEST_F(ControlRoot, TheViewsLeaveEndsTheLinkThreadFirst) {
    CTolvarControlApp root(m_strLinkName);
    root.BuildEngine();
    CReadingView view(root);
    root.AttachView(view);
    ASSERT_TRUE(root.Link().StartLinkThread());
    EXPECT_TRUE(root.Link().IsLinkThreadRunning());
    root.DetachView(view);
    EXPECT_FALSE(root.Link().IsLinkThreadRunning());
}

}  // namespace
