#include "ui/qt/CRelayListDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <array>
#include <chrono>

#include "app/CTolvarControlApp.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/HostIpConfig.h"
#include "platform/ThreadTopLevel.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CMessageDlg.h"
#include "ui_RelayListDlg.h"
#include "wire/LinkArea.h"

namespace {

constexpr QPoint kPosition{300, 300};
// A default-address cell may carry a note after the address; an address has at least 7
// characters, so a space after 6 or more characters ends it.
constexpr int kMinAddressBeforeSpace = 6;
// The DNS server argument that leaves the card's DNS servers as they are.
constexpr char kKeepDns[] = "0.0.0.0";

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QString NumberText(int row) {
    return QString::asprintf("%02d", row + 1);
}

std::string Ipv4Text(std::uint32_t value) {
    const std::array<std::uint8_t, 4> ip{
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return FormatIp(ip);
}

}  // namespace

CRelayListDlg::CRelayListDlg(CEngine* pEngine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::RelayListDlg>()),
      m_pEngine(pEngine),
      m_pRecordChannel(std::make_unique<CTesterRecordChannel>()) {
    m_pUi->setupUi(this);
    setModal(false);

    List()->SetOwner(this);
    connect(List(), &CEditListCtrl::CellsMoved, this, [this] { PlaceRenameButtons(); });

    // The name edit box (control 1036) floats over the name cell being edited.
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setObjectName("edit1036");
    m_pNameEdit->setProperty("controlId", 1036);
    m_pNameEdit->installEventFilter(this);

    // The address box takes dotted IPv4 texts only, each part 0 to 255, as it is typed.
    const QString octet = R"((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)?)";
    AddressBox()->setValidator(new QRegularExpressionValidator(
        QRegularExpression("^" + octet + "(\\." + octet + "){0,3}$"), AddressBox()));

    connect(m_pUi->btn1, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pUi->btn2, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_pUi->btn1062, &QPushButton::clicked, this, [this] { UseTypedAddress(); });

    {
        // The button column is as wide as a rename button, whether or not a row shows one yet.
        CDGButton probe(this, List());
        List()->SetButtonWidth(probe.sizeHint().width());
    }

    OnInitDialog();
}

CRelayListDlg::~CRelayListDlg() {
    {
        // A job under way ends (a wait is cut short); jobs not started and results not yet
        // delivered go with the dialog.
        std::lock_guard<std::mutex> lock(m_WorkerLock);
        m_bClosing = true;
        m_Jobs.clear();
    }
    m_WorkerCond.notify_all();
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
    for (CDGButton* pButton : m_RenameButtons)
        delete pButton;
    m_RenameButtons.clear();
    if (m_pUi->list1051)
        m_pUi->list1051->setRowCount(0);
    m_nPendingNames = 0;
}

CEngine* CRelayListDlg::Engine() const {
    return m_pEngine ? m_pEngine : TheApp().m_pEngine.get();
}

CEditListCtrl* CRelayListDlg::List() const {
    return m_pUi->list1051;
}

QLineEdit* CRelayListDlg::AddressBox() const {
    return m_pUi->ip1065;
}

QWidget* CRelayListDlg::Control(int controlId) const {
    for (QWidget* pChild : findChildren<QWidget*>())
        if (pChild->property("controlId").toInt() == controlId)
            return pChild;
    return nullptr;
}

CDGButton* CRelayListDlg::RenameButtonAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_RenameButtons.size()))
        return nullptr;
    return m_RenameButtons[static_cast<std::size_t>(row)];
}

void CRelayListDlg::SetTesterPort(std::uint16_t port) {
    std::unique_lock<std::mutex> lock(m_WorkerLock);
    m_WorkerCond.wait(lock, [this] { return m_Jobs.empty() && !m_bJobRunning; });
    m_pRecordChannel = std::make_unique<CTesterRecordChannel>(port);
}

std::uint32_t CRelayListDlg::AddressBoxValue(const QString& text) {
    const QStringList parts = text.split('.');
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t part =
            i < parts.size() ? std::min<std::uint32_t>(parts[i].toUInt(), 255) : 0;
        value = value << 8 | part;
    }
    return value;
}

// ---- building the list ----

namespace {

void FillTesterRow(CEditListCtrl& list, int row, const CRelayDevice& record) {
    list.SetCellText(row, CEditListCtrl::kColumnNumber, NumberText(row));
    list.SetCellText(row, CEditListCtrl::kColumnName, Text(record.m_strName));
    list.SetCellText(row, CEditListCtrl::kColumnIp, Text(record.m_strIP));
    list.SetCellText(row, CEditListCtrl::kColumnModel, Text(record.m_strModel));
    list.SetCellText(row, CEditListCtrl::kColumnSn, Text(record.m_strSN));
    list.SetCellText(row, CEditListCtrl::kColumnMac, Text(record.m_strMac));
    list.SetCellText(row, CEditListCtrl::kColumnStatus,
                     record.m_nStatus == 1 ? CRelayListDlg::kOnline : CRelayListDlg::kIdle);
    list.SetCellText(row, CEditListCtrl::kColumnButton, QString());
}

void FillDefaultRow(CEditListCtrl& list, int row, const std::string& address) {
    list.SetCellText(row, CEditListCtrl::kColumnNumber, NumberText(row));
    list.SetCellText(row, CEditListCtrl::kColumnName, CRelayListDlg::kNotUpgradedName);
    list.SetCellText(row, CEditListCtrl::kColumnIp, Text(address));
    list.SetCellText(row, CEditListCtrl::kColumnModel, QString());
    list.SetCellText(row, CEditListCtrl::kColumnSn, QString());
    list.SetCellText(row, CEditListCtrl::kColumnMac, CRelayListDlg::kUnknownMac);
    list.SetCellText(row, CEditListCtrl::kColumnStatus, CRelayListDlg::kUnknown);
    list.SetCellText(row, CEditListCtrl::kColumnButton, QString());
}

}  // namespace

bool CRelayListDlg::OnInitDialog() {
    List()->SetUpColumns();
    m_pNameEdit->hide();
    const std::vector<CRelayDevice> testers =
        Engine() ? Engine()->Tables().CopyTesterTable() : std::vector<CRelayDevice>{};
    List()->setRowCount(static_cast<int>(testers.size()));
    for (std::size_t i = 0; i < testers.size(); ++i)
        FillTesterRow(*List(), static_cast<int>(i), testers[i]);
    m_nTesterRows = static_cast<int>(testers.size());
    List()->FitColumns();
    m_pUi->static1069->setEnabled(false);
    return true;
}

int CRelayListDlg::RefreshList(bool bShow) {
    CEditListCtrl& list = *List();
    CEngine* pEngine = Engine();

    // The buttons of the last build go with their rows; their objects are reused for the new
    // rows, which saves making a widget per tester every second.
    m_SpareButtons.assign(m_RenameButtons.rbegin(), m_RenameButtons.rend());
    m_RenameButtons.clear();
    // Names edited but not written go with the rows that showed them; so does a name being
    // typed, whose row may show another tester after the rebuild.
    m_nPendingNames = 0;
    m_pUi->static1078->clear();
    if (NameBoxOpen()) {
        m_bEndingEdit = true;
        m_pNameEdit->hide();
        m_bEndingEdit = false;
    }

    QPointer<QWidget> pFocus = QApplication::focusWidget();

    const std::vector<CRelayDevice> testers =
        pEngine ? pEngine->Tables().CopyTesterTable() : std::vector<CRelayDevice>{};
    const std::vector<CDefaultEntry> defaults =
        pEngine ? pEngine->Tables().CopyDefaultList() : std::vector<CDefaultEntry>{};
    const auto flagged = std::count_if(defaults.begin(), defaults.end(),
                                       [](const CDefaultEntry& e) { return e.nFlag != 0; });

    // No setUpdatesEnabled(false/true) pair around the rebuild: turning updates back on repaints
    // the whole list every second, while SetCellText leaves unchanged cells alone and Qt merges
    // the updates of the changed ones into one paint after we return.
    list.setRowCount(static_cast<int>(testers.size() + static_cast<std::size_t>(flagged)));
    // The selection follows its tester by MAC, or its default address; a selection whose row is
    // gone is dropped rather than left on whatever row now has its number.
    int selected = -1;
    int row = 0;
    for (const CRelayDevice& record : testers) {
        FillTesterRow(list, row, record);
        if (!m_strSelectedMac.isEmpty() && Text(record.m_strMac) == m_strSelectedMac)
            selected = row;
        AddRenameButton(row);
        ++row;
    }
    m_nTesterRows = row;
    for (const CDefaultEntry& entry : defaults) {
        if (entry.nFlag == 0)
            continue;
        FillDefaultRow(list, row, entry.strAddress);
        if (!m_strSelectedIp.isEmpty() && m_strSelectedIp == Text(entry.strAddress) &&
            m_strSelectedMac.indexOf("MAC") > 0)
            selected = row;
        ++row;
    }
    for (CDGButton* pButton : m_SpareButtons)
        pButton->deleteLater();
    m_SpareButtons.clear();
    list.FitColumns();
    m_nSelectedRow = selected;

    list.clearSelection();
    if (m_nSelectedRow >= 0) {
        list.selectRow(m_nSelectedRow);
        list.setCurrentCell(m_nSelectedRow, 0, QItemSelectionModel::Current);
    }

    if (bShow) {
        move(kPosition);
        show();
        raise();
        activateWindow();
    }
    if (pFocus)
        pFocus->setFocus();
    m_bRefreshFlag.store(1);
    return 1;
}

bool CRelayListDlg::AddRenameButton(int row) {
    CDGButton* pButton = nullptr;
    if (!m_SpareButtons.empty()) {
        pButton = m_SpareButtons.back();
        m_SpareButtons.pop_back();
    } else {
        pButton = new CDGButton(this, List());
    }
    if (!pButton)
        return false;
    pButton->setGeometry(List()->CellRect(row, CEditListCtrl::kColumnButton));
    pButton->hide();
    pButton->Assign(row, m_nButtonCounter);
    m_RenameButtons.push_back(pButton);
    ++m_nButtonCounter;
    return true;
}

void CRelayListDlg::PlaceRenameButtons() {
    for (CDGButton* pButton : m_RenameButtons)
        pButton->setGeometry(List()->CellRect(pButton->Row(), CEditListCtrl::kColumnButton));
    if (m_pNameEdit->isVisible() && m_nEditedRow >= 0) {
        QRect rect = List()->CellRect(m_nEditedRow, m_nEditedColumn);
        rect.moveTopLeft(List()->viewport()->mapTo(this, rect.topLeft()));
        m_pNameEdit->setGeometry(rect);
    }
}

void CRelayListDlg::ClearRenameShowFlags() {
    for (CDGButton* pButton : m_RenameButtons)
        pButton->SetShowFlag(0);
}

// ---- selection and name editing ----

void CRelayListDlg::SetSelection(int row, const QString& macText, const QString& ipText) {
    m_nSelectedRow = row;
    m_strSelectedMac = row < 0 ? QString() : macText;
    m_strSelectedIp = row < 0 ? QString() : ipText;
}

void CRelayListDlg::BeginNameEdit(int row, int column) {
    if (row < 0)
        return;
    m_nSelectedRow = m_nEditedRow = row;
    m_nSelectedColumn = m_nEditedColumn = column;
    if (column != CEditListCtrl::kColumnName || row >= m_nTesterRows)
        return;
    if (CEngine* pEngine = Engine())
        pEngine->m_bListRefresh.store(0);  // no refresh may take the cell away while editing

    QRect rect = List()->CellRect(row, column);
    rect.moveTopLeft(List()->viewport()->mapTo(this, rect.topLeft()));
    m_pNameEdit->setGeometry(rect);
    m_pNameEdit->setText(List()->CellText(row, column).left(kNameEditChars));
    m_pNameEdit->show();
    m_pNameEdit->raise();
    m_pNameEdit->setFocus(Qt::OtherFocusReason);
    m_pNameEdit->end(false);
}

void CRelayListDlg::EndNameEdit() {
    if (m_bEndingEdit || !m_pNameEdit->isVisible())
        return;
    m_bEndingEdit = true;
    const QString text = m_pNameEdit->text();
    const bool cellExists =
        m_nEditedRow >= 0 && m_nEditedRow < List()->rowCount() && m_nEditedColumn >= 0;
    if (cellExists && text != List()->CellText(m_nEditedRow, m_nEditedColumn)) {
        List()->SetCellText(m_nEditedRow, m_nEditedColumn, text);
        if (CDGButton* pButton = RenameButtonAt(m_nEditedRow)) {
            // A button already showing holds a pending name already.
            if (pButton->ShowFlag() == 0)
                ++m_nPendingNames;
            pButton->SetShowFlag(1);
            pButton->update();
        }
    }
    m_pNameEdit->hide();
    m_bEndingEdit = false;
    ResumeRefreshIfNothingPending();
}

bool CRelayListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pNameEdit) {
        if (event->type() == QEvent::FocusOut) {
            // A context menu of the box takes the focus for a moment only.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                EndNameEdit();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Enter ends the edit; it does not choose the tester.
                List()->setFocus(Qt::OtherFocusReason);
                EndNameEdit();
                return true;
            }
            if (key == Qt::Key_Escape) {
                // Escape drops the edit, not the whole list.
                m_pNameEdit->setText(List()->CellText(m_nEditedRow, m_nEditedColumn));
                List()->setFocus(Qt::OtherFocusReason);
                EndNameEdit();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CRelayListDlg::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool bEnter =
        (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier);
    if (!bEnter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter chooses the highlighted tester only from the list itself: typed into the address
    // box it means that address, on a button it presses that button. Elsewhere it does nothing.
    QWidget* pFocus = focusWidget();
    if (pFocus == List()) {
        OnOK();
    } else if (pFocus == AddressBox()) {
        UseTypedAddress();
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(pFocus)) {
        if (pButton->isEnabled() && pButton->isVisible())
            pButton->click();
    }
    event->accept();
}

void CRelayListDlg::DropPendingName() {
    if (m_nPendingNames > 0)
        --m_nPendingNames;
}

void CRelayListDlg::ResumeRefreshIfNothingPending() {
    // A name being typed is pending too: the refresh would close its box and lose it.
    if (m_nPendingNames < 1 && !NameBoxOpen())
        if (CEngine* pEngine = Engine())
            pEngine->m_bListRefresh.store(1);
}

bool CRelayListDlg::NameBoxOpen() const {
    return m_pNameEdit->isVisibleTo(this);
}

void CRelayListDlg::ShowRenameFailure(const QString& address) {
    m_pUi->static1078->setText(QString::fromUtf8(kRenameFailedMessage).arg(address));
}

std::optional<CRelayDevice> CRelayListDlg::TesterRecordAtRow(int row) const {
    CEngine* pEngine = Engine();
    if (!pEngine || row < 0 || row >= m_nTesterRows)
        return std::nullopt;
    const std::string mac = List()->CellText(row, CEditListCtrl::kColumnMac).toStdString();
    const std::vector<CRelayDevice> table = pEngine->Tables().CopyTesterTable();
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

void CRelayListDlg::PostOperatorMessage(const std::string& text) const {
    TheApp().SetMessage(text);
    if (CEngine* pEngine = Engine())
        if (IViewBridge* pView = pEngine->ViewBridge())
            pView->PostViewMessage(WM_SHOW_PENDING_MESSAGE);
}

// ---- choosing a tester ----

void CRelayListDlg::WriteDeviceKeys(const std::string& name, const std::string& ip,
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

void CRelayListDlg::ReaddressUnlessBusy() {
    CEngine* pEngine = Engine();
    if (!pEngine)
        return;
    pEngine->RepairSubnet(TheApp(), false);
}

void CRelayListDlg::CloseList(bool bOk) {
    if (bOk)
        QDialog::accept();
    else
        QDialog::reject();
    if (CEngine* pEngine = Engine())
        pEngine->m_bListRefresh.store(0);
    hide();
}

void CRelayListDlg::accept() {
    OnOK();
}

void CRelayListDlg::reject() {
    OnCancel();
}

void CRelayListDlg::OnOK() {
    m_bRefreshFlag.store(0);
    CEngine* pEngine = Engine();
    const int rows = List()->rowCount();
    const int r = m_nSelectedRow;
    if (r < 0 || r >= rows) {
        if (rows == 0) {
            if (pEngine)
                pEngine->m_bListRefresh.store(0);
            hide();
        } else {
            PostOperatorMessage(kSelectMessage);
        }
        return;
    }

    if (pEngine && r < m_nTesterRows) {
        if (std::optional<CRelayDevice> record = TesterRecordAtRow(r)) {
            const CRelayDevice& R = *record;
            if (R.m_nStatus == 1) {
                PostOperatorMessage(kInUseMessage);
                return;
            }
            const std::array<std::uint8_t, 6> mac = CEngine::MacOf(R);
            pEngine->BindTester(TheApp(), "", &R, &mac);
            ReaddressUnlessBusy();
            WriteDeviceKeys(R.m_strName, R.m_strIP, R.m_strModel, R.m_strSN, R.m_strMac,
                            R.m_bAlive);
        }
    } else if (pEngine) {
        std::string address = List()->CellText(r, CEditListCtrl::kColumnIp).toStdString();
        const std::size_t space = address.find(' ');
        if (space != std::string::npos && space >= kMinAddressBeforeSpace)
            address.resize(space);
        pEngine->BindTester(TheApp(), address, nullptr, &::kPlaceholderMac);
        ReaddressUnlessBusy();
        WriteDeviceKeys(kNotUpgradedName, address, "", "", kPlaceholderMac, 1);
    }

    if (pEngine)
        if (IViewBridge* pView = pEngine->ViewBridge())
            pView->WriteWordCenter(linkarea::kCenterNormal);
    ClearRenameShowFlags();
    TheApp().m_nManualSelect.store(0);
    CloseList(true);
}

void CRelayListDlg::UseTypedAddress() {
    m_bRefreshFlag.store(0);
    const std::uint32_t value = AddressBoxValue(AddressBox()->text());
    if (value == 0)
        return;
    const std::string typed = Ipv4Text(value);
    CEngine* pEngine = Engine();
    if (!pEngine)
        return;

    const int rows = std::min(pEngine->m_nDeviceCount.load(), List()->rowCount());
    for (int row = 0; row < rows; ++row)
        if (List()->CellText(row, CEditListCtrl::kColumnIp).toStdString().find(typed) !=
            std::string::npos) {
            PostOperatorMessage(kListedAddressMessage);
            return;
        }

    TheApp().m_nManualSelect.store(1);
    IViewBridge* pView = pEngine->ViewBridge();
    if (pView)
        pView->WriteWordCenter(linkarea::kCenterNormal);
    // The typed address joins the addresses the tester monitor probes; once is enough.
    pEngine->Tables().AddDefaultAddress(typed);
    pEngine->m_bBound.store(1);
    pEngine->BindTester(TheApp(), typed, nullptr, &::kPlaceholderMac);
    RepairSubnet(true);
    pEngine->m_bBound.store(1);
    WriteDeviceKeys(kNotUpgradedName, typed, "", "", kPlaceholderMac, 1);
    CloseList(true);
}

void CRelayListDlg::OnCancel() {
    m_bRefreshFlag.store(0);
    ClearRenameShowFlags();
    TheApp().m_nManualSelect.store(0);
    CloseList(false);
}

// ---- subnet repair and the PC change ----

int CRelayListDlg::RepairSubnet(bool bInteractive) {
    CEngine* pEngine = Engine();
    if (!pEngine)
        return 0;
    return OfferPcChange(pEngine->RepairSubnet(TheApp(), bInteractive));
}

int CRelayListDlg::OfferPcChange(const CSubnetRepair& repair) {
    // Once per change of the tester's address.
    if (repair.nResult == 1 || !repair.pcChange || m_bDeviceChanged.exchange(0) == 0)
        return repair.nResult;
    {
        std::lock_guard<std::mutex> lock(m_PcChangeLock);
        m_PendingPcChange = repair.pcChange;
    }
    PostOperatorMessage(kPcChangeQuestion);
    return 0;
}

bool CRelayListDlg::HasPendingPcChange() const {
    std::lock_guard<std::mutex> lock(m_PcChangeLock);
    return m_PendingPcChange.has_value();
}

void CRelayListDlg::SetMessageDialog(CMessageDlg* pMessageDlg) {
    if (m_pMessageDlg)
        disconnect(m_pMessageDlg, nullptr, this, nullptr);
    m_pMessageDlg = pMessageDlg;
    if (pMessageDlg)
        connect(pMessageDlg, &CMessageDlg::Answered, this, [this, pMessageDlg](int result) {
            OnMessageAnswered(pMessageDlg->Text(), result);
        });
}

void CRelayListDlg::OnMessageAnswered(const QString& text, int result) {
    // An answer belongs to the message on screen; only the question's own answer settles it.
    if (text != QString::fromUtf8(kPcChangeQuestion))
        return;
    std::optional<CPcChange> change;
    {
        std::lock_guard<std::mutex> lock(m_PcChangeLock);
        change.swap(m_PendingPcChange);
    }
    CEngine* pEngine = Engine();
    if (!change || result != CMessageDlg::kConfirm || !pEngine)
        return;
    // The adapter change may take seconds (the network manager, a DHCP client to stop): the
    // operator sees that it runs and how it ended.
    PostOperatorMessage(PcChangingMessage(change->strIp));
    RunInBackground([this, pEngine, change = *change] {
        const int result = SetStaticAddress(*pEngine->m_AdapterInventory.AdapterConfig(),
                                            pEngine->CurrentAdapterCopy(), kKeepDns, change.strIp,
                                            change.strMask, change.strGateway);
        PostOperatorMessage(result > 0 ? PcChangedMessage(change.strIp) : kPcChangeFailedMessage);
        Deliver([this, result] { emit PcChangeFinished(result); });
    });
}

std::string CRelayListDlg::PcChangingMessage(const std::string& ip) {
    return "Changing the PC IP address to " + ip + ", please wait...";
}

std::string CRelayListDlg::PcChangedMessage(const std::string& ip) {
    return "The PC IP address is now " + ip + ".";
}

// ---- the worker ----

void CRelayListDlg::RunInBackground(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_WorkerLock);
        m_Jobs.push_back(std::move(job));
        if (!m_WorkerThread.joinable())
            m_WorkerThread = std::thread([this] { WorkerLoop(); });
    }
    m_WorkerCond.notify_all();
}

void CRelayListDlg::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_WorkerLock);
    for (;;) {
        m_WorkerCond.wait(lock, [this] { return m_bClosing || !m_Jobs.empty(); });
        if (m_bClosing)
            return;
        std::function<void()> job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        m_bJobRunning = true;
        lock.unlock();
        platform::RunCaught("device list worker", job);
        lock.lock();
        m_bJobRunning = false;
        m_WorkerCond.notify_all();
    }
}

bool CRelayListDlg::WaitOnWorker(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_WorkerLock);
    return !m_WorkerCond.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return m_bClosing; });
}

void CRelayListDlg::Deliver(std::function<void()> result) {
    {
        std::lock_guard<std::mutex> lock(m_WorkerLock);
        if (m_bClosing)
            return;
        m_Delivered.push_back(std::move(result));
    }
    QMetaObject::invokeMethod(this, &CRelayListDlg::RunDelivered, Qt::QueuedConnection);
}

void CRelayListDlg::RunDelivered() {
    std::deque<std::function<void()>> results;
    {
        std::lock_guard<std::mutex> lock(m_WorkerLock);
        results.swap(m_Delivered);
    }
    for (const auto& result : results)
        result();
}

void CRelayListDlg::StartRename(CDGButton* pButton, const CRelayDevice& record,
                                const std::string& name) {
    CEngine* pEngine = Engine();
    if (!pEngine)
        return;
    pButton->SetWriting(true);
    m_pUi->static1078->clear();
    const int index = pButton->Index();
    CTesterRecordChannel* pChannel = m_pRecordChannel.get();
    RunInBackground([this, pEngine, pChannel, index, record, name] {
        // The renamed tester's own subnet is repaired; the binding stays as it is.
        const CSubnetRepair repair =
            pEngine->RepairTester(TheApp(), CEngine::RepairTargetOf(record), true);
        std::string address = record.m_strIP;
        bool bGoOn = true;
        if (OfferPcChange(repair) == 1) {
            // The tester was told to move: it answers at its new address once it took it.
            address = repair.strNewIp;
            bGoOn = WaitOnWorker(kReaddressSettleMs);
        }
        bool bWritten = false;
        if (bGoOn) {
            if (std::optional<inforecord::Record> info = pChannel->Read(address)) {
                PutTesterName(*info, name);
                bWritten = pChannel->Write(address, *info);
            }
        }
        Deliver([this, index, bWritten, name, shown = record.m_strIP] {
            OnRenameDone(index, bWritten, name, shown);
        });
    });
}

void CRelayListDlg::OnRenameDone(int buttonIndex, bool written, const std::string& name,
                                 const std::string& address) {
    // A button that merely turns usable again tells the operator nothing; the list says it.
    if (!written)
        ShowRenameFailure(Text(address));
    const auto it = std::find_if(m_RenameButtons.begin(), m_RenameButtons.end(),
                                 [buttonIndex](CDGButton* b) { return b->Index() == buttonIndex; });
    if (it != m_RenameButtons.end()) {
        CDGButton* pButton = *it;
        pButton->SetWriting(false);
        // A name typed again while the write was under way is still to be written.
        const std::string now =
            List()->CellText(pButton->Row(), CEditListCtrl::kColumnName).toStdString();
        if (written && now == name) {
            pButton->SetShowFlag(0);
            DropPendingName();
        } else {
            // The name stays pending; the operator may press again.
            pButton->SetShowFlag(1);
            pButton->update();
        }
    }
    ResumeRefreshIfNothingPending();
    emit RenameFinished(buttonIndex, written);
}
