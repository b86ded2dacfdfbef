#pragma once
// The device list without its windows: the rows (the testers the engine knows, then the default
// addresses that answer only the command channel), the selection, the name being edited and the
// names waiting for their write, and what choosing, typing an address, renaming and the subnet
// repair do. A view renders the rows and hands the operator's input to it.
//
// UI thread, except RepairSubnet, MarkDeviceChanged, DeviceChanged and RefreshFlag, which any
// thread may call. Channel work and changes of the PC's address run on the controller's worker,
// one job at a time in the order asked; their results come back through the view's deliverer,
// which runs them on the UI thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/CRelayDevice.h"
#include "common/TesterAddresses.h"
#include "engine/SubnetRepair.h"
#include "platform/Event.h"
#include "platform/JobThread.h"
#include "tester/CTesterRecordChannel.h"

class CEngine;
class CRunState;
class IOperatorNotice;

class CDeviceListController {
public:
    static constexpr int kColumnCount = 8;
    static constexpr int kColumnNumber = 0;
    static constexpr int kColumnName = 1;
    static constexpr int kColumnIp = 2;
    static constexpr int kColumnModel = 3;
    static constexpr int kColumnSn = 4;
    static constexpr int kColumnMac = 5;
    static constexpr int kColumnStatus = 6;
    static constexpr int kColumnButton = 7;

    // The columns' headings.
    static constexpr const char* kHeadings[kColumnCount] = {
        "No.",       "Identifiable name", "IP Address",    "Tester model",
        "Tester SN", "MAC Address",       "Online status", "",
    };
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
    static constexpr char kRenameOnlineMessage[] =
        "The relay tester is online, please modify the name later.";
    // Shown in the list itself when a name could not be written; %1 is the tester's address.
    static constexpr char kRenameFailedMessage[] =
        "Failed to write the name into the relay tester %1, please try again!";
    // The name edit box shows at most this many characters of the cell.
    static constexpr int kNameEditChars = 30;
    // Callers that re-addressed a tester give it this long before they use it.
    static constexpr unsigned kReaddressSettleMs = 2000;
    // The message dialog's answer that changes the PC.
    static constexpr int kConfirmAnswer = 1;

    // Said while a confirmed PC change runs, and when it has succeeded.
    static std::string PcChangingMessage(const std::string& ip);
    static std::string PcChangedMessage(const std::string& ip);
    // kRenameFailedMessage for the tester at address.
    static std::string RenameFailedText(const std::string& address);

    struct CRow {
        bool bTester = false;
        std::array<std::string, kColumnCount> cells;
        // The rename button of a tester row: its number (counted over every build), whether a
        // typed name waits for its write (the button shows), whether the write runs.
        int nButtonIndex = -1;
        bool bNamePending = false;
        bool bWriting = false;
    };

    // How an action leaves the dialog.
    enum class CClose {
        kStay,    // open
        kHide,    // hidden without an answer (OK on an empty list)
        kAccept,  // closed the OK way
        kReject,  // closed the cancel way
    };

    // Runs a result of the worker on the UI thread; the view queues it.
    using Deliverer = std::function<void(std::function<void()>)>;

    CDeviceListController(CEngine& engine, CRunState& runState, IOperatorNotice& notice);
    ~CDeviceListController();
    CDeviceListController(const CDeviceListController&) = delete;
    CDeviceListController& operator=(const CDeviceListController&) = delete;

    void SetDeliverer(Deliverer deliver) { m_Deliver = std::move(deliver); }
    // Stops the worker: a job under way ends (a wait is cut short), jobs not begun and results
    // not yet delivered are dropped. The view calls it before it goes; the destructor too.
    void Shutdown();

    // ---- the rows ----
    // The testers only, as the dialog starts.
    void Init();
    // Rebuilds the rows from the engine's tables: the selection follows its tester by MAC or its
    // default address, names not yet written are dropped with the rows that showed them, the
    // name edit ends, and the refresh flag is set.
    void Refresh();
    const std::vector<CRow>& Rows() const { return m_Rows; }
    int RowCount() const { return static_cast<int>(m_Rows.size()); }
    int TesterRows() const { return m_nTesterRows; }
    std::string CellText(int row, int column) const;
    int ButtonCounter() const { return m_nButtonCounter; }
    // The line under the list: why the last name was not written, else empty.
    const std::string& RenameFailure() const { return m_strRenameFailure; }

    // ---- selection and name editing ----
    // A left click: the row hit (-1 none) and its MAC and address texts.
    void Select(int row, const std::string& mac, const std::string& ip);
    int SelectedRow() const { return m_nSelectedRow; }
    int SelectedColumn() const { return m_nSelectedColumn; }
    const std::string& SelectedMac() const { return m_strSelectedMac; }
    const std::string& SelectedIp() const { return m_strSelectedIp; }
    // A double click on a cell: true when its name is to be edited (the box opens; the list's
    // refresh stops meanwhile).
    bool BeginNameEdit(int row, int column);
    // The box's text when it closes: a changed name goes into the cell and waits for its write.
    // Returns the row whose rename button changed, else -1.
    int EndNameEdit(const std::string& text);
    int EditedRow() const { return m_nEditedRow; }
    int EditedColumn() const { return m_nEditedColumn; }
    bool NameBoxOpen() const { return m_bNameBoxOpen; }
    // The text the box starts with.
    std::string NameEditText() const;
    int PendingNames() const { return m_nPendingNames; }
    // One pending name fewer; never below 0.
    void DropPendingName();
    // Sets the engine's list refresh again once no name waits for its write and none is typed.
    void ResumeRefreshIfNothingPending();

    // ---- choosing ----
    CClose Ok();
    // The address box's value, first octet highest (0: empty box).
    CClose UseTypedAddress(std::uint32_t value);
    CClose Cancel();
    // The table's record shown on a tester row, found by the row's MAC; nothing when the row is
    // no tester row or its tester has left the table.
    std::optional<CRelayDevice> TesterRecordAtRow(int row) const;

    // ---- renaming ----
    // The rename button of row pressed: the row's name goes to its tester on the worker.
    // done(buttonIndex, written) runs on the UI thread when the write has ended; it is not
    // called when no write starts.
    void PressRename(int row, std::function<void(int, bool)> done);
    // The port of the testers' command channel (tests use their own); applies to the jobs
    // asked after it.
    void SetTesterPort(std::uint16_t port);

    // ---- subnet repair and the PC change (any thread) ----
    // The engine's subnet repair, and the offer to move the PC into the tester's subnet when
    // only that can help. 1 when the tester was re-addressed (wait kReaddressSettleMs), else 0.
    int RepairSubnet(bool bInteractive);
    // A repair's result: its proposal for the PC offered when it did not move the tester.
    int OfferPcChange(const CSubnetRepair& repair);
    // The question whether the PC should move into the bound tester's subnet (the repair's
    // proposal), once per change of the tester's address; any thread.
    void OfferPcChange(const CPcChange& change);
    void MarkDeviceChanged() { m_bDeviceChanged.store(1); }
    bool DeviceChanged() const { return m_bDeviceChanged.load() != 0; }
    bool RefreshFlag() const { return m_bRefreshFlag.load() != 0; }
    // An answer of the message dialog to text. Only the answer to the PC-change question acts,
    // and only the confirm answer changes; done(result) runs on the UI thread with the change's
    // result.
    void OnMessageAnswered(const std::string& text, int result, std::function<void(int)> done);
    bool HasPendingPcChange() const;

private:
    void Tell(const std::string& text) const;
    void ClearPendingNames();
    CRow* RowOfButton(int buttonIndex);
    void ReaddressUnlessBusy();
    void RunOnWorker(std::function<void()> job);
    // Waits up to ms on the worker; false when the controller is going away.
    bool WaitOnWorker(unsigned ms);
    void Deliver(std::function<void()> result);
    void RenameDone(int buttonIndex, bool written, const std::string& name,
                    const std::string& address);
    static void WriteDeviceKeys(const std::string& name, const std::string& ip,
                                const std::string& model, const std::string& sn,
                                const std::string& mac, int online);

    CEngine& m_Engine;
    CRunState& m_RunState;
    IOperatorNotice& m_Notice;
    Deliverer m_Deliver;

    std::vector<CRow> m_Rows;
    int m_nTesterRows = 0;
    int m_nSelectedRow = -1;
    int m_nSelectedColumn = -1;
    std::string m_strSelectedMac;
    std::string m_strSelectedIp;
    int m_nEditedRow = -1;
    int m_nEditedColumn = -1;
    bool m_bNameBoxOpen = false;
    int m_nButtonCounter = 0;
    int m_nPendingNames = 0;
    std::string m_strRenameFailure;
    std::atomic<int> m_bDeviceChanged{0};
    std::atomic<int> m_bRefreshFlag{0};

    mutable std::mutex m_PcChangeLock;
    std::optional<CPcChange> m_PendingPcChange;

    // Used on the worker only.
    std::unique_ptr<CTesterRecordChannel> m_pRecordChannel;
    std::atomic<bool> m_bClosing{false};
    platform::CAutoResetEvent m_evClosing;
    platform::CJobThread m_Worker{"device list worker"};
};
