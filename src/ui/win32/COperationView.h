#pragma once
// The operation view: a hidden top-level window that owns the operator's dialogs and reacts to the
// messages of the threads and of other programs, always on the UI thread. What it does beyond the
// window is its controller's (COperationController); the core it works on belongs to the
// composition root.
//
// The view messages WM_USER+201..209 are window messages to it: the threads post them, other
// programs post or send them (found by the class and title of programwindow). The form's commands
// are WM_COMMAND ids on the same window (1002 .. 1072, as the Linux form's buttons); the card box
// 1001 is its one child. The commands and the places where the view reaches out (capture start,
// message boxes, text windows) are virtual so that the tests can watch them without opening a card
// or a connection.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/win32/RunAtLogon.h"
#include "engine/IViewBridge.h"
#include "platform/JobThread.h"
#include "ui/COperationController.h"

class CEngine;
class CProbePause;
class CTolvarControlApp;
class CMessageDlg;
class CRelayListDlg;
class CNetCardListDlg;
class CRWDeviceFlashDlg;

class COperationView : public IViewBridge, public IOperationViewActions {
public:
    static constexpr char kApplicationTitle[] = "Tolvar Control";
    static constexpr char kNoTesterMessage[] =
        "No available relay tester for PC control in network!";
    static constexpr int kCardBoxId = 1001;
    // Wakes the window to run the work queued for the UI thread.
    static constexpr UINT kRunQueueMessage = WM_APP + 1;

    // Creates the hidden window, registers with the root (which opens the link area then) and
    // leaves it when it goes. The root's engine must exist (BuildEngine). On the UI thread.
    explicit COperationView(CTolvarControlApp& root, HWND owner = nullptr);
    virtual ~COperationView();
    COperationView(const COperationView&) = delete;
    COperationView& operator=(const COperationView&) = delete;

    HWND Hwnd() const { return m_hWnd; }

    // Start-up step: creates the dialogs, calls the hook, starts the core (engine, local channel).
    void StartControlCenter();
    // Its first step: the message dialog, the device list, the card list and the tester
    // information dialog, each unless it exists, all hidden.
    void CreateDialogs();

    // ---- commands of the form ----
    // 1004, 1005 and 1048: OpenSelectedCard on the view's capture-start worker (the start waits for
    // the old capture thread and lets the new one settle: not on the UI thread). A command while a
    // start waits to begin adds nothing.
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
    // The action of command controlId; false for an id without one.
    bool RunCommand(int controlId);

    // ---- reactions to the view messages ----
    void ShowPendingMessage() override;
    void RefreshDeviceList() override;  // 204
    // The reaction to a view message (the controller's), on the UI thread. done, when given, gets
    // its result on the UI thread: at once, or for 209 when the address change has finished.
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
    // Queued and the window woken; dropped once the view has begun to go.
    void QueueOnUiThread(std::function<void()> work) override;

    // The chosen card opened by the engine (its failure told to the operator); runs on the
    // capture-start worker, never the UI thread.
    virtual int OpenSelectedCard();

    // ---- for the shell and the tests ----
    void StopCaptureStarts() { m_CaptureStarter.Stop(); }
    std::vector<std::string> CardItems() const;
    int CardSelection() const;
    CMessageDlg* MessageDialog() const { return m_pMessageDlg.get(); }
    CRelayListDlg* DeviceListDialog() const { return m_pRelayListDlg.get(); }
    CNetCardListDlg* CardListDialog() const { return m_pNetCardListDlg.get(); }
    CRWDeviceFlashDlg* TesterInfoDialog() const { return m_pDeviceFlashDlg.get(); }
    COperationController& Controller() { return *m_pController; }
    CTolvarControlApp& Root() const { return m_Root; }
    bool IsUiThread() const { return GetCurrentThreadId() == m_nUiThread; }
    // Where "设为开机启动" writes (the machine's Run keys by default).
    void SetRunAtLogonKeys(CRunKeys keys) { m_RunKeys = std::move(keys); }
    // Called on the UI thread for every view message, after the view's own reaction.
    void SetViewMessageListener(std::function<void(unsigned, std::intptr_t)> listener) {
        m_ViewMessageListener = std::move(listener);
    }

protected:
    // A message box owned by the view: the application title, an OK button, topmost.
    virtual void ShowMessageBox(const std::string& text);
    // The card details dialog, run modally with a report (an empty title keeps its own).
    virtual void ShowTextWindow(const std::string& title, const std::string& text);
    // Replaces the controller (tests watch its reactions); before StartControlCenter.
    void SetController(std::unique_ptr<COperationController> controller);

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // A view message that arrived as a window message; its result is the message's result.
    LRESULT OnWindowViewMessage(unsigned msg);
    void RunQueue();
    CEngine& Engine() const;
    CRelayListDlg* CreateDeviceList();
    // The steps of ShowTesterInfo after the subnet repair (and its settling time).
    void ShowTesterInfoAfterRepair();

    CTolvarControlApp& m_Root;
    const DWORD m_nUiThread;
    HWND m_hWnd = nullptr;
    HWND m_hCardBox = nullptr;
    std::unique_ptr<COperationController> m_pController;
    std::function<void(unsigned, std::intptr_t)> m_ViewMessageListener;

    // The dialogs the operator sees, modeless and without owner; created once, deleted with the
    // view. The threads ask for the device list through m_pRelayListShared, set after the dialog
    // is made and cleared before it goes.
    std::unique_ptr<CMessageDlg> m_pMessageDlg;
    std::unique_ptr<CRelayListDlg> m_pRelayListDlg;
    std::unique_ptr<CNetCardListDlg> m_pNetCardListDlg;
    std::unique_ptr<CRWDeviceFlashDlg> m_pDeviceFlashDlg;
    std::atomic<CRelayListDlg*> m_pRelayListShared{nullptr};

    // Work for the UI thread; m_bClosed once the view has begun to go (later work is dropped).
    std::mutex m_QueueLock;
    std::deque<std::function<void()>> m_Queue;
    bool m_bWakePosted = false;
    bool m_bClosed = false;

    // The settling waits of ShowTesterInfo by timer id, each holding its probe pause.
    std::map<UINT_PTR, std::shared_ptr<CProbePause>> m_SettleTimers;
    UINT_PTR m_nNextTimer = 1;

    platform::CJobThread m_CaptureStarter{"capture start"};
    std::atomic<int> m_bCaptureStartQueued{0};
    CRunKeys m_RunKeys = MachineRunKeys();
};
