// The card list shows the adapter inventory of its creation in its box and in the view's card
// box with the saved card selected; "Select" makes the chosen card the engine's, opens it, stops
// the capture thread, opens it again and saves the nine NETCARD keys, in that order, without
// holding the UI thread, and cannot be closed half-way; a refused save is said in the dialog. The
// card details dialog shows its text. No card is opened: the view is a fake that records the
// capture starts, and the adapter layer is the fake one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "TestSupport.h"
#include "card_list_fakes.h"
#include "common/IniFile.h"
#include "dialog_wait.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "ui/qt/CNetCardListDlg.h"
#include "ui/qt/CNetCardParaDlg.h"

namespace {

using uitest::WaitFor;

using cardlist::CCaptureStart;

// The base fixture supplies the engine, the fake view and the fake adapters, but m_pDlg stays null
// until a test calls Create(). The dialog takes its cards when it is made, so AddCards() and saved
// configuration keys have to come before Create().
class CardList : public cardlist::CardListBase<CNetCardListDlg> {
protected:
    // Looks the box up again on each call, so it follows m_pDlg when a test calls Create() more
    // than once. It must not be called before the first Create().
    QComboBox* Box() { return m_pDlg->findChild<QComboBox*>("cmb1018"); }
    QPushButton* Button(const char* name) { return m_pDlg->findChild<QPushButton*>(name); }
};

TEST_F(CardList, TitleLabelBoxAndButtons) {
    Create();
    EXPECT_EQ(m_pDlg->windowTitle(), QStringLiteral("Select the network card"));
    EXPECT_EQ(m_pDlg->findChild<QLabel*>("lblPrompt")->text(),
              QStringLiteral("Please select the network card connecting with the relay tester:"));
    // An assertion that ends the test, because the lines below dereference the box.
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(Box()->property("controlId").toInt(), 1018);
    EXPECT_TRUE(Box()->isEditable());
    EXPECT_EQ(Button("btn1")->text(), QStringLiteral("Select"));
    EXPECT_TRUE(Button("btn1")->isDefault());
    EXPECT_EQ(Button("btn2")->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_FALSE(m_pDlg->isModal());
}

TEST_F(CardList, CreationFillsBothBoxesAndSelectsTheSavedCard) {
    AddCards(3);
    // Position 2 and this MAC both describe the third card that AddCards(3) makes, eth2 with
    // 52:54:00:00:00:12, so the saved record agrees with the inventory.
    WriteConfigValue(kSectionNetCard, "NetCardSelect", "2");
    WriteConfigValue(kSectionNetCard, "NetCardMac", "52:54:00:00:00:12");
    Create();
    const std::vector<std::string> items = {"0.eth0 Ethernet adapter (e1000e)",
                                            "1.eth1 Ethernet adapter (r8169)",
                                            "2.eth2 Ethernet adapter (igb)"};
    EXPECT_EQ(m_View.CardItems(), items);
    ASSERT_EQ(Box()->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Box()->itemText(i).toStdString(), items[i]);
    EXPECT_EQ(Box()->currentIndex(), 2);
    EXPECT_EQ(Box()->currentText().toStdString(), items[2]);
    // Calling back() on an empty vector is undefined, so the test has to stop here if the view was
    // never given a selection.
    ASSERT_FALSE(m_View.Selections().empty());
    EXPECT_EQ(m_View.Selections().back(), 2);
    EXPECT_EQ(m_Engine.m_nSelectedAdapter.load(), 2);
    EXPECT_TRUE(m_View.Starts().empty());  // creating opens nothing
}

// No NETCARD key is written beforehand, so the "0" read back was put there by creating the dialog,
// without a click on "Select".
TEST_F(CardList, WithoutASavedCardTheStartUpChoiceSavesTheFirst) {
    AddCards(2);
    Create();
    EXPECT_EQ(Key("NetCardSelect"), "0");
    EXPECT_EQ(Box()->currentIndex(), 0);
    EXPECT_EQ(m_View.Selections().back(), 0);
}

TEST_F(CardList, SelectOpensStopsOpensAgainAndSavesTheNineKeys) {
    AddCards(3);
    Create();
    // Collects each SelectFinished signal: the size tells that the selection has ended and how
    // often it was reported, the element whether the keys were saved.
    std::vector<bool> finished;
    QObject::connect(m_pDlg.get(), &CNetCardListDlg::SelectFinished,
                     [&](bool saved) { finished.push_back(saved); });
    m_pDlg->show();
    // Set here so that the IsCardSearch() check at the end shows that a saved selection clears the
    // flag.
    m_Engine.SetCardSearch(true);  // the start-up's search for the configured card
    Box()->setCurrentIndex(1);
    Button("btn1")->click();
    ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished.at(0));

    const auto starts = m_View.Starts();
    ASSERT_EQ(starts.size(), 2u);
    // Both starts must already see the new card: position 1 is eth1, so the engine's choice
    // changes before the first start and not just when the keys are saved.
    for (const CCaptureStart& s : starts) {
        EXPECT_EQ(s.nSelected, 1);
        EXPECT_EQ(s.strCard, "eth1");
    }
    // The capture thread was stopped between the two starts, and its stop time noted.
    EXPECT_EQ(starts[0].strStopTime, "");
    // rfind with position 0 can match only at the beginning, so this tests the prefix and leaves
    // the measured time after it open.
    EXPECT_EQ(starts[1].strStopTime.rfind("结束线程用时", 0), 0u) << starts[1].strStopTime;
    EXPECT_FALSE(m_View.AnyStartOnUiThread());

    const std::pair<const char*, const char*> keys[] = {
        {"NetCardSelect", "1"},
        {"NetCardName", "eth1 Ethernet adapter (r8169)"},
        {"NetCardID", "eth1"},
        {"NetCardIP", "10.0.0.5"},
        {"NetCardMask", "255.255.255.0"},
        {"NetCardGate", "10.0.0.1"},
        {"NetCardMac", "52:54:00:00:00:11"},
        {"NetCardState1", "0"},  // a record read from the configuration service
        {"NetCardState2", "1"},
    };
    for (const auto& [key, value] : keys)
        EXPECT_EQ(Key(key), value) << key;
    EXPECT_EQ(m_View.Selections().back(), 1);
    EXPECT_FALSE(m_Engine.IsCardSearch());
    EXPECT_EQ(m_Engine.m_nSelectedAdapter.load(), 1);
    EXPECT_FALSE(m_pDlg->isVisible());
}

TEST_F(CardList, SelectLeavesTheUiThreadFreeWhileItWaits) {
    AddCards(2);
    Create();
    // Replaces the short 30 and 10 set by Create(), so that the selection is still running while
    // the checks after the click look at it. It has to be set before the click.
    m_pDlg->SetTiming({400, 50});
    m_pDlg->show();
    Box()->setCurrentIndex(1);
    Button("btn1")->click();
    // The click is over long before the second start is due.
    EXPECT_TRUE(m_pDlg->IsSelecting());
    // Zero or one, since the first start may or may not have been recorded by the time the click
    // returns. Two would mean that the click had waited for the whole sequence.
    EXPECT_LE(m_View.Starts().size(), 1u);
    EXPECT_FALSE(Button("btn1")->isEnabled());
    EXPECT_FALSE(m_pDlg->findChild<QLabel*>("lblProgress")->text().isEmpty());
    Button("btn1")->click();  // ignored while selecting
    ASSERT_TRUE(WaitFor([&] { return !m_pDlg->IsSelecting(); }));
    // Exactly two starts belong to one selection, so a second click that had been taken would show
    // up here as more.
    EXPECT_EQ(m_View.Starts().size(), 2u);
    EXPECT_TRUE(Button("btn1")->isEnabled());
}

// The capture has moved to the new card at the first step: closing the list half-way would leave
// the choice made but unsaved, so every way of closing waits for the selection to end.
TEST_F(CardList, CancelEscapeAndCloseWaitForTheSelectionToEnd) {
    // The action receives the dialog as an argument because each round of the loop makes a new
    // one; a pointer captured in the table would be stale.
    struct Case {
        const char* name;
        std::function<void(CNetCardListDlg*)> close;
    };
    const Case cases[] = {
        {"cancel_button", [](CNetCardListDlg* d) { d->findChild<QPushButton*>("btn2")->click(); }},
        {"escape_key",
         [](CNetCardListDlg* d) {
             // The event is sent straight to the dialog, so the case does not depend on keyboard
             // focus. sendEvent returns after delivery, which is why an event on the stack is
             // enough.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(d, &escape);
         }},
        {"close_button", [](CNetCardListDlg* d) { d->close(); }},
    };
    // Added once, outside the loop: the fake adapters keep their cards across Create(), and adding
    // them each round would lengthen the list.
    AddCards(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        m_pDlg->SetTiming({300, 20});
        std::vector<bool> finished;
        QObject::connect(m_pDlg.get(), &CNetCardListDlg::SelectFinished,
                         [&](bool saved) { finished.push_back(saved); });
        // The configuration outlives the dialog, so the "1" saved by the previous case would
        // satisfy the check below even if this selection saved nothing. Emptying the key makes
        // each case prove its own save.
        WriteConfigValue(kSectionNetCard, "NetCardState2", "");
        m_pDlg->show();
        Box()->setCurrentIndex(1);
        Button("btn1")->click();
        ASSERT_TRUE(m_pDlg->IsSelecting());
        EXPECT_FALSE(Button("btn2")->isEnabled());
        c.close(m_pDlg.get());
        // Gives a close that was only queued the chance to take effect before the dialog is
        // checked.
        QApplication::processEvents();
        EXPECT_TRUE(m_pDlg->isVisible()) << "closed while the selection runs";
        ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
        EXPECT_TRUE(finished.at(0));
        EXPECT_EQ(Key("NetCardState2"), "1");
        EXPECT_FALSE(m_pDlg->isVisible());
        // Once it has ended, Cancel closes the list again.
        m_pDlg->show();
        EXPECT_TRUE(Button("btn2")->isEnabled());
        Button("btn2")->click();
        EXPECT_FALSE(m_pDlg->isVisible());
    }
}

// The cases share one box and build on each other. The first leaves the current index at 2, and
// setEditText changes only the text, so the later results of -1 and 0 show that the text in the
// edit field decides and not the index.
TEST_F(CardList, WhatTheBoxHoldsDecidesTheSelection) {
    struct Case {
        const char* name;
        std::function<void(QComboBox*)> act;
        int expected;
    };
    AddCards(3);
    Create();
    const Case cases[] = {
        {"current_item", [](QComboBox* b) { b->setCurrentIndex(2); }, 2},
        {"typed_text_matching_no_item", [](QComboBox* b) { b->setEditText("9.nothing"); }, -1},
        {"typed_text_of_an_item",
         [](QComboBox* b) { b->setEditText("0.eth0 Ethernet adapter (e1000e)"); }, 0},
        {"empty_edit_field", [](QComboBox* b) { b->setEditText(""); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act(Box());
        EXPECT_EQ(m_pDlg->SelectedPosition(), c.expected);
    }
}

TEST_F(CardList, SelectWithTypedTextMatchingNoItemDoesNothing) {
    AddCards(2);
    Create();
    m_pDlg->show();
    // Creation has already saved the first card here, so the key is compared with its earlier
    // value and not with an empty one.
    const std::string savedBefore = Key("NetCardSelect");
    // A valid item is chosen first, so that the box still has a current index of 1 when the text
    // is overwritten. A selection that went by the index would open eth1 and fail the checks
    // below.
    Box()->setCurrentIndex(1);
    Box()->setEditText("7.typed");
    Button("btn1")->click();
    QApplication::processEvents();
    EXPECT_FALSE(m_pDlg->IsSelecting());
    EXPECT_TRUE(m_View.Starts().empty());
    EXPECT_EQ(Key("NetCardSelect"), savedBefore);
    EXPECT_TRUE(m_pDlg->isVisible());
}

TEST_F(CardList, AnEmptyInventoryLeavesBothBoxesEmptyAndSelectDoesNothing) {
    m_pAdapters->SetUnreachable(true);  // nothing read: the inventory stays empty
    Create();
    EXPECT_EQ(Box()->count(), 0);
    EXPECT_TRUE(m_View.CardItems().empty());
    m_pDlg->show();
    Button("btn1")->click();
    QApplication::processEvents();
    EXPECT_FALSE(m_pDlg->IsSelecting());
    EXPECT_TRUE(m_View.Starts().empty());
    EXPECT_TRUE(m_pDlg->isVisible());
}

TEST_F(CardList, ShowingAgainDoesNotReadTheAdaptersAgain) {
    AddCards(2);
    Create();
    // AddCards() continues where the last call ended, so this adds eth2. The fake then holds three
    // cards, and a count of 2 below shows that the list of the creation is still in use.
    AddCards(1);
    m_pDlg->show();
    m_pDlg->hide();
    m_pDlg->show();
    EXPECT_EQ(Box()->count(), 2);
    EXPECT_EQ(m_View.CardItems().size(), 2u);
}

TEST_F(CardList, ARefusedConfigurationWriteKeepsTheDialogOpen) {
    AddCards(2);
    Create();
    m_pDlg->show();
    const std::filesystem::path config = GetConfigFilePath();
    // Once the card is opened again, the file can no longer be written.
    std::atomic<int> calls{0};
    // The hook runs inside the engine's card open, at the second start, which comes just before
    // the keys are saved. Blocking the file earlier could disturb steps that this test needs to
    // succeed.
    m_View.OnStart([&] {
        if (++calls == 2) {
            // The file has to go first, because a directory cannot be created under a name that is
            // taken. A directory at that path then makes opening it for writing fail.
            std::filesystem::remove(config);
            std::filesystem::create_directory(config);
        }
    });
    std::vector<bool> finished;
    QObject::connect(m_pDlg.get(), &CNetCardListDlg::SelectFinished,
                     [&](bool saved) { finished.push_back(saved); });
    m_Engine.SetCardSearch(true);
    Box()->setCurrentIndex(1);
    Button("btn1")->click();
    ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished.at(0));
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_TRUE(m_Engine.IsCardSearch());  // the handler stopped before
    // The operator is told in the dialog, with the file that refused.
    const QString progress = m_pDlg->findChild<QLabel*>("lblProgress")->text();
    EXPECT_TRUE(progress.contains("could not be saved")) << progress.toStdString();
    EXPECT_TRUE(progress.contains(QString::fromStdString(config.string())))
        << progress.toStdString();
    EXPECT_TRUE(Button("btn1")->isEnabled());
    // Removes the directory that took the file's place; filesystem::remove also deletes an empty
    // directory.
    std::filesystem::remove(config);
}

TEST_F(CardList, GoingAwayDuringSelectSkipsTheRestOfIt) {
    AddCards(2);
    Create();
    // A minute per wait makes sure that the dialog is destroyed in the middle of the selection,
    // and that sitting out a wait would break the time limit below.
    m_pDlg->SetTiming({60000, 60000});
    Box()->setCurrentIndex(1);
    Button("btn1")->click();
    // Waiting for the first start places the destruction between the two starts, where the
    // selection still has the second start and the saving ahead of it.
    ASSERT_TRUE(WaitFor([&] { return m_View.Starts().size() == 1; }));
    QElapsedTimer timer;
    timer.start();
    m_pDlg.reset();
    EXPECT_LT(timer.elapsed(), 10000);  // not the minute of the waits
    // Lets events still queued from the selection run after the dialog is gone, so that a late
    // step would be seen in the two checks below.
    QApplication::processEvents();
    EXPECT_EQ(m_View.Starts().size(), 1u);
    // This key tells whether the selection saved: NetCardSelect would not do, since creating the
    // dialog already writes it.
    EXPECT_EQ(Key("NetCardState2"), "");
}

TEST(CardItemText, IsThePositionADotAndTheDescription) {
    NetCardInfo card;
    CopyCardText(card.description, "eth0 Ethernet adapter (e1000e)");
    EXPECT_EQ(CNetCardListDlg::CardItemText(3, card), "3.eth0 Ethernet adapter (e1000e)");
    // An empty description still gives the position and the dot, so the item text is never empty.
    EXPECT_EQ(CNetCardListDlg::CardItemText(0, NetCardInfo{}), "0.");
}

TEST(CardDetails, ShowsItsTextInTheEditBoxAndClosesOnConfirm) {
    CNetCardParaDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("网卡设备详细信息"));
    auto* edit = dlg.findChild<QPlainTextEdit*>("edt1043");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->property("controlId").toInt(), 1043);
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    auto* ok = dlg.findChild<QPushButton*>("btn1");
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    dlg.SetText(
        QStringLiteral("网卡1(启用)：\r\nIP地址获取方式：自动分配\r\n\t设备描述：eth0\r\n"));
    EXPECT_EQ(dlg.EditText(), QString());  // reaches the box when the dialog opens
    // exec() blocks until the dialog closes, so the checks are queued beforehand and run in its
    // event loop. The click at their end is what lets exec() return; the check before it is an
    // EXPECT, so a mismatch cannot skip the click.
    QTimer::singleShot(0, [&] {
        // The text goes in with "\r\n" line ends and is read back with "\n" alone, while the tabs
        // are kept.
        EXPECT_EQ(dlg.EditText(),
                  QStringLiteral("网卡1(启用)：\nIP地址获取方式：自动分配\n\t设备描述：eth0\n"));
        ok->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
}

TEST(CardDetails, ShowReportRunsModallyUnderItsTitle) {
    QString title;
    QString text;
    QTimer::singleShot(0, [&] {
        // ShowReport makes its dialog itself and hands out no pointer, so the visible one is
        // searched for among the top-level windows. Title and text are copied out because they are
        // compared after the call has returned, and accept() ends the modal call.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CNetCardParaDlg*>(w); dlg && dlg->isVisible()) {
                title = dlg->windowTitle();
                text = dlg->EditText();
                dlg->accept();
            }
    });
    CNetCardParaDlg::ShowReport(nullptr, QStringLiteral("Tolvar Center"),
                                QStringLiteral("\r\n网卡1:\r\nDescription:eth0\r\n"));
    EXPECT_EQ(title, QStringLiteral("Tolvar Center"));
    EXPECT_EQ(text, QStringLiteral("\n网卡1:\nDescription:eth0\n"));
}

// Renders both dialogs; with TOLVAR_SCREENSHOT_DIR set the pictures are kept (docs/screenshots
// is made this way under Xvfb).
TEST_F(CardList, RendersTheCardListAndTheDetails) {
    AddCards(3);
    Create();
    m_pDlg->show();
    QApplication::processEvents();
    // grab() paints the widget into a pixmap, so the rendering is checked in every run, even when
    // no picture is to be saved.
    const QImage list = m_pDlg->grab().toImage();
    ASSERT_FALSE(list.isNull());
    CNetCardParaDlg details;
    details.SetText(QStringLiteral(
        "网卡1(启用)：\r\nIP地址获取方式：用户绑定\r\n\t设备描述：eth0 Ethernet adapter "
        "(e1000e)\r\n\t设备名称：eth0\r\n\t设备IP地址：192.168.1.10\r\n\t设备Mac地址："
        "52-54-00-00-00-10\r\n\t子网掩码：255.255.255.0\r\n\t网关：192.168.1.1\r\n\t"
        "DNS服务器地址 1：\r\n\tDNS服务器地址 2：\r\n\t对应WinPcap设备序号：无\r\n"));
    details.show();
    QApplication::processEvents();
    const QImage detailsImage = details.grab().toImage();
    ASSERT_FALSE(detailsImage.isNull());
    const QString dir = qEnvironmentVariable("TOLVAR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    ASSERT_TRUE(list.save(dir + "/card-list.png"));
    ASSERT_TRUE(detailsImage.save(dir + "/card-details.png"));
    details.hide();
    Box()->setCurrentIndex(1);
    // Long waits hold the dialog in its selecting state until the picture is taken. The wait at
    // the end gets a limit of its own, 10000, to outlast them.
    m_pDlg->SetTiming({3000, 500});
    Button("btn1")->click();
    QApplication::processEvents();
    ASSERT_TRUE(m_pDlg->grab().save(dir + "/card-list-selecting.png"));
    ASSERT_TRUE(WaitFor([&] { return !m_pDlg->IsSelecting(); }, 10000));
}

}  // namespace
