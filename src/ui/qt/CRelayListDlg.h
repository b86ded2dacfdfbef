#pragma once
// The device list: the testers the engine knows and the default addresses that answer only the
// command channel. The operator chooses the tester for the test program here (it is bound, saved
// in CONNECTDEVICE and moved into the card's subnet), renames testers in place, or types the
// address of a tester that does not answer the search.
//
// Modeless, created once hidden by the operation view and shown again and again. Everything that
// touches its windows runs on the UI thread; RepairSubnet, MarkDeviceChanged, DeviceChanged and
// RefreshFlag may be called from any thread. Channel work and changes of the PC's address run on
// a worker thread of the dialog, one job at a time in the order asked, and report back through
// queued calls.
#include <QDialog>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CRelayDevice.h"
#include "common/TesterAddresses.h"
#include "engine/SubnetRepair.h"
#include "ui/qt/CDGButton.h"

class CEngine;
class CEditListCtrl;
class CMessageDlg;
class QLineEdit;

namespace Ui {
class RelayListDlg;
}

class CRelayListDlg : public QDialog {
    Q_OBJECT
public:
    // Texts of the list.
    static constexpr char kOnline[] = "Online";
    static constexpr char kIdle[] = "Equipment idle";
    static constexpr char kUnknown[] = "Unknown";
    static constexpr char kNotUpgradedName[] = "Not upgrade tester";
    static constexpr char kUnknownMac[] = "Unknown MAC address";
    static constexpr const char* kPlaceholderMac = kPlaceholderMacText;
    // Messages to the operator.
    static constexpr char kSelectMessage[] = "Please select the object relay tester!";
    static constexpr char kInUseMessage[] =
        "The relay tester selected is online, please choose other available relay tester!";
    static constexpr char kListedAddressMessage[] =
        "The setting IP is the list, please choose from the list.";
    static constexpr char kPcChangeQuestion[] =
        "The network segment IP address of relay tester and PC are different. Modify the PC IP "
        "address or not?";
    static constexpr char kPcChangeFailedMessage[] =
        "The change of IP is failed,please modify it manually!";
    // Said while a confirmed PC change runs, and when it has succeeded.
    static std::string PcChangingMessage(const std::string& ip);
    static std::string PcChangedMessage(const std::string& ip);
    // Shown in the list itself (control 1078) when a name could not be written; %1 is the
    // tester's address.
    static constexpr char kRenameFailedMessage[] =
        "Failed to write the name into the relay tester %1, please try again!";
    // The name edit box shows at most this many characters of the cell.
    static constexpr int kNameEditChars = 30;
    // Callers that re-addressed a tester give it this long before they use it.
    static constexpr unsigned kReaddressSettleMs = 2000;

    // pEngine null: the application's engine, looked up at each use.
    explicit CRelayListDlg(CEngine* pEngine = nullptr, QWidget* parent = nullptr);
    ~CRelayListDlg() override;

    // ---- the dialog's operations (UI thread) ----
    bool OnInitDialog();
    // Rebuilds the rows from the tables (rows are updated in place), keeps the selection by MAC
    // or address, and shows the dialog topmost at (300, 300) when bShow. Returns 1.
    int RefreshList(bool bShow);
    bool AddRenameButton(int row);
    void BeginNameEdit(int row, int column);
    void EndNameEdit();
    void OnOK();
    void UseTypedAddress();
    void OnCancel();

    // ---- any thread ----
    // The engine's subnet repair, and the offer to move the PC into the tester's subnet when
    // only that can help. 1 when the tester was re-addressed (wait kReaddressSettleMs), else 0.
    int RepairSubnet(bool bInteractive);
    // Set by the engine's binding when the current tester's address changed; consumed by the
    // PC-change offer so that it is made once per change.
    void MarkDeviceChanged() { m_bDeviceChanged.store(1); }
    bool DeviceChanged() const { return m_bDeviceChanged.load() != 0; }
    // 1 after RefreshList, 0 after OK, Cancel and "Use the IP address": while it is 1 the link
    // thread asks for a refresh once a second.
    bool RefreshFlag() const { return m_bRefreshFlag.load() != 0; }

    // The message dialog whose answers settle the PC-change question. The view sets it when it
    // has made both dialogs.
    void SetMessageDialog(CMessageDlg* pMessageDlg);
    // An answer of the message dialog: text is the message it showed, result 1 "Confirm", 2
    // "Cancel". Only the answer to the PC-change question acts, and only "Confirm" changes.
    void OnMessageAnswered(const QString& text, int result);
    // Whether a PC-change question waits for its answer.
    bool HasPendingPcChange() const;

    // ---- the list control and the rename buttons ----
    // A left click in the list: the row hit (-1 none) and its MAC and address texts.
    void SetSelection(int row, const QString& macText, const QString& ipText);
    // The table's record shown on a tester row, found by the row's MAC text; nothing when the row
    // is no tester row or its tester has left the table.
    std::optional<CRelayDevice> TesterRecordAtRow(int row) const;
    // One pending name fewer (a write done, or refused); never below 0.
    void DropPendingName();
    // Sets the engine's list refresh again once no edited name waits for its write and no name
    // is being typed.
    void ResumeRefreshIfNothingPending();
    // Whether the name edit box is open on a cell (the dialog itself may be hidden).
    bool NameBoxOpen() const;
    // Tells the operator in the list that the name of the tester at address was not written.
    void ShowRenameFailure(const QString& address);
    // Writes name into the tester of record on the worker thread; the button is told when done.
    void StartRename(CDGButton* pButton, const CRelayDevice& record, const std::string& name);
    // Asks the view to show the pending operator message.
    void PostOperatorMessage(const std::string& text) const;

    // ---- state, for the view and the tests ----
    int SelectedRow() const { return m_nSelectedRow; }
    int SelectedColumn() const { return m_nSelectedColumn; }
    QString SelectedMac() const { return m_strSelectedMac; }
    QString SelectedIp() const { return m_strSelectedIp; }
    int EditedRow() const { return m_nEditedRow; }
    int EditedColumn() const { return m_nEditedColumn; }
    int ButtonCounter() const { return m_nButtonCounter; }
    int PendingNames() const { return m_nPendingNames; }
    // Rows of the list that show tester records (they come first).
    int TesterRows() const { return m_nTesterRows; }
    CEditListCtrl* List() const;
    QLineEdit* NameEdit() const { return m_pNameEdit; }
    QLineEdit* AddressBox() const;
    // The control with the given id, or null.
    QWidget* Control(int controlId) const;
    const std::vector<CDGButton*>& RenameButtons() const { return m_RenameButtons; }
    CDGButton* RenameButtonAt(int row) const;
    // The port of the testers' command channel (tests use their own).
    void SetTesterPort(std::uint16_t port);
    CEngine* Engine() const;

    // The value of the address box as a number, first octet highest; 0 for an empty box. Parts
    // not typed count as 0.
    static std::uint32_t AddressBoxValue(const QString& text);

signals:
    // A rename finished on the worker: the button's index and whether the name was written.
    void RenameFinished(int buttonIndex, bool written);
    // A confirmed PC change finished with SetStaticAddress's result.
    void PcChangeFinished(int result);

public slots:
    // "Confirm", Enter in the list and the framework's OK: OnOK. "Cancel", Escape and closing:
    // OnCancel. Enter in the address box is "Use the IP address".
    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnRenameDone(int buttonIndex, bool written, const std::string& name,
                      const std::string& address);
    void PlaceRenameButtons();
    void ClearRenameShowFlags();
    // Hides the dialog the framework's OK or cancel way and stops the refresh.
    void CloseList(bool bOk);
    // Runs job on the worker thread, after the jobs given before it.
    void RunInBackground(std::function<void()> job);
    void WorkerLoop();
    // Waits up to ms on the worker thread; false when the dialog is going away.
    bool WaitOnWorker(unsigned ms);
    // From the worker: result runs on the UI thread (it may touch the windows).
    void Deliver(std::function<void()> result);
    void RunDelivered();
    // Step of OK: the bound tester's repair unless another PC searches or the test program works.
    void ReaddressUnlessBusy();
    // A repair's proposal for the PC becomes the pending question, once per change of the
    // tester's address; the repair's result.
    int OfferPcChange(const CSubnetRepair& repair);
    // The six CONNECTDEVICE keys.
    static void WriteDeviceKeys(const std::string& name, const std::string& ip,
                                const std::string& model, const std::string& sn,
                                const std::string& mac, int online);

    std::unique_ptr<Ui::RelayListDlg> m_pUi;
    CEngine* m_pEngine;

    int m_nSelectedRow = -1;
    int m_nSelectedColumn = -1;
    QString m_strSelectedMac;
    QString m_strSelectedIp;
    int m_nEditedRow = -1;
    int m_nEditedColumn = -1;
    std::atomic<int> m_bDeviceChanged{0};
    std::atomic<int> m_bRefreshFlag{0};
    QLineEdit* m_pNameEdit = nullptr;
    int m_nButtonCounter = 0;
    int m_nPendingNames = 0;
    std::vector<CDGButton*> m_RenameButtons;
    // Buttons of the last build waiting to be reused by AddRenameButton (last one first).
    std::vector<CDGButton*> m_SpareButtons;
    int m_nTesterRows = 0;
    bool m_bEndingEdit = false;

    QPointer<CMessageDlg> m_pMessageDlg;
    mutable std::mutex m_PcChangeLock;
    std::optional<CPcChange> m_PendingPcChange;

    // The worker thread and what passes between it and the UI thread, under m_WorkerLock.
    std::unique_ptr<CTesterRecordChannel> m_pRecordChannel;
    std::mutex m_WorkerLock;
    std::condition_variable m_WorkerCond;
    std::deque<std::function<void()>> m_Jobs;
    std::deque<std::function<void()>> m_Delivered;
    bool m_bJobRunning = false;
    bool m_bClosing = false;  // also ends a wait of the worker
    std::thread m_WorkerThread;
};
