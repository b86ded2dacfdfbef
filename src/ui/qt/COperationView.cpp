/*
 * Turns button clicks and messages from other threads into work for the controller, the engine and
 * a set of dialogs. A click goes through a lambda to a method of the view. A thread's message is
 * queued to the UI thread, where OnViewMessage hands it to the controller. The larger dialogs are
 * made on first need and reused, while message boxes and text windows live for one call. Other
 * threads reach the device list only through the atomic m_pRelayListShared. Capture starts run on
 * a worker of their own, and the destructor ends the threads before it deletes the dialogs they
 * may reach.
 */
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

#include "app/CTolvarControlApp.h"
#include "app/linux/AutostartEntry.h"
#include "engine/CEngine.h"
#include "netcfg/HostIpConfig.h"
#include "platform/AppDirectory.h"
#include "ui/qt/CMessageDlg.h"
#include "ui/qt/CNetCardListDlg.h"
#include "ui/qt/CNetCardParaDlg.h"
#include "ui/qt/CRWDeviceFlashDlg.h"
#include "ui/qt/CRelayListDlg.h"
#include "ui_OperationView.h"

namespace {

// The hook library's entry point: an integer and the view as an opaque handle.
using SetHookProc = int (*)(int, void*);

}  // namespace

COperationView::COperationView(CTolvarControlApp& root, QWidget* parent)
    : QWidget(parent),
      m_Root(root),
      m_pUi(std::make_unique<Ui::OperationView>()),
      m_pController(std::make_unique<COperationController>(*this, root.Engine(), root.Control(),
                                                           root.Link())),
      m_strAutostartPath(kAutostartEntryPath) {
    m_pUi->setupUi(this);
    m_pUi->tree1012->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);  // the client edge
    // Connected after setupUi, so nothing the form does to the card box while it is built counts
    // as a selection.
    ConnectForm();
    // The initial update: the link area, then the view is known to the threads.
    m_Root.AttachView(*this);
}

COperationView::~COperationView() {
    // Nobody from outside may start a reaction on a view that is going.
    m_Root.StopLocalMessageServer();
    // An address change under way is let finish: a card left half-configured is worse than the
    // wait. Its result is dropped with the view.
    m_pController->WaitForAddressWorker();
    // The worker's job calls OpenSelectedCard on this object, so it has to end while the members
    // still exist. By now a derived part is already destroyed and a late job would run this
    // class's OpenSelectedCard; a subclass that overrides it must call StopCaptureStarts in its
    // own destructor.
    StopCaptureStarts();
    // The engine's threads and the link thread end before the dialogs they reach go.
    m_Root.DetachView(*this);
    // The display handler captured this view, so it is taken out before the view goes.
    CAdapterInventory::SetAdapterTextDisplay(nullptr);
    m_pRelayListShared.store(nullptr);
    m_pDeviceFlashDlg.reset();
    m_pNetCardListDlg.reset();
    // Goes before the message dialog, because the device list holds a plain pointer to it
    // (SetMessageDialog).
    m_pRelayListDlg.reset();
    m_pMessageDlg.reset();
}

CEngine& COperationView::Engine() const {
    return m_Root.Engine();
}

// The former controller is destroyed here. The button actions look up m_pController at each click,
// so they need no reconnecting.
void COperationView::SetController(std::unique_ptr<COperationController> controller) {
    m_pController = std::move(controller);
}

// The lambdas call the view's methods through this, so for the virtual ones an override in a
// subclass is what a click reaches.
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

// Searches the children at all depths for the dynamic property "controlId". A widget without the
// property reads as 0, so 0 is no usable id: it would match the first such widget.
QWidget* COperationView::FormControl(int controlId) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").toInt() == controlId)
            return w;
    return nullptr;
}

// Queued even when the caller is already on the UI thread: the work runs after the current handler
// has returned, in the order of posting, and is dropped if the view is destroyed first.
void COperationView::QueueOnUiThread(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// ---- start-up ----

void COperationView::CreateDialogs() {
    if (!m_pMessageDlg)
        m_pMessageDlg = std::make_unique<CMessageDlg>();
    CreateDeviceList();
    // The constructor of the card list also fills the view's card box. That goes through
    // SetCardItems, so the box changes only once the event loop runs.
    if (!m_pNetCardListDlg)
        m_pNetCardListDlg = std::make_unique<CNetCardListDlg>(Engine(), *this);
    if (!m_pDeviceFlashDlg)
        m_pDeviceFlashDlg =
            std::make_unique<CRWDeviceFlashDlg>(Engine(), m_Root.RunState(), m_Root.Notice());
}

CRelayListDlg* COperationView::CreateDeviceList() {
    if (!m_pRelayListDlg) {
        m_pRelayListDlg =
            std::make_unique<CRelayListDlg>(Engine(), m_Root.RunState(), m_Root.Notice());
        // Its PC-change question is answered in the message dialog.
        if (!m_pMessageDlg)
            m_pMessageDlg = std::make_unique<CMessageDlg>();
        m_pRelayListDlg->SetMessageDialog(m_pMessageDlg.get());
        // Published last: a thread that sees the pointer finds a list which already has its
        // message dialog.
        m_pRelayListShared.store(m_pRelayListDlg.get());
    }
    return m_pRelayListDlg.get();
}

// The dialogs, the text display and the hook are in place before the root starts the core, so that
// messages from its threads find them ready.
void COperationView::StartControlCenter() {
    CreateDialogs();
    CAdapterInventory::SetAdapterTextDisplay([this](const std::string& text) {
        const QString qtext = QString::fromStdString(text);
        // On the UI thread the window opens at once and the caller waits until it is closed. Any
        // other thread only queues it and goes on; the text is captured by value for that reason.
        if (QThread::currentThread() == thread())
            ShowTextWindow(QString::fromUtf8(kApplicationTitle), qtext);
        else
            QueueOnUiThread(
                [this, qtext] { ShowTextWindow(QString::fromUtf8(kApplicationTitle), qtext); });
    });
    // Without a hook function the step is skipped. The handle is a COperationView pointer turned
    // into void*; with several base classes it must be cast back to exactly that type, not to
    // IViewBridge or another base.
    if (auto setHook = reinterpret_cast<SetHookProc>(m_Root.m_pfnSetHook))
        setHook(1, static_cast<void*>(this));
    m_Root.StartControlCenter();
}

// ---- view messages ----

void COperationView::PostViewMessage(unsigned msg, std::intptr_t, std::intptr_t) {
    // Neither the two extra values nor the result are passed on; a caller that wants the result
    // uses QueueViewMessage.
    QueueOnUiThread([this, msg] { OnViewMessage(msg); });
}

// The return value says only that the call was queued. The result comes later through done, which
// never runs if the view goes first.
bool COperationView::QueueViewMessage(unsigned msg, std::function<void(std::intptr_t)> done) {
    // Runs on the UI thread; dropped by Qt when the view is gone first.
    return QMetaObject::invokeMethod(
        this, [this, msg, done] { OnViewMessage(msg, done); }, Qt::QueuedConnection);
}

// Wraps done so that ViewMessageHandled is emitted before the caller gets the result. The
// controller may keep the wrapper and call it later, hence the captures by value.
void COperationView::OnViewMessage(unsigned msg, std::function<void(std::intptr_t)> done) {
    m_pController->OnViewMessage(msg, [this, msg, done = std::move(done)](std::intptr_t result) {
        emit ViewMessageHandled(msg, result);
        if (done)
            done(result);
    });
}

void COperationView::ShowPendingMessage() {
    if (!m_pMessageDlg)
        m_pMessageDlg = std::make_unique<CMessageDlg>();
    // The text is fetched now, not when the message was posted.
    m_pMessageDlg->ShowMessage(QString::fromStdString(m_Root.PendingMessage()));
}

// A refresh needs both an existing list and a set m_bListRefresh; ShowTesterList sets that flag.
void COperationView::RefreshDeviceList() {
    if (m_pRelayListDlg && Engine().m_bListRefresh.load() != 0)
        m_pRelayListDlg->RefreshList(false);
}

// ---- commands ----

int COperationView::OpenSelectedCard() {
    return Engine().OpenSelectedCard();
}

void COperationView::StartCaptureInBackground() {
    // exchange returns the old value, so only the click that turns 0 into 1 posts a job.
    if (m_bCaptureStartQueued.exchange(1))
        return;
    // Its failure reaches the operator as a posted message, as from the process monitor.
    if (!m_CaptureStarter.Post([this] {
            // Cleared before the card is opened, not after: a click during a running start queues
            // one more. With three quick clicks while the first start runs, the second is queued
            // and the third is ignored. The store after a refused Post is needed as well, or later
            // clicks would find the flag set and do nothing.
            m_bCaptureStartQueued.store(0);
            OpenSelectedCard();
        }))
        m_bCaptureStartQueued.store(0);
}

void COperationView::ShowCardList() {
    if (!m_pNetCardListDlg)
        m_pNetCardListDlg = std::make_unique<CNetCardListDlg>(Engine(), *this);
    // Topmost where it is, without moving or sizing it.
    m_pNetCardListDlg->show();
    // show() does nothing for a window already visible, so raising and activating bring a covered
    // one to the front.
    m_pNetCardListDlg->raise();
    m_pNetCardListDlg->activateWindow();
}

void COperationView::ShowTesterList() {
    CRelayListDlg* list = CreateDeviceList();
    Engine().m_bListRefresh.store(1);
    list->RefreshList(true);
}

// The timer's lambda holds a copy of the pause, so the pause outlives this method and ends when
// the lambda is destroyed. ShowAndRead waits for its read to end, which keeps the read inside the
// pause too.
void COperationView::ShowTesterInfo() {
    // The probe stays paused until the last step, also across the settling time.
    auto pause = std::make_shared<CProbePause>(&Engine());
    if (m_pRelayListDlg && m_pRelayListDlg->RepairSubnet(true) == 1) {
        // The tester takes its new address; the windows stay responsive meanwhile.
        QTimer::singleShot(CRelayListDlg::kReaddressSettleMs, this,
                           [this, pause] { ShowTesterInfoAfterRepair(); });
        return;
    }
    ShowTesterInfoAfterRepair();
}

// Three cases: a bound tester has its record read and shown; with no tester found the operator is
// told so; with testers found but none bound the list opens.
void COperationView::ShowTesterInfoAfterRepair() {
    CEngine& engine = Engine();
    if (engine.m_bBound.load() != 0) {
        if (!m_pDeviceFlashDlg)
            m_pDeviceFlashDlg =
                std::make_unique<CRWDeviceFlashDlg>(engine, m_Root.RunState(), m_Root.Notice());
        m_pDeviceFlashDlg->ShowAndRead();
    } else if (engine.m_nDeviceCount.load() == 0) {
        m_Root.Notice().Tell(kNoTesterMessage);
    } else {
        ShowTesterList();
    }
}

void COperationView::TestConnect() {
    ShowMessageBox(QString::fromUtf8(m_pController->TestConnect()));
}

void COperationView::RegisterRunAtLogon() {
    // Without the rights to write the machine-wide entry nothing is written and nothing said.
    WriteAutostartEntry(m_strAutostartPath, platform::GetExecutablePath());
}

// The leading :: on the call is needed: a plain RestoreDhcp would name this method and not the
// free function.
void COperationView::RestoreDhcp() {
    CEngine& engine = Engine();
    ::RestoreDhcp(*engine.m_AdapterInventory.AdapterConfig(), engine.CurrentAdapterCopy());
}

void COperationView::SetConnectAddress(std::function<void(std::intptr_t)> done) {
    m_pController->SetConnectAddress(std::move(done));
}

void COperationView::SendSearchQuery() {
    m_pController->SendSearchQuery();
}

void COperationView::ShowAllAdapters() {
    Engine().m_AdapterInventory.ShowAllAdapters();
}

void COperationView::SelectFirstAdapter() {
    m_pController->SelectFirstCard();
}

// Passes the position in the box, which follows the order given to SetCardItems, or -1 when
// nothing is selected.
void COperationView::OnCardSelChange() {
    m_pController->SelectCard(m_pUi->cmb1001->currentIndex());
}

void COperationView::ShowMonitorState() {
    ShowMessageBox(QString::fromStdString(m_pController->MonitorStateText()));
}

void COperationView::ShowCardDetails() {
    ShowTextWindow(QString(), QString::fromStdString(m_pController->CardDetailsText()));
}

void COperationView::ShowBindingInformation() {
    ShowMessageBox(QString::fromStdString(m_pController->BindingInformationLine()));
}

void COperationView::ShowMessageBox(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Ok, this);
    // exec runs a local event loop, so queued view messages are still handled while the box is
    // open.
    box.exec();
}

void COperationView::ShowTextWindow(const QString& title, const QString& text) {
    CNetCardParaDlg dlg(this);
    if (!title.isEmpty())
        dlg.setWindowTitle(title);
    // Set before exec, because the dialog copies the text into its edit box when it is shown.
    dlg.SetText(text);
    dlg.exec();
}

// ---- IViewBridge ----

void COperationView::SetCardItems(const std::vector<std::string>& items) {
    // Converted on the calling thread, so the queued work owns its list and the caller's vector
    // may go at once.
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

// Queued like SetCardItems, so a selection asked for after a new list applies to that list. The
// blocker keeps it from coming back as OnCardSelChange.
void COperationView::SelectCardItem(int index) {
    QueueOnUiThread([this, index] {
        QSignalBlocker block(m_pUi->cmb1001);
        m_pUi->cmb1001->setCurrentIndex(index);
    });
}

// Reads the atomic and not m_pRelayListDlg, which the UI thread may be changing at that moment.
bool COperationView::DeviceListExists() const {
    return m_pRelayListShared.load() != nullptr;
}

void COperationView::MarkDeviceChanged() {
    // Loaded once, so the pointer tested is the pointer used. It stays valid because the
    // destructor detaches the view from the threads before it deletes the list.
    if (CRelayListDlg* list = m_pRelayListShared.load())
        list->MarkDeviceChanged();
}

bool COperationView::DeviceListRefreshWanted() const {
    CRelayListDlg* list = m_pRelayListShared.load();
    return list && list->RefreshFlag();
}

void COperationView::OfferPcChange(const CPcChange& change) {
    // Also called on the link thread: the device list's question may be put from any thread.
    if (CRelayListDlg* list = m_pRelayListShared.load())
        list->OfferPcChange(change);
}

void COperationView::PostCloseRequest() {
    if (IAppShell* shell = m_Root.Shell())
        shell->PostCloseRequest();
}
