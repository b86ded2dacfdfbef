#include "ui/CDeviceListController.h"

#include <algorithm>
#include <cstdio>

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "common/RunState.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/HostIpConfig.h"
#include "tester/ITestProgramLink.h"
#include "wire/LinkArea.h"

namespace {

// A default-address cell may carry a note after the address; an address has at least 7
// characters, so a space after 6 or more characters ends it.
constexpr std::size_t kMinAddressBeforeSpace = 6;
// The DNS server argument that leaves the card's DNS servers as they are.
constexpr char kKeepDns[] = "0.0.0.0";

std::string NumberText(int row) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", row + 1);
    return text;
}

std::string Ipv4Text(std::uint32_t value) {
    const std::array<std::uint8_t, 4> ip{
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return FormatIp(ip);
}

}  // namespace

CDeviceListController::CDeviceListController(CEngine& engine, CRunState& runState,
                                             IOperatorNotice& notice)
    : m_Engine(engine),
      m_RunState(runState),
      m_Notice(notice),
      m_pRecordChannel(std::make_unique<CTesterRecordChannel>()) {}

CDeviceListController::~CDeviceListController() {
    Shutdown();
}

void CDeviceListController::Shutdown() {
    m_bClosing.store(true);
    m_evClosing.Set();
    m_Worker.Stop();
}

std::string CDeviceListController::PcChangingMessage(const std::string& ip) {
    return "Changing the PC IP address to " + ip + ", please wait...";
}

std::string CDeviceListController::PcChangedMessage(const std::string& ip) {
    return "The PC IP address is now " + ip + ".";
}

std::string CDeviceListController::RenameFailedText(const std::string& address) {
    const std::string text = kRenameFailedMessage;
    const std::size_t at = text.find("%1");
    return text.substr(0, at) + address + text.substr(at + 2);
}

void CDeviceListController::Tell(const std::string& text) const {
    m_Notice.Tell(text);
}

std::string CDeviceListController::CellText(int row, int column) const {
    if (row < 0 || row >= RowCount() || column < 0 || column >= kColumnCount)
        return {};
    return m_Rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
}

// ---- the rows ----

namespace {

CDeviceListController::CRow TesterRow(int row, const CRelayDevice& record) {
    using C = CDeviceListController;
    C::CRow r;
    r.bTester = true;
    r.cells = {NumberText(row),
               record.m_strName,
               record.m_strIP,
               record.m_strModel,
               record.m_strSN,
               record.m_strMac,
               record.m_nStatus == 1 ? C::kOnline : C::kIdle,
               ""};
    return r;
}

CDeviceListController::CRow DefaultRow(int row, const std::string& address) {
    using C = CDeviceListController;
    C::CRow r;
    r.cells = {NumberText(row), C::kNotUpgradedName, address, "", "",
               C::kUnknownMac,  C::kUnknown,         ""};
    return r;
}

}  // namespace

void CDeviceListController::Init() {
    m_bNameBoxOpen = false;
    const std::vector<CRelayDevice> testers = m_Engine.Tables().CopyTesterTable();
    m_Rows.clear();
    for (const CRelayDevice& record : testers)
        m_Rows.push_back(TesterRow(RowCount(), record));
    m_nTesterRows = RowCount();
}

void CDeviceListController::Refresh() {
    // Names edited but not written go with the rows that showed them; so does a name being
    // typed, whose row may show another tester after the rebuild.
    m_nPendingNames = 0;
    m_strRenameFailure.clear();
    m_bNameBoxOpen = false;

    const std::vector<CRelayDevice> testers = m_Engine.Tables().CopyTesterTable();
    const std::vector<CDefaultEntry> defaults = m_Engine.Tables().CopyDefaultList();
    // The selection follows its tester by MAC, or its default address; a selection whose row is
    // gone is dropped rather than left on whatever row now has its number.
    int selected = -1;
    m_Rows.clear();
    for (const CRelayDevice& record : testers) {
        const int row = RowCount();
        m_Rows.push_back(TesterRow(row, record));
        m_Rows.back().nButtonIndex = m_nButtonCounter++;
        if (!m_strSelectedMac.empty() && record.m_strMac == m_strSelectedMac)
            selected = row;
    }
    m_nTesterRows = RowCount();
    for (const CDefaultEntry& entry : defaults) {
        if (entry.nFlag == 0)
            continue;
        const int row = RowCount();
        m_Rows.push_back(DefaultRow(row, entry.strAddress));
        const std::size_t mac = m_strSelectedMac.find("MAC");
        if (!m_strSelectedIp.empty() && m_strSelectedIp == entry.strAddress &&
            mac != std::string::npos && mac > 0)
            selected = row;
    }
    m_nSelectedRow = selected;
    m_bRefreshFlag.store(1);
}

// ---- selection and name editing ----

void CDeviceListController::Select(int row, const std::string& mac, const std::string& ip) {
    m_nSelectedRow = row;
    m_strSelectedMac = row < 0 ? std::string() : mac;
    m_strSelectedIp = row < 0 ? std::string() : ip;
}

bool CDeviceListController::BeginNameEdit(int row, int column) {
    if (row < 0)
        return false;
    m_nSelectedRow = m_nEditedRow = row;
    m_nSelectedColumn = m_nEditedColumn = column;
    if (column != kColumnName || row >= m_nTesterRows)
        return false;
    m_Engine.m_bListRefresh.store(0);  // no refresh may take the cell away while editing
    m_bNameBoxOpen = true;
    return true;
}

std::string CDeviceListController::NameEditText() const {
    // At most kNameEditChars characters: a UTF-8 sequence is never cut.
    const std::string cell = CellText(m_nEditedRow, m_nEditedColumn);
    std::size_t end = 0;
    for (int chars = 0; end < cell.size() && chars < kNameEditChars; ++chars) {
        ++end;
        while (end < cell.size() && (static_cast<unsigned char>(cell[end]) & 0xC0) == 0x80)
            ++end;
    }
    return cell.substr(0, end);
}

int CDeviceListController::EndNameEdit(const std::string& text) {
    if (!m_bNameBoxOpen)
        return -1;
    m_bNameBoxOpen = false;
    int changed = -1;
    if (m_nEditedRow >= 0 && m_nEditedRow < RowCount() && m_nEditedColumn >= 0 &&
        m_nEditedColumn < kColumnCount) {
        CRow& row = m_Rows[static_cast<std::size_t>(m_nEditedRow)];
        std::string& cell = row.cells[static_cast<std::size_t>(m_nEditedColumn)];
        if (text != cell) {
            cell = text;
            if (m_nEditedRow < m_nTesterRows) {
                // A button already showing holds a pending name already.
                if (!row.bNamePending)
                    ++m_nPendingNames;
                row.bNamePending = true;
                changed = m_nEditedRow;
            }
        }
    }
    ResumeRefreshIfNothingPending();
    return changed;
}

void CDeviceListController::DropPendingName() {
    if (m_nPendingNames > 0)
        --m_nPendingNames;
}

void CDeviceListController::ResumeRefreshIfNothingPending() {
    // A name being typed is pending too: the refresh would close its box and lose it.
    if (m_nPendingNames < 1 && !m_bNameBoxOpen)
        m_Engine.m_bListRefresh.store(1);
}

void CDeviceListController::ClearPendingNames() {
    for (CRow& row : m_Rows)
        row.bNamePending = false;
}

std::optional<CRelayDevice> CDeviceListController::TesterRecordAtRow(int row) const {
    if (row < 0 || row >= m_nTesterRows)
        return std::nullopt;
    const std::string mac = CellText(row, kColumnMac);
    const std::vector<CRelayDevice> table = m_Engine.Tables().CopyTesterTable();
    // The record at the row's position when it still is the row's tester; otherwise the row's
    // tester wherever the table now holds it. Another tester is never taken for it.
    if (static_cast<std::size_t>(row) < table.size() &&
        table[static_cast<std::size_t>(row)].m_strMac == mac)
        return table[static_cast<std::size_t>(row)];
    for (const CRelayDevice& record : table)
        if (record.m_strMac == mac)
            return record;
    return std::nullopt;
}

// ---- choosing a tester ----

void CDeviceListController::WriteDeviceKeys(const std::string& name, const std::string& ip,
                                            const std::string& model, const std::string& sn,
                                            const std::string& mac, int online) {
    try {
        CIniFile ini(GetConfigFilePath());
        ini.WriteString(kSectionConnectDevice, "DeviceName", name);
        ini.WriteString(kSectionConnectDevice, "DeviceIP", ip);
        ini.WriteString(kSectionConnectDevice, "DeviceModel", model);
        ini.WriteString(kSectionConnectDevice, "DeviceSN", sn);
        ini.WriteString(kSectionConnectDevice, "DeviceMAC", mac);
        ini.WriteInt(kSectionConnectDevice, "DeviceOnline", online);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

void CDeviceListController::ReaddressUnlessBusy() {
    // Not interactive: nothing moves while another PC searches or the test program works.
    m_Engine.RepairSubnet(m_RunState, false);
}

CDeviceListController::CClose CDeviceListController::Ok() {
    m_bRefreshFlag.store(0);
    const int rows = RowCount();
    const int r = m_nSelectedRow;
    if (r < 0 || r >= rows) {
        if (rows == 0) {
            m_Engine.m_bListRefresh.store(0);
            return CClose::kHide;
        }
        Tell(kSelectMessage);
        return CClose::kStay;
    }

    if (r < m_nTesterRows) {
        if (std::optional<CRelayDevice> record = TesterRecordAtRow(r)) {
            const CRelayDevice& R = *record;
            if (R.m_nStatus == 1) {
                Tell(kInUseMessage);
                return CClose::kStay;
            }
            const std::array<std::uint8_t, 6> mac = CEngine::MacOf(R);
            m_Engine.BindTester(m_RunState, "", &R, &mac);
            ReaddressUnlessBusy();
            WriteDeviceKeys(R.m_strName, R.m_strIP, R.m_strModel, R.m_strSN, R.m_strMac,
                            R.m_bAlive);
        }
    } else {
        std::string address = CellText(r, kColumnIp);
        const std::size_t space = address.find(' ');
        if (space != std::string::npos && space >= kMinAddressBeforeSpace)
            address.resize(space);
        m_Engine.BindTester(m_RunState, address, nullptr, &::kPlaceholderMac);
        ReaddressUnlessBusy();
        WriteDeviceKeys(kNotUpgradedName, address, "", "", kPlaceholderMac, 1);
    }

    if (ITestProgramLink* pLink = m_Engine.TestProgramLink())
        pLink->SetWordCenter(linkarea::kCenterNormal);
    ClearPendingNames();
    m_RunState.m_nManualSelect.store(0);
    m_Engine.m_bListRefresh.store(0);
    return CClose::kAccept;
}

CDeviceListController::CClose CDeviceListController::UseTypedAddress(std::uint32_t value) {
    m_bRefreshFlag.store(0);
    if (value == 0)
        return CClose::kStay;
    const std::string typed = Ipv4Text(value);

    const int rows = std::min(m_Engine.m_nDeviceCount.load(), RowCount());
    for (int row = 0; row < rows; ++row)
        if (CellText(row, kColumnIp).find(typed) != std::string::npos) {
            Tell(kListedAddressMessage);
            return CClose::kStay;
        }

    m_RunState.m_nManualSelect.store(1);
    if (ITestProgramLink* pLink = m_Engine.TestProgramLink())
        pLink->SetWordCenter(linkarea::kCenterNormal);
    // The typed address joins the addresses the tester monitor probes; once is enough.
    m_Engine.Tables().AddDefaultAddress(typed);
    m_Engine.m_bBound.store(1);
    m_Engine.BindTester(m_RunState, typed, nullptr, &::kPlaceholderMac);
    RepairSubnet(true);
    m_Engine.m_bBound.store(1);
    WriteDeviceKeys(kNotUpgradedName, typed, "", "", kPlaceholderMac, 1);
    m_Engine.m_bListRefresh.store(0);
    return CClose::kAccept;
}

CDeviceListController::CClose CDeviceListController::Cancel() {
    m_bRefreshFlag.store(0);
    ClearPendingNames();
    m_RunState.m_nManualSelect.store(0);
    m_Engine.m_bListRefresh.store(0);
    return CClose::kReject;
}

// ---- subnet repair and the PC change ----

int CDeviceListController::RepairSubnet(bool bInteractive) {
    return OfferPcChange(m_Engine.RepairSubnet(m_RunState, bInteractive));
}

int CDeviceListController::OfferPcChange(const CSubnetRepair& repair) {
    if (repair.nResult != 1 && repair.pcChange)
        OfferPcChange(*repair.pcChange);
    return repair.nResult;
}

void CDeviceListController::OfferPcChange(const CPcChange& change) {
    // Once per change of the tester's address.
    if (m_bDeviceChanged.exchange(0) == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_PcChangeLock);
        m_PendingPcChange = change;
    }
    Tell(kPcChangeQuestion);
}

bool CDeviceListController::HasPendingPcChange() const {
    std::lock_guard<std::mutex> lock(m_PcChangeLock);
    return m_PendingPcChange.has_value();
}

void CDeviceListController::OnMessageAnswered(const std::string& text, int result,
                                              std::function<void(int)> done) {
    // An answer belongs to the message on screen; only the question's own answer settles it.
    if (text != kPcChangeQuestion)
        return;
    std::optional<CPcChange> change;
    {
        std::lock_guard<std::mutex> lock(m_PcChangeLock);
        change.swap(m_PendingPcChange);
    }
    if (!change || result != kConfirmAnswer)
        return;
    // The adapter change may take seconds (the network manager, a DHCP client to stop): the
    // operator sees that it runs and how it ended.
    Tell(PcChangingMessage(change->strIp));
    RunOnWorker([this, change = *change, done = std::move(done)] {
        const int result = SetStaticAddress(*m_Engine.m_AdapterInventory.AdapterConfig(),
                                            m_Engine.CurrentAdapterCopy(), kKeepDns, change.strIp,
                                            change.strMask, change.strGateway);
        Tell(result > 0 ? PcChangedMessage(change.strIp) : kPcChangeFailedMessage);
        if (done)
            Deliver([done, result] { done(result); });
    });
}

// ---- the worker ----

void CDeviceListController::RunOnWorker(std::function<void()> job) {
    m_Worker.Post(std::move(job));
}

bool CDeviceListController::WaitOnWorker(unsigned ms) {
    return !m_evClosing.Wait(ms) && !m_bClosing.load();
}

void CDeviceListController::Deliver(std::function<void()> result) {
    if (m_bClosing.load() || !m_Deliver)
        return;
    m_Deliver(std::move(result));
}

void CDeviceListController::SetTesterPort(std::uint16_t port) {
    // In the worker's order: jobs asked before use the old port.
    RunOnWorker([this, port] { m_pRecordChannel = std::make_unique<CTesterRecordChannel>(port); });
}

// ---- renaming ----

CDeviceListController::CRow* CDeviceListController::RowOfButton(int buttonIndex) {
    for (CRow& row : m_Rows)
        if (row.bTester && row.nButtonIndex == buttonIndex)
            return &row;
    return nullptr;
}

void CDeviceListController::PressRename(int row, std::function<void(int, bool)> done) {
    if (row < 0 || row >= m_nTesterRows || m_Rows[static_cast<std::size_t>(row)].bWriting)
        return;
    CRow& shown = m_Rows[static_cast<std::size_t>(row)];
    const std::optional<CRelayDevice> record = TesterRecordAtRow(row);
    if (!record) {
        // The row's tester left the table: the name stays pending, and the operator is told.
        shown.bNamePending = true;
        m_strRenameFailure = RenameFailedText(CellText(row, kColumnIp));
    } else if (record->m_nStatus == 1) {
        // The test program works with it; the typed name stays in the list until the refresh.
        Tell(kRenameOnlineMessage);
        shown.bNamePending = false;
        DropPendingName();
    } else {
        shown.bWriting = true;
        m_strRenameFailure.clear();
        const int index = shown.nButtonIndex;
        const std::string name = CellText(row, kColumnName);
        RunOnWorker([this, index, record = *record, name, done = std::move(done)] {
            // The renamed tester's own subnet is repaired; the binding stays as it is.
            const CSubnetRepair repair =
                m_Engine.RepairTester(m_RunState, CEngine::RepairTargetOf(record), true);
            std::string address = record.m_strIP;
            bool bGoOn = true;
            if (OfferPcChange(repair) == 1) {
                // The tester was told to move: it answers at its new address once it took it.
                address = repair.strNewIp;
                bGoOn = WaitOnWorker(kReaddressSettleMs);
            }
            bool bWritten = false;
            if (bGoOn) {
                if (std::optional<inforecord::Record> info = m_pRecordChannel->Read(address)) {
                    PutTesterName(*info, name);
                    bWritten = m_pRecordChannel->Write(address, *info);
                }
            }
            Deliver([this, index, bWritten, name, shown = record.m_strIP, done] {
                RenameDone(index, bWritten, name, shown);
                if (done)
                    done(index, bWritten);
            });
        });
        return;  // the steps finish when the tester has answered
    }
    ResumeRefreshIfNothingPending();
}

void CDeviceListController::RenameDone(int buttonIndex, bool written, const std::string& name,
                                       const std::string& address) {
    // A button that merely turns usable again tells the operator nothing; the list says it.
    if (!written)
        m_strRenameFailure = RenameFailedText(address);
    if (CRow* row = RowOfButton(buttonIndex)) {
        row->bWriting = false;
        // A name typed again while the write was under way is still to be written.
        if (written && row->cells[kColumnName] == name) {
            row->bNamePending = false;
            DropPendingName();
        } else {
            // The name stays pending; the operator may press again.
            row->bNamePending = true;
        }
    }
    ResumeRefreshIfNothingPending();
}
