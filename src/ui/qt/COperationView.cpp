#include "ui/qt/COperationView.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>
#include <utility>

#include "app/AutostartEntry.h"
#include "app/CTolvarControlApp.h"
#include "app/LocalMessageSocket.h"
#include "app/StatusReport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "netcfg/HostIpConfig.h"
#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/Signals.h"
#include "platform/ThreadTopLevel.h"
#include "ui/OperationViewTexts.h"
#include "ui/qt/CMessageDlg.h"
#include "ui/qt/CNetCardListDlg.h"
#include "ui/qt/CNetCardParaDlg.h"
#include "ui/qt/CRWDeviceFlashDlg.h"
#include "ui/qt/CRelayListDlg.h"
#include "ui_OperationView.h"
#include "wire/SearchFrames.h"
#include "wire/TesterState.h"

namespace {

using testerstate::kGateway;
using testerstate::kIp;
using testerstate::kMask;

std::array<std::uint8_t, 4> Quad(const std::array<std::uint8_t, 19>& state, std::size_t offset) {
    return {state[offset], state[offset + 1], state[offset + 2], state[offset + 3]};
}

std::array<std::uint8_t, 4> Quad(const std::uint8_t (&bytes)[4]) {
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The hook library's entry point: an integer and the view as an opaque handle.
using SetHookProc = int (*)(int, void*);

}  // namespace

COperationView::COperationView(QWidget* parent, std::string linkName)
    : QWidget(parent),
      m_pUi(std::make_unique<Ui::OperationView>()),
      m_Link(*this, std::move(linkName)),
      m_strAutostartPath(kAutostartEntryPath) {
    m_pUi->setupUi(this);
    m_pUi->tree1012->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);  // the client edge
    ConnectForm();
    // The initial update: the link area, then the view is known to the threads.
    m_Link.OpenLinkArea();
    m_bRegistered.store(1);
}

COperationView::~COperationView() {
    // Nobody from outside may start a reaction on a view that is going.
    StopLocalMessageServer();
    // An address change under way is let finish: a card left half-configured is worse than the
    // wait. Its result is dropped with the view.
    WaitForAddressWorker();
    StopCaptureStarts();
    m_bRegistered.store(0);
    if (CEngine* engine = Engine()) {
        if (engine->ViewBridge() == this) {
            // The engine's stop also ends the link thread through this bridge.
            engine->StopThreads(true);
            engine->SetViewBridge(nullptr);
        }
    }
    // The link thread reaches the device list: it ends before the dialogs go.
    m_Link.StopLinkThread();
    CAdapterInventory::SetAdapterTextDisplay(nullptr);
    m_pRelayListShared.store(nullptr);
    m_pDeviceFlashDlg.reset();
    m_pNetCardListDlg.reset();
    m_pRelayListDlg.reset();
    m_pMessageDlg.reset();
}

CEngine* COperationView::Engine() const {
    return TheApp().m_pEngine.get();
}

void COperationView::ConnectForm() {
    const std::pair<QPushButton*, std::function<void()>> commands[] = {
        {m_pUi->btn1002, [this] { ShowCardList(); }},
        {m_pUi->btn1003, [this] { ShowCardDetails(); }},
        {m_pUi->btn1004, [this] { StartCaptureInBackground(); }},
        {m_pUi->btn1005, [this] { StartCaptureInBackground(); }},
        {m_pUi->btn1006, [this] { ShowMonitorState(); }},
        {m_pUi->btn1007, [this] { ShowTesterList(); }},
        {m_pUi->btn1008, [this] { ShowTesterInfo(); }},
        {m_pUi->btn1009, [this] { TestConnect(); }},
        {m_pUi->btn1010, [this] { RegisterRunAtLogon(); }},
        {m_pUi->btn1044, [this] { RestoreDhcp(); }},
        {m_pUi->btn1045, [this] { SetConnectAddress({}); }},
        {m_pUi->btn1047, [this] { SendSearchQuery(); }},
        {m_pUi->btn1048, [this] { StartCaptureInBackground(); }},
        {m_pUi->btn1056, [this] { ShowAllAdapters(); }},
        {m_pUi->btn1070, [this] { SelectFirstAdapter(); }},
        {m_pUi->btn1072, [this] { ShowBindingInformation(); }},
    };
    for (const auto& [button, action] : commands)
        connect(button, &QPushButton::clicked, this, action);
    // 1071, 1073 to 1077 and 1079 have no action.
    connect(m_pUi->cmb1001, &QComboBox::currentIndexChanged, this, [this] { OnCardSelChange(); });
}

QWidget* COperationView::FormControl(int controlId) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").toInt() == controlId)
            return w;
    return nullptr;
}

void COperationView::QueueOnUiThread(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// ---- start-up ----

void COperationView::CreateDialogs() {
    if (!m_pMessageDlg)
        m_pMessageDlg = std::make_unique<CMessageDlg>();
    CreateDeviceList();
    if (!m_pNetCardListDlg)
        m_pNetCardListDlg = std::make_unique<CNetCardListDlg>(nullptr, nullptr, this);
    if (!m_pDeviceFlashDlg)
        m_pDeviceFlashDlg = std::make_unique<CRWDeviceFlashDlg>();
}

CRelayListDlg* COperationView::CreateDeviceList() {
    if (!m_pRelayListDlg) {
        m_pRelayListDlg = std::make_unique<CRelayListDlg>();
        // Its PC-change question is answered in the message dialog.
        if (!m_pMessageDlg)
            m_pMessageDlg = std::make_unique<CMessageDlg>();
        m_pRelayListDlg->SetMessageDialog(m_pMessageDlg.get());
        m_pRelayListShared.store(m_pRelayListDlg.get());
    }
    return m_pRelayListDlg.get();
}

void COperationView::StartControlCenter() {
    CreateDialogs();
    CAdapterInventory::SetAdapterTextDisplay([this](const std::string& text) {
        const QString qtext = QString::fromStdString(text);
        if (QThread::currentThread() == thread())
            ShowTextWindow(QString::fromUtf8(kApplicationTitle), qtext);
        else
            QueueOnUiThread(
                [this, qtext] { ShowTextWindow(QString::fromUtf8(kApplicationTitle), qtext); });
    });
    if (auto setHook = reinterpret_cast<SetHookProc>(TheApp().m_pfnSetHook))
        setHook(1, static_cast<void*>(this));
    if (CEngine* engine = Engine()) {
        engine->SetViewBridge(this);
        engine->StartEngine();
    }
    StartLocalMessageServer(localmsg::SocketFolder());
}

bool COperationView::StartLocalMessageServer(const std::string& folder) {
    StopLocalMessageServer();
    auto server = std::make_unique<CLocalMessageServer>(
        [this](unsigned msg, std::function<void(std::intptr_t)> done) {
            // Runs on the UI thread; dropped by Qt when the view is gone first.
            return QMetaObject::invokeMethod(
                this, [this, msg, done] { OnViewMessage(msg, done); }, Qt::QueuedConnection);
        },
        [this](bool json) {
            const CStatusSnapshot snapshot = CollectStatus(
                Engine(),
                m_Link.IsLinkAreaOpen() ? m_Link.CurrentCopy()[linkarea::kOffWordCenter] : -1);
            return json ? RenderStatusJson(snapshot) : RenderStatusText(snapshot);
        });
    std::string error;
    if (!server->Start(folder, &error)) {
        std::fprintf(stderr, "tolvar-center: no local message socket: %s\n", error.c_str());
        return false;
    }
    m_pLocalServer = std::move(server);
    return true;
}

void COperationView::StopLocalMessageServer() {
    if (m_pLocalServer)
        m_pLocalServer->Stop();
    m_pLocalServer.reset();
}

// ---- view messages ----

void COperationView::PostViewMessage(unsigned msg, std::intptr_t, std::intptr_t) {
    QueueOnUiThread([this, msg] { OnViewMessage(msg); });
}

void COperationView::OnViewMessage(unsigned msg, std::function<void(std::intptr_t)> done) {
    auto answer = [this, msg, done = std::move(done)](std::intptr_t result) {
        emit ViewMessageHandled(msg, result);
        if (done)
            done(result);
    };
    std::intptr_t result = 0;
    switch (msg) {
        case WM_SHOW_DEVICE_LIST:
            ShowTesterList();
            break;
        case WM_SHOW_CARD_LIST:
            ShowCardList();
            break;
        case WM_SHOW_TESTER_INFO:
            ShowTesterInfo();
            break;
        case WM_REFRESH_DEVICE_LIST:
            RefreshDeviceList();
            break;
        case WM_SHOW_PENDING_MESSAGE:
            ShowPendingMessage();
            break;
        case WM_CHECK_TESTER_SUBNET:
            result = CheckBoundTesterSubnet();
            break;
        case WM_TESTER_IN_USE:
            SendSearchQuery();
            MarkBoundTesterInUse(1);
            result = 1;
            break;
        case WM_TESTER_IDLE:
            MarkBoundTesterInUse(0);
            result = 1;
            break;
        case WM_SET_CONNECT_ADDRESS:
            SetConnectAddress(std::move(answer));
            return;
        default:
            break;
    }
    answer(result);
}

void COperationView::ShowPendingMessage() {
    if (!m_pMessageDlg)
        m_pMessageDlg = std::make_unique<CMessageDlg>();
    m_pMessageDlg->ShowMessage(QString::fromStdString(TheApp().GetMessage()));
}

void COperationView::RefreshDeviceList() {
    CEngine* engine = Engine();
    if (m_pRelayListDlg && engine && engine->m_bListRefresh.load() != 0)
        m_pRelayListDlg->RefreshList(false);
}

void COperationView::MarkBoundTesterInUse(int state) {
    m_Control.MarkBoundTesterInUse(state);
}

int COperationView::CheckBoundTesterSubnet() {
    CEngine* engine = Engine();
    if (IsBoundTesterSilent() || !engine)
        return 0;
    const std::array<std::uint8_t, 19> state = engine->TesterStateCopy();
    const NetCardInfo card = engine->CurrentAdapterCopy();
    // Also called on the link thread: the device list's repair may be run from any thread.
    CRelayListDlg* list = m_pRelayListShared.load();
    if (state[kIp] != 0 && card.addresses[0][0] != 0 && list)
        return list->RepairSubnet(true);
    return -1;
}

// ---- commands ----

int COperationView::StartCapture(int index) {
    CEngine* engine = Engine();
    return engine ? engine->StartCapture(index) : -1;
}

int COperationView::OpenSelectedCard() {
    CEngine* engine = Engine();
    const int r = StartCapture(engine ? engine->m_nSelectedAdapter.load() : 0);
    if (r == -5) {
        std::string text = kCardOpenFailedMessage;
        if (!HasCaptureRight())
            text += "\n" + BuildCaptureRightText(platform::GetExecutablePath());
        TheApp().SetMessage(text);
        PostViewMessage(WM_SHOW_PENDING_MESSAGE, 0, 0);
    }
    return r;
}

bool COperationView::HasCaptureRight() const {
    return platform::HasCaptureRight();
}

void COperationView::StartCaptureInBackground() {
    if (m_bCaptureStartQueued.exchange(1))
        return;
    // Its failure reaches the operator as a posted message, as from the process monitor.
    if (!m_CaptureStarter.Post([this] {
            m_bCaptureStartQueued.store(0);
            OpenSelectedCard();
        }))
        m_bCaptureStartQueued.store(0);
}

void COperationView::ShowCardList() {
    if (!m_pNetCardListDlg)
        m_pNetCardListDlg = std::make_unique<CNetCardListDlg>(nullptr, nullptr, this);
    // Topmost where it is, without moving or sizing it.
    m_pNetCardListDlg->show();
    m_pNetCardListDlg->raise();
    m_pNetCardListDlg->activateWindow();
}

void COperationView::ShowTesterList() {
    CRelayListDlg* list = CreateDeviceList();
    if (CEngine* engine = Engine())
        engine->m_bListRefresh.store(1);
    list->RefreshList(true);
}

void COperationView::ShowTesterInfo() {
    CEngine* engine = Engine();
    if (!engine)
        return;
    // The probe stays paused until the last step, also across the settling time.
    auto pause = std::make_shared<CProbePause>(engine);
    if (m_pRelayListDlg && m_pRelayListDlg->RepairSubnet(true) == 1) {
        // The tester takes its new address; the windows stay responsive meanwhile.
        QTimer::singleShot(CRelayListDlg::kReaddressSettleMs, this,
                           [this, pause] { ShowTesterInfoAfterRepair(); });
        return;
    }
    ShowTesterInfoAfterRepair();
}

void COperationView::ShowTesterInfoAfterRepair() {
    CEngine* engine = Engine();
    if (!engine)
        return;
    if (engine->m_bBound.load() != 0) {
        if (!m_pDeviceFlashDlg)
            m_pDeviceFlashDlg = std::make_unique<CRWDeviceFlashDlg>();
        m_pDeviceFlashDlg->ShowAndRead();
    } else if (engine->m_nDeviceCount.load() == 0) {
        TheApp().SetMessage(kNoTesterMessage);
        PostViewMessage(WM_SHOW_PENDING_MESSAGE, 0, 0);
    } else {
        ShowTesterList();
    }
}

void COperationView::TestConnect() {
    CEngine* engine = Engine();
    CProbePause pause(engine);
    std::array<std::uint8_t, 4> boundIp{};
    if (engine)
        boundIp = engine->Tables().BoundTester().ip;
    const int r = TryConnect(FormatIp(boundIp));
    ShowMessageBox(QString::fromUtf8(r != 0 ? "联机成功！" : "联机失败！"));
}

void COperationView::RegisterRunAtLogon() {
    // Without the rights to write the machine-wide entry nothing is written and nothing said.
    WriteAutostartEntry(m_strAutostartPath, platform::GetExecutablePath());
}

void COperationView::RestoreDhcp() {
    if (CEngine* engine = Engine())
        ::RestoreDhcp(*engine->m_AdapterInventory.AdapterConfig(), engine->CurrentAdapterCopy());
}

void COperationView::SetConnectAddress(std::function<void(std::intptr_t)> done) {
    if (done)
        m_AddressWaiters.push_back(std::move(done));
    if (m_bAddressChangeRunning)
        return;
    m_bAddressChangeRunning = true;
    if (m_AddressThread.joinable())
        m_AddressThread.join();  // the last change has handed over its result already
    try {
        m_AddressThread = std::thread([this] {
            // A change that throws ends as a failed one.
            std::intptr_t result = -1;
            platform::RunCaught("address change",
                                [this, &result] { result = ApplyConnectAddress(); });
            // The destructor joins this thread first; Qt drops the call when the view is gone.
            QueueOnUiThread([this, result] { FinishConnectAddress(result); });
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tolvar-center: no thread for the address change: %s\n", e.what());
        FinishConnectAddress(-1);
    }
}

void COperationView::WaitForAddressWorker() {
    if (m_AddressThread.joinable())
        m_AddressThread.join();
}

int COperationView::ApplyConnectAddress() {
    CEngine* engine = Engine();
    if (!engine)
        return -1;
    return SetStaticAddress(*engine->m_AdapterInventory.AdapterConfig(),
                            engine->CurrentAdapterCopy(), kDefaultDnsServer, kConnectIp,
                            kConnectMask, kConnectGateway);
}

void COperationView::FinishConnectAddress(std::intptr_t result) {
    m_bAddressChangeRunning = false;
    std::vector<std::function<void(std::intptr_t)>> waiters;
    waiters.swap(m_AddressWaiters);
    for (const auto& done : waiters)
        done(result);
}

void COperationView::SendSearchQuery() {
    if (CEngine* engine = Engine())
        engine->SendSearchRequest(search::SEARCH_QUERY);
}

void COperationView::ShowAllAdapters() {
    if (CEngine* engine = Engine())
        engine->m_AdapterInventory.ShowAllAdapters();
}

void COperationView::SelectFirstAdapter() {
    CEngine* engine = Engine();
    if (!engine)
        return;
    try {
        engine->m_AdapterInventory.SelectAdapter(true, 0);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

void COperationView::OnCardSelChange() {
    CEngine* engine = Engine();
    if (!engine)
        return;
    const int index = m_pUi->cmb1001->currentIndex();
    engine->m_nSelectedAdapter.store(index);
    // The running capture stays on its card until the card is opened again.
    try {
        engine->m_AdapterInventory.SelectAdapter(false, index);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

std::string COperationView::MonitorStateText() const {
    CEngine* engine = Engine();
    if (!engine)
        return {};
    CMonitorStateInput in;
    const NetCardInfo card = engine->CurrentAdapterCopy();
    in.cardIp = Quad(card.addresses[0]);
    in.strCardDescription =
        std::string(card.description, strnlen(card.description, sizeof(card.description)));
    const CBoundTester bound = engine->Tables().BoundTester();
    in.boundIp = bound.ip;
    in.boundMac = bound.mac;
    in.bBound = engine->m_bBound.load() != 0;
    in.bKivaRunning = engine->m_bKivaRunning.load() != 0;
    in.testerIp = Quad(engine->TesterStateCopy(), kIp);
    in.nInSubnet = engine->m_AdapterInventory.IsTesterInAdapterSubnet();
    return BuildMonitorStateText(in);
}

void COperationView::ShowMonitorState() {
    if (Engine())
        ShowMessageBox(QString::fromStdString(MonitorStateText()));
}

void COperationView::ShowCardDetails() {
    CEngine* engine = Engine();
    std::vector<NetCardInfo> cards;
    if (engine)
        for (int i = 0; i < engine->m_AdapterInventory.GetCount(); ++i)
            cards.push_back(engine->m_AdapterInventory.GetRecordCopy(i));
    ShowTextWindow(QString(), QString::fromStdString(BuildCardDetailsText(cards)));
}

std::string COperationView::BindingInformationLine() const {
    CBindingInfoInput in;
    if (CEngine* engine = Engine()) {
        const std::array<std::uint8_t, 19> state = engine->TesterStateCopy();
        in.testerIp = Quad(state, kIp);
        in.testerMask = Quad(state, kMask);
        in.testerGateway = Quad(state, kGateway);
        in.boundMac = engine->Tables().BoundMac();
    }
    in.strConnectIp = TheApp().GetConnectIP();
    const linkarea::LinkBytes link = m_Link.CurrentCopy();
    in.nWordZentrimax = link[linkarea::kOffWordZentrimax];
    in.nWordCenter = link[linkarea::kOffWordCenter];
    in.nZMStart = link[linkarea::kOffZMStart];
    in.nZMStop = link[linkarea::kOffZMStop];
    return BuildBindingInfoLine(in);
}

void COperationView::ShowBindingInformation() {
    ShowMessageBox(QString::fromStdString(BindingInformationLine()));
}

void COperationView::ShowMessageBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Ok, this);
    box.exec();
}

void COperationView::ShowTextWindow(const QString& title, const QString& text) {
    CNetCardParaDlg dlg(this);
    if (!title.isEmpty())
        dlg.setWindowTitle(title);
    dlg.SetText(text);
    dlg.exec();
}

// ---- IViewBridge ----

void COperationView::SetCardItems(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    QueueOnUiThread([this, list] {
        // Filling the box is no selection by the operator.
        QSignalBlocker block(m_pUi->cmb1001);
        m_pUi->cmb1001->clear();
        m_pUi->cmb1001->addItems(list);
    });
}

QStringList COperationView::CardItems() const {
    QStringList list;
    for (int i = 0; i < m_pUi->cmb1001->count(); ++i)
        list << m_pUi->cmb1001->itemText(i);
    return list;
}

void COperationView::SelectCardItem(int index) {
    QueueOnUiThread([this, index] {
        QSignalBlocker block(m_pUi->cmb1001);
        m_pUi->cmb1001->setCurrentIndex(index);
    });
}

void COperationView::RequestLinkThreadStop() {
    m_Link.RequestLinkThreadStop();
}

bool COperationView::WaitLinkThreadStop(unsigned timeoutMs) {
    return m_Link.WaitLinkThreadStop(timeoutMs);
}

bool COperationView::IsTestSoftwareWorking() const {
    return m_Link.IsZentrimaxWorking();
}

void COperationView::SetTestSoftwareWorking(bool working) {
    m_Link.SetZentrimaxWorking(working);
}

void COperationView::WriteWordCenter(std::uint8_t value) {
    m_Link.SetWordCenter(value);
}

void COperationView::WriteAliveMark() {
    m_Link.SetAliveMark();
}

void COperationView::WriteWordZentrimax(std::uint8_t value) {
    m_Link.SetWordZentrimax(value);
}

bool COperationView::IsLinkThreadRunning() const {
    return m_Link.IsLinkThreadRunning();
}

void COperationView::StartLinkThread() {
    m_Link.StartLinkThread();
}

bool COperationView::DeviceListExists() const {
    return m_pRelayListShared.load() != nullptr;
}

void COperationView::MarkDeviceChanged() {
    if (CRelayListDlg* list = m_pRelayListShared.load())
        list->MarkDeviceChanged();
}

bool COperationView::DeviceListRefreshWanted() {
    // The 204 reaction then looks at the engine's own refresh request.
    CRelayListDlg* list = m_pRelayListShared.load();
    return list && list->RefreshFlag();
}

int COperationView::TryConnect(const std::string& ip) {
    std::array<std::uint8_t, 4> address{};
    ParseAddressText(ip, address);
    return m_Control.TryConnect(address);
}

void COperationView::WriteDeviceIP(const std::string& ip) {
    std::array<std::uint8_t, 4> address{};
    ParseAddressText(ip, address);
    m_Control.WriteDeviceIP(address);
}

int COperationView::ReadQvaConfig() {
    return m_Control.ReadQvaConfig();
}

int COperationView::ComSub() {
    return TheApp().m_nComSub.load();
}

void COperationView::PostCloseRequest() {
    if (IAppShell* shell = TheApp().Shell())
        shell->PostCloseRequest();
}
