#pragma once
// The operation view: never shown, it owns the operator's dialogs and reacts to the messages of
// the threads and of other programs, always on the UI thread. What it does beyond the widgets is
// its controller's (COperationController); the core it works on belongs to the composition root.
//
// Every command of the form is a method connected to its button. The commands and the places
// where the view reaches out (capture start, message boxes, text windows) are virtual so that the
// dialog tests can watch them without opening a card or a connection.
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/IViewBridge.h"
#include "platform/JobThread.h"
#include "ui/COperationController.h"

class CEngine;
class CTolvarControlApp;
class CMessageDlg;
class CRelayListDlg;
class CNetCardListDlg;
class CRWDeviceFlashDlg;
class CLocalMessageServer;
class QComboBox;
class QPushButton;

namespace Ui {
class OperationView;
}

class COperationView : public QWidget, public IViewBridge, public IOperationViewActions {
    Q_OBJECT
public:
    static constexpr char kApplicationTitle[] = "Tolvar Control";
    static constexpr char kNoTesterMessage[] =
        "No available relay tester for PC control in network!";

    // Registers with the root (which opens the link area then) and leaves it when it goes. The
    // root's engine must exist (BuildEngine).
    explicit COperationView(CTolvarControlApp& root, QWidget* parent = nullptr);
    ~COperationView() override;

    // Start-up step: creates the dialogs, calls the hook, starts the core (engine, local message
    // socket).
    void StartControlCenter();
    // Its first step: the message dialog, the device list, the card list and the tester
    // information dialog, each unless it exists, all hidden.
    void CreateDialogs();

    // ---- commands of the form ----
    // 1004, 1005 and 1048: OpenSelectedCard on the view's capture-start worker. The start waits
    // for the old capture thread, opens the card and lets the new thread settle (about 2 s):
    // not on the UI thread. A click while a start waits to begin adds nothing.
    virtual void StartCaptureInBackground();
    void ShowCardList() override;
    virtual void ShowCardDetails();
    virtual void ShowMonitorState();
    void ShowTesterList() override;
    void ShowTesterInfo() override;
    virtual void TestConnect();
    virtual void RegisterRunAtLogon();
    virtual void RestoreDhcp();  // 1044
    // 1045 and message 209 (the controller's address change).
    virtual void SetConnectAddress(std::function<void(std::intptr_t)> done);
    virtual void SendSearchQuery();         // 1047
    virtual void ShowAllAdapters();         // 1056
    virtual void SelectFirstAdapter();      // 1070
    virtual void ShowBindingInformation();  // 1072
    virtual void OnCardSelChange();
    // ---- reactions to the view messages ----
    void ShowPendingMessage() override;
    void RefreshDeviceList() override;  // 204
    // The reaction to a view message (the controller's), run on the UI thread. done, when given,
    // gets its result on the UI thread: at once, or for 209 when the address change has finished.
    void OnViewMessage(unsigned msg, std::function<void(std::intptr_t)> done = {});

    // ---- IViewBridge (any thread) ----
    void PostViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) override;
    bool QueueViewMessage(unsigned msg, std::function<void(std::intptr_t)> done) override;
    void SetCardItems(const std::vector<std::string>& items) override;
    void SelectCardItem(int index) override;
    bool DeviceListExists() const override;
    void MarkDeviceChanged() override;
    bool DeviceListRefreshWanted() const override;
    void OfferPcChange(const CPcChange& change) override;
    void PostCloseRequest() override;
    // ---- IOperationViewActions ----
    void QueueOnUiThread(std::function<void()> work) override;

    // The chosen card opened by the engine (its failure told to the operator); runs on the
    // capture-start worker, never the UI thread.
    virtual int OpenSelectedCard();

    // ---- for the shell and the tests ----
    // Ends the capture-start worker after the start in progress (the destructor does too).
    void StopCaptureStarts() { m_CaptureStarter.Stop(); }
    QStringList CardItems() const;
    CMessageDlg* MessageDialog() const { return m_pMessageDlg.get(); }
    CRelayListDlg* DeviceListDialog() const { return m_pRelayListDlg.get(); }
    CNetCardListDlg* CardListDialog() const { return m_pNetCardListDlg.get(); }
    CRWDeviceFlashDlg* TesterInfoDialog() const { return m_pDeviceFlashDlg.get(); }
    COperationController& Controller() { return *m_pController; }
    CTolvarControlApp& Root() const { return m_Root; }
    // The autostart entry's path (machine-wide by default).
    void SetAutostartEntryPath(const std::string& path) { m_strAutostartPath = path; }
    // The form's control with the given id, or null.
    QWidget* FormControl(int controlId) const;

signals:
    // Emitted on the UI thread for every view message, after the view's own reaction.
    void ViewMessageHandled(unsigned msg, qintptr result);

protected:
    // A message box owned by the view: the application title and an OK button.
    virtual void ShowMessageBox(const QString& text);
    // The card details dialog, run modally with a report (an empty title keeps its own).
    virtual void ShowTextWindow(const QString& title, const QString& text);
    // Replaces the controller (tests watch its reactions); before StartControlCenter.
    void SetController(std::unique_ptr<COperationController> controller);

private:
    CEngine& Engine() const;
    void ConnectForm();
    CRelayListDlg* CreateDeviceList();
    // The steps of ShowTesterInfo after the subnet repair (and its settling time).
    void ShowTesterInfoAfterRepair();

    CTolvarControlApp& m_Root;
    std::unique_ptr<Ui::OperationView> m_pUi;
    std::unique_ptr<COperationController> m_pController;

    // The dialogs the operator sees, modeless and without owner; created once, deleted with
    // the view. The threads ask for the device list through m_pRelayListShared, which is set
    // after the dialog is made and cleared before it goes.
    std::unique_ptr<CMessageDlg> m_pMessageDlg;
    std::unique_ptr<CRelayListDlg> m_pRelayListDlg;
    std::unique_ptr<CNetCardListDlg> m_pNetCardListDlg;
    std::unique_ptr<CRWDeviceFlashDlg> m_pDeviceFlashDlg;
    std::atomic<CRelayListDlg*> m_pRelayListShared{nullptr};

    platform::CJobThread m_CaptureStarter{"capture start"};
    std::atomic<int> m_bCaptureStartQueued{0};
    std::string m_strAutostartPath;
};
