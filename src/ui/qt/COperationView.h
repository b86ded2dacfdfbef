#pragma once
// The operation view: never shown, it owns the operator's dialogs, the test-program controller
// and link, and the local message socket, and reacts to the messages of the threads and of other
// programs, always on the UI thread.
//
// Every command of the form is a method connected to its button. The commands and the places
// where the view reaches out (capture start, connection probe, message boxes, text windows) are
// virtual so that the dialog tests can watch them without opening a card or a connection.
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/OperatorNotice.h"
#include "engine/IViewBridge.h"
#include "platform/JobThread.h"
#include "tester/CTesterController.h"
#include "tester/CZentrimaxLink.h"

class CEngine;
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

class COperationView : public QWidget, public IViewBridge, public ILinkHost {
    Q_OBJECT
public:
    static constexpr char kApplicationTitle[] = "Tolvar Control";
    static constexpr char kCardOpenFailedMessage[] = "Can't open the selected network card!";
    static constexpr char kNoTesterMessage[] =
        "No available relay tester for PC control in network!";
    // Button 1045 and message 209: the PC's address for a tester at the factory address.
    static constexpr char kConnectIp[] = "192.168.1.121";
    static constexpr char kConnectMask[] = "255.255.255.0";
    static constexpr char kConnectGateway[] = "192.168.1.1";

    // linkName: the shared memory of the test-program link; tests give their own.
    explicit COperationView(QWidget* parent = nullptr,
                            std::string linkName = linkarea::kSharedMemoryName);
    ~COperationView() override;

    // Start-up step: creates the dialogs, calls the hook, starts the engine and the local
    // message socket.
    void StartControlCenter();
    // Its first step: the message dialog, the device list, the card list and the tester
    // information dialog, each unless it exists, all hidden.
    void CreateDialogs();
    // The local message socket in folder; false (and a line on standard error) when it cannot
    // listen there.
    bool StartLocalMessageServer(const std::string& folder);
    void StopLocalMessageServer();

    // ---- commands of the form ----
    // 1004, 1005 and 1048: OpenSelectedCard on the view's capture-start worker. The start waits
    // for the old capture thread, opens the card and lets the new thread settle (about 2 s):
    // not on the UI thread. A click while a start waits to begin adds nothing.
    virtual void StartCaptureInBackground();
    virtual void ShowCardList();
    virtual void ShowCardDetails();
    virtual void ShowMonitorState();
    virtual void ShowTesterList();
    virtual void ShowTesterInfo();
    virtual void TestConnect();
    virtual void RegisterRunAtLogon();
    virtual void RestoreDhcp();  // 1044
    // 1045 and message 209: the PC's card gets the fixed connect address. The change runs on the
    // view's address worker (the network manager and a DHCP client to stop can take many
    // seconds); done, when given, gets its result on the UI thread. A request while a change
    // runs gets that change's result: the address asked for is always the same.
    virtual void SetConnectAddress(std::function<void(std::intptr_t)> done);
    virtual void SendSearchQuery();         // 1047
    virtual void ShowAllAdapters();         // 1056
    virtual void SelectFirstAdapter();      // 1070
    virtual void ShowBindingInformation();  // 1072
    virtual void OnCardSelChange();
    // ---- reactions to the view messages ----
    virtual void ShowPendingMessage();
    virtual void RefreshDeviceList();  // 204
    void MarkBoundTesterInUse(int state) override;
    // The reaction to a view message, run on the UI thread. done, when given, gets its result on
    // the UI thread: at once, or for 209 when the address change has finished.
    void OnViewMessage(unsigned msg, std::function<void(std::intptr_t)> done = {});

    // The binding-information line as button 1072 shows it.
    std::string BindingInformationLine() const;
    std::string MonitorStateText() const;

    // ---- IViewBridge (any thread) ----
    void PostViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetCardItems(const std::vector<std::string>& items) override;
    void RequestLinkThreadStop() override;
    bool WaitLinkThreadStop(unsigned timeoutMs) override;
    void CancelTesterExchanges() override { m_Control.Channel().CancelExchanges(); }
    bool IsTestSoftwareWorking() const override;
    void SetTestSoftwareWorking(bool working) override;
    bool IsCardSearch() const override { return m_bCardSearch.load() != 0; }
    void SetCardSearch(bool searching) override { m_bCardSearch.store(searching ? 1 : 0); }
    bool IsBoundTesterSilent() const override { return m_bBoundTesterSilent.load() != 0; }
    void SetBoundTesterSilent(bool silent) override { m_bBoundTesterSilent.store(silent ? 1 : 0); }
    void WriteWordCenter(std::uint8_t value) override;
    void WriteAliveMark() override;
    void WriteWordZentrimax(std::uint8_t value) override;
    bool IsLinkThreadRunning() const override;
    void StartLinkThread() override;
    // Capture on the chosen card; -5 tells the operator, with the reason and the remedy when the
    // capture right is missing. Touches no window: it runs on the process monitor, the card list's
    // worker and the view's capture-start worker, never the UI thread.
    int OpenSelectedCard() override;
    void SelectCardItem(int index) override;
    bool DeviceListExists() const override;
    void MarkDeviceChanged() override;
    int TryConnect(const std::string& ip) override;
    void WriteDeviceIP(const std::string& ip) override;
    int ReadQvaConfig() override;
    void PostCloseRequest() override;

    // ---- ILinkHost (link thread) ----
    bool HasOperationView() override { return m_bRegistered.load() != 0; }
    void PostViewMessage(unsigned msg) override { PostViewMessage(msg, 0, 0); }
    bool DeviceListRefreshWanted() override;
    // Message 206 and command 3 of the link: 0 while the bound tester is silent or without an
    // engine, the subnet repair's result while the device list exists, else -1.
    int CheckBoundTesterSubnet() override;
    int ComSub() override;

    // ---- for the shell and the tests ----
    // Ends the capture-start worker after the start in progress (the destructor does too).
    void StopCaptureStarts() { m_CaptureStarter.Stop(); }
    QStringList CardItems() const;
    CMessageDlg* MessageDialog() const { return m_pMessageDlg.get(); }
    CRelayListDlg* DeviceListDialog() const { return m_pRelayListDlg.get(); }
    CNetCardListDlg* CardListDialog() const { return m_pNetCardListDlg.get(); }
    CRWDeviceFlashDlg* TesterInfoDialog() const { return m_pDeviceFlashDlg.get(); }
    CZentrimaxLink& Link() { return m_Link; }
    CTesterController& Control() { return m_Control; }
    CLocalMessageServer* LocalMessageServer() const { return m_pLocalServer.get(); }
    // The autostart entry's path (machine-wide by default).
    void SetAutostartEntryPath(const std::string& path) { m_strAutostartPath = path; }
    // The form's control with the given id, or null.
    QWidget* FormControl(int controlId) const;

signals:
    // Emitted on the UI thread for every view message, after the view's own reaction.
    void ViewMessageHandled(unsigned msg, qintptr result);

protected:
    // Where the view reaches out; the tests replace these.
    virtual int StartCapture(int index);
    // Whether the program may capture at all (a card-open failure then says why not).
    virtual bool HasCaptureRight() const;
    // The connect-address change itself, on the address worker: SetStaticAddress's result, -1
    // without an engine.
    virtual int ApplyConnectAddress();
    // Waits for an address change under way to end. A subclass that replaces
    // ApplyConnectAddress calls it in its destructor.
    void WaitForAddressWorker();
    // A message box owned by the view: the application title and an OK button.
    virtual void ShowMessageBox(const QString& text);
    // The card details dialog, run modally with a report (an empty title keeps its own).
    virtual void ShowTextWindow(const QString& title, const QString& text);

private:
    CEngine* Engine() const;
    void ConnectForm();
    void QueueOnUiThread(std::function<void()> work);
    CRelayListDlg* CreateDeviceList();
    // The steps of ShowTesterInfo after the subnet repair (and its settling time).
    void ShowTesterInfoAfterRepair();
    // Back on the UI thread after the address worker: hands the result to every waiter.
    void FinishConnectAddress(std::intptr_t result);

    // What the dialogs tell the operator: the pending message, then the show request to this
    // view.
    class CViewNotice : public IOperatorNotice {
    public:
        explicit CViewNotice(COperationView& view) : m_View(view) {}
        void Tell(const std::string& text) override;

    private:
        COperationView& m_View;
    };

    std::unique_ptr<Ui::OperationView> m_pUi;
    CViewNotice m_Notice{*this};
    std::atomic<int> m_bBoundTesterSilent{0};
    std::atomic<int> m_bCardSearch{0};
    // Set once the view has opened its link area (it is then known to the threads), cleared
    // first when it goes.
    std::atomic<int> m_bRegistered{0};
    CTesterController m_Control;
    CZentrimaxLink m_Link;

    // The dialogs the operator sees, modeless and without owner; created once, deleted with
    // the view. The threads ask for the device list through m_pRelayListShared, which is set
    // after the dialog is made and cleared before it goes.
    std::unique_ptr<CMessageDlg> m_pMessageDlg;
    std::unique_ptr<CRelayListDlg> m_pRelayListDlg;
    std::unique_ptr<CNetCardListDlg> m_pNetCardListDlg;
    std::unique_ptr<CRWDeviceFlashDlg> m_pDeviceFlashDlg;
    std::atomic<CRelayListDlg*> m_pRelayListShared{nullptr};

    std::unique_ptr<CLocalMessageServer> m_pLocalServer;
    platform::CJobThread m_CaptureStarter{"capture start"};
    std::atomic<int> m_bCaptureStartQueued{0};
    std::string m_strAutostartPath;

    // The address worker: one change at a time, joined before the view goes. The waiters and
    // the running mark are the UI thread's alone.
    std::thread m_AddressThread;
    bool m_bAddressChangeRunning = false;
    std::vector<std::function<void(std::intptr_t)>> m_AddressWaiters;
};
