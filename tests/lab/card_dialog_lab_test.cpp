// lab: testers=1
// The card list on the lab PC's real card: created, it lists the card; "Select" opens the
// capture on it, stops the capture thread, opens it again and saves the card in NETCARD (the
// list cannot be closed meanwhile), and the capture that runs afterwards receives the frames on
// the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <atomic>
#include <cstring>
#include <memory>

#include "LabNet.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "ui/qt/CNetCardListDlg.h"

namespace {

constexpr int kDeadlineMs = 15000;

QApplication& App() {
    static int argc = 1;
    static char arg0[] = "lab_card_dialog_lab_test";
    static char* argv[] = {arg0, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The view's side of "Select", and the engine's capture starts on the chosen card recorded.
class CCaptureView : public IViewBridge {
public:
    void PostViewMessage(unsigned, std::intptr_t, std::intptr_t) override {}
    void SetCardItems(const std::vector<std::string>&) override {}
    std::vector<int> m_Results;  // written on the select thread, read after it ended
};

class CCaptureEngine : public CEngine {
public:
    CCaptureView* m_pView = nullptr;

protected:
    int StartSelectedCapture(int index) override {
        const int r = StartCapture(index);
        if (m_pView)
            m_pView->m_Results.push_back(r);
        return r;
    }
};

class CardListLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        App();
        EnsureConfigFile();
        m_Engine.SetViewBridge(&m_View);
        m_Engine.m_pView = &m_View;
    }
    void TearDown() override {
        m_pDlg.reset();
        m_Engine.StopThreads(false);
        m_Engine.SetViewBridge(nullptr);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    CCaptureEngine m_Engine;
    CCaptureView m_View;
    std::unique_ptr<CNetCardListDlg> m_pDlg;
};

TEST_F(CardListLab, SelectRestartsTheCaptureOnTheCardAndSavesIt) {
    m_pDlg = std::make_unique<CNetCardListDlg>(m_Engine, m_View);
    auto* box = m_pDlg->findChild<QComboBox*>("cmb1018");
    int card = -1;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).startsWith(QString::number(i) + ".eth0"))
            card = i;
    ASSERT_GE(card, 0) << "the lab card is not listed";
    box->setCurrentIndex(card);

    std::atomic<int> finished{-1};
    QObject::connect(m_pDlg.get(), &CNetCardListDlg::SelectFinished,
                     [&](bool saved) { finished.store(saved ? 1 : 0); });
    m_pDlg->show();
    m_pDlg->findChild<QPushButton*>("btn1")->click();
    // The capture is moving to the card: the list cannot be closed before the choice is saved.
    EXPECT_FALSE(m_pDlg->findChild<QPushButton*>("btn2")->isEnabled());
    m_pDlg->reject();
    EXPECT_TRUE(m_pDlg->isVisible());
    ASSERT_TRUE(labnet::WaitUntil(
        [&] {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            return finished.load() >= 0;
        },
        kDeadlineMs));
    EXPECT_EQ(finished.load(), 1);
    EXPECT_FALSE(m_pDlg->isVisible());

    // Both starts opened the card; the stop between them was timed.
    EXPECT_EQ(m_View.m_Results, (std::vector<int>{1, 1}));
    EXPECT_EQ(m_Engine.StopTimeText().rfind("结束线程用时", 0), 0u) << m_Engine.StopTimeText();
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_EQ(m_Engine.OpenDeviceName(), "eth0");
    const std::uint64_t before = m_Engine.FramesHandled();
    ASSERT_TRUE(labnet::SendToDiscoveryGroup("t1", 5));
    EXPECT_TRUE(labnet::WaitUntil([&] { return m_Engine.FramesHandled() >= before + 5; }, 3000));

    const labnet::CIfState pc = labnet::IpJsonAddr("pc", "eth0");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardSelect"), std::to_string(card));
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardID"), "eth0");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardIP"), "192.168.1.10");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardMask"), "255.255.255.0");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardGate"), "192.168.1.1");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardMac"), pc.strMac);
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardState1"), "0");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardState2"), "1");
    EXPECT_FALSE(ReadConfigValue(kSectionNetCard, "NetCardName").empty());
}

}  // namespace
