/*
 * Reads a tester's information record into the form and writes the edited form back without
 * blocking the UI thread. One operation runs at a time: RunExclusive starts or queues it, and
 * EndOperation starts the next. Network work goes through RunOnChannel to a single channel thread,
 * whose results return to the UI thread in RunChannelResults, so m_Channel is used by that thread
 * alone. The synchronous forms wrap the same operations in WaitFor, which runs a local event loop.
 * A write from the controls needs an earlier successful read from the same address, remembered in
 * m_strReadAddress.
 */
#include "ui/qt/CRWDeviceFlashDlg.h"

#include <QDate>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <mutex>
#include <optional>

#include "app/CTolvarControlApp.h"
#include "common/AddressText.h"
#include "common/Utf8Text.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/ThreadTopLevel.h"
#include "ui_RWDeviceFlashDlg.h"

namespace {

using Ip = std::array<std::uint8_t, 4>;

// The range a date picker of the platform accepts; a record date outside it is not shown.
const QDate kFirstPickerDate(1601, 1, 1);
const QDate kLastPickerDate(9999, 12, 31);

// Record bytes as an edit shows them: UTF-8 where they are, else one character per byte.
QString DisplayText(const std::string& bytes) {
    // A lone byte 0xE9, for example, is no UTF-8 and is shown as the one character é. PullTexts
    // relies on this giving the same text for the same bytes.
    if (utf8::IsValid(bytes))
        return QString::fromStdString(bytes);
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Four decimal parts of 0..255, each possibly still empty while typed.
QValidator* NewAddressValidator(QObject* parent) {
    // The last alternative covers 0 to 199, the first two 200 to 255. So "256" and "300" are
    // refused while "25" passes. The outer question mark also lets a part be empty, as in
    // "192..1".
    static const QRegularExpression part(QStringLiteral("(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])?"));
    // arg replaces both %1 with the part. Since 0 to 3 further parts may follow, "192.168" passes
    // too: accepted input need not be a whole address.
    static const QRegularExpression address(QStringLiteral("^%1(\\.%1){0,3}$").arg(part.pattern()));
    // The edit given as parent owns the validator and deletes it.
    return new QRegularExpressionValidator(address, parent);
}

Ip AddressOf(const QLineEdit* edit) {
    Ip ip{};
    ParseAddressText(edit->text().toStdString(), ip);
    return ip;
}

void ShowAddress(QLineEdit* edit, const Ip& ip) {
    edit->setText(QString::fromStdString(FormatIp(ip)));
}

// A date that does not exist, such as day 0 of month 0, leaves the picker with the date it had.
void ShowDate(QDateEdit* picker, const inforecord::CRecordDate& date) {
    const QDate d(date.nYear, date.nMonth, date.nDay);
    if (d.isValid() && d >= kFirstPickerDate && d <= kLastPickerDate)
        picker->setDate(d);
}

// The remainder changes Sunday only: 7 % 7 gives 0, while Monday 1 to Saturday 6 stay as they are.
inforecord::CRecordDate RecordDateOf(const QDate& d) {
    // Qt counts Monday 1 to Sunday 7; the record counts from Sunday 0.
    return {d.year(), d.month(), d.day(), d.dayOfWeek() % 7};
}

QString ConnectIpText() {
    return QString::fromStdString(TheApp().GetConnectIP());
}

// Keeps the operator's input from a control that only shows a value; it stays enabled, so that
// the value is drawn in the normal colours and not grey on grey.
class CShowOnlyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the event here, so the control never sees it. The wheel is on the list
    // because it changes a combo box without opening it. Painting, resizing and the rest pass
    // through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }
};

}  // namespace

// Carries one write from the controls through its steps. The continuations share it on the UI
// thread; the channel thread gets a copy of the record instead.
struct CRWDeviceFlashDlg::CWriteState {
    inforecord::Record record{};
    bool bConfirmed = false;  // the operator agreed to the address change
};

CRWDeviceFlashDlg::CRWDeviceFlashDlg(QWidget* parent, CEngine* pEngine, std::uint16_t port)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::RWDeviceFlashDlg>()),
      m_LastRead(inforecord::NewRecord()),
      m_LastWritten(inforecord::NewRecord()),
      m_Channel(port),
      m_pEngine(pEngine) {
    m_pUi->setupUi(this);
    setModal(false);

    m_Name.pEdit = m_pUi->edt1036;
    m_Rights.pEdit = m_pUi->edt1037;
    m_Sn.pEdit = m_pUi->edt1033;
    m_Model.pEdit = m_pUi->edt1032;
    m_MulticastPort.pEdit = m_pUi->edt1031;
    m_OnlinePort.pEdit = m_pUi->edt1029;
    m_Version.pEdit = m_pUi->edt1028;
    QLineEdit* macEdits[] = {m_pUi->edt1022, m_pUi->edt1023, m_pUi->edt1024,
                             m_pUi->edt1025, m_pUi->edt1026, m_pUi->edt1027};
    for (std::size_t i = 0; i < m_Mac.size(); ++i)
        m_Mac[i] = {macEdits[i], "00"};
    // The port, MAC and text edits need no validator, as they are either read-only or free text.
    for (QLineEdit* edit : {m_pUi->ip1019, m_pUi->ip1020, m_pUi->ip1021})
        edit->setValidator(NewAddressValidator(edit));

    connect(m_pUi->btn1055, &QPushButton::clicked, this, [this] { OnWriteButton(); });
    connect(m_pUi->btn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pUi->btn2, &QPushButton::clicked, this, &QDialog::reject);

    // Started in the constructor's body, when the members it uses are all constructed. It sleeps
    // until RunOnChannel gives it a job.
    m_ChannelThread = std::thread([this] { ChannelThreadProc(); });

    // The dialog's initialisation: the factory address settings, today's dates, the first way.
    ShowAddress(m_pUi->ip1019, {192, 168, 1, 133});
    ShowAddress(m_pUi->ip1021, {192, 168, 1, 1});
    ShowAddress(m_pUi->ip1020, {255, 255, 255, 0});
    for (QDateEdit* picker : {m_pUi->dtp1034, m_pUi->dtp1035}) {
        // The range comes first, so that it is in force for each date set later, by ShowDate or by
        // the operator.
        picker->setDateRange(kFirstPickerDate, kLastPickerDate);
        picker->setDate(QDate::currentDate());
    }
    m_pUi->cmb1030->setCurrentIndex(0);
    m_pUi->lbl1038->setText(ConnectIpText());
    PushTexts();
    // Only the address settings and the name are the operator's to change; the rest is shown,
    // read-only rather than disabled so that it stays legible.
    for (QLineEdit* edit : {m_pUi->edt1022, m_pUi->edt1023, m_pUi->edt1024, m_pUi->edt1025,
                            m_pUi->edt1026, m_pUi->edt1027, m_pUi->edt1028, m_pUi->edt1029,
                            m_pUi->edt1031, m_pUi->edt1032, m_pUi->edt1033, m_pUi->edt1037})
        edit->setReadOnly(true);
    for (QDateEdit* picker : {m_pUi->dtp1034, m_pUi->dtp1035})
        picker->setReadOnly(true);
    m_pUi->cmb1030->setFocusPolicy(Qt::NoFocus);
    // The combo box owns the filter. NoFocus above keeps the Tab key from reaching the box, the
    // filter stops clicks and the wheel.
    m_pUi->cmb1030->installEventFilter(new CShowOnlyFilter(m_pUi->cmb1030));
    // "Get Mac address" has no action.
    m_pUi->btn1080->setEnabled(false);
    // Nothing to write before a record was read.
    SetBusy(false);
}

CRWDeviceFlashDlg::~CRWDeviceFlashDlg() {
    m_Waiting.clear();
    // Jobs not yet begun on the channel are dropped; one under way ends first.
    {
        // The flag is set under the lock the channel thread tests it with; otherwise the thread
        // could check it, miss the change and sleep through the notify.
        std::lock_guard<std::mutex> lock(m_JobsLock);
        m_bStopChannel = true;
        m_Jobs.clear();
    }
    m_JobsReady.notify_one();
    // The running job uses m_Channel and this dialog, so the members may go only after the thread
    // has ended. The wait lasts as long as that job does.
    m_ChannelThread.join();
}

// An engine given to the constructor wins over the application's. The result may be null, and the
// callers test it.
CEngine* CRWDeviceFlashDlg::Engine() const {
    return m_pEngine ? m_pEngine : TheApp().m_pEngine.get();
}

// ---- operations ----

void CRWDeviceFlashDlg::RunExclusive(std::function<void()> start) {
    // After EndWaits nothing new starts, and the done callback of a dropped operation is not
    // called.
    if (m_bWaitsEnded)
        return;
    if (m_bBusy) {
        m_Waiting.push_back(std::move(start));
        return;
    }
    // Each operation started here must reach EndOperation once; without it m_bBusy stays set and
    // the operations behind it wait for good.
    m_bBusy = true;
    start();
}

// With operations waiting, m_bBusy stays set across the change, so nothing can slip in between.
// Idle is emitted only when the queue is empty.
void CRWDeviceFlashDlg::EndOperation() {
    if (!m_Waiting.empty()) {
        std::function<void()> next = std::move(m_Waiting.front());
        // Removed before it is called: an operation can end within its own start (a write refused
        // for want of a read does) and come back here, where it would otherwise be found and run
        // again.
        m_Waiting.pop_front();
        next();
        return;
    }
    m_bBusy = false;
    SetBusy(false);
    emit Idle();
}

// Sets only what the form shows; m_bBusy belongs to RunExclusive and EndOperation. When idle, the
// line gives the last failure, or nothing after a success.
void CRWDeviceFlashDlg::SetBusy(bool busy, const QString& progress) {
    m_pUi->lblProgress->setText(busy ? progress : m_strOutcome);
    for (QWidget* w : {static_cast<QWidget*>(m_pUi->ip1019), static_cast<QWidget*>(m_pUi->ip1020),
                       static_cast<QWidget*>(m_pUi->ip1021), static_cast<QWidget*>(m_pUi->edt1036)})
        w->setEnabled(!busy);
    // Writing needs a record on show, so the button stays off after a failed read even when the
    // dialog is idle.
    m_pUi->btn1055->setEnabled(!busy && !m_strReadAddress.empty());
}

QString CRWDeviceFlashDlg::StatusText() const {
    return m_pUi->lblProgress->text();
}

// job runs on the channel thread, then runs on the UI thread with its result. Jobs run one after
// another in the order they were given, so widgets and dialog state belong in then, not in job.
void CRWDeviceFlashDlg::RunOnChannel(std::function<bool()> job, std::function<void(bool)> then) {
    {
        std::lock_guard<std::mutex> lock(m_JobsLock);
        m_Jobs.push_back({std::move(job), std::move(then)});
    }
    m_JobsReady.notify_one();
}

void CRWDeviceFlashDlg::ChannelThreadProc() {
    for (;;) {
        CChannelJob job;
        {
            std::unique_lock<std::mutex> lock(m_JobsLock);
            m_JobsReady.wait(lock, [this] { return m_bStopChannel || !m_Jobs.empty(); });
            // Stopping comes before any job still in the queue.
            if (m_bStopChannel)
                return;
            job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
        }
        // A job that throws counts as failed; its continuation still runs.
        job.bResult = false;
        platform::RunCaught("tester channel", [&job] { job.bResult = job.work(); });
        // Releases what the work captured here, before the job is handed to the UI thread.
        job.work = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_JobsLock);
            m_Results.push_back(std::move(job));
        }
        // Only the call crosses over in Qt's queue; the destructor joins this thread first, and
        // Qt drops the call when the dialog is gone before it runs.
        QMetaObject::invokeMethod(this, "RunChannelResults", Qt::QueuedConnection);
    }
}

// Takes all results there are, so a later queued call may find none and simply returns.
void CRWDeviceFlashDlg::RunChannelResults() {
    for (;;) {
        CChannelJob job;
        {
            std::lock_guard<std::mutex> lock(m_JobsLock);
            if (m_Results.empty())
                return;
            // Taken out under the lock but run without it: a continuation often calls
            // RunOnChannel, which locks the same mutex and would deadlock.
            job = std::move(m_Results.front());
            m_Results.pop_front();
        }
        job.then(job.bResult);
    }
}

// Makes an asynchronous operation look synchronous: it starts it and runs a local event loop until
// the result comes. Other events are handled meanwhile, so further commands can arrive during the
// wait; RunExclusive queues those. whenGone is returned when the dialog is deleted or the
// application exits first.
template <typename R>
R CRWDeviceFlashDlg::WaitFor(const std::function<void(std::function<void(R)>)>& start, R whenGone) {
    if (m_bWaitsEnded)
        return whenGone;
    QPointer<CRWDeviceFlashDlg> self(this);
    // The operation may end after this wait did (the application quit): it then finds no loop.
    struct CWait {
        std::optional<R> result;
        QEventLoop* pLoop = nullptr;
    };
    // Shared with the callback, which may outlive this call; a reference to a local variable would
    // then dangle.
    auto wait = std::make_shared<CWait>();
    QEventLoop loop;
    wait->pLoop = &loop;
    // If the dialog is deleted during the wait, no result will come, so its destruction ends the
    // loop.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    start([wait](R r) {
        wait->result = r;
        if (wait->pLoop)
            wait->pLoop->quit();
    });
    // start may deliver the result before it returns. The quit then comes too early to have an
    // effect, and entering the loop would wait for a result already here.
    if (!wait->result.has_value())
        loop.exec();
    // The loop is a local object about to go; a late callback must find null here.
    wait->pLoop = nullptr;
    // Checked before any member is used, because the dialog may be gone by now.
    if (!self)
        return whenGone;
    if (!wait->result.has_value()) {
        // Nothing but the application's exit ends the loop before the result: from now on every
        // local loop returns at once, so no result could arrive and waiting again would spin.
        EndWaits();
        return whenGone;
    }
    return *wait->result;
}

void CRWDeviceFlashDlg::EndWaits() {
    m_bWaitsEnded = true;
    m_Waiting.clear();
    if (QMessageBox* box = m_pQuestion) {
        m_pQuestion = nullptr;
        // Disconnected before closing: close makes the box emit finished, and the answer would go
        // on with a write that is being given up.
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
}

void CRWDeviceFlashDlg::StartRead(const std::string& address, std::function<void(bool)> done) {
    RunExclusive([this, address, done = std::move(done)] {
        m_strOutcome.clear();
        SetBusy(true, tr("Reading the tester information..."));
        // Shared by both lambdas: the channel thread fills it, and the UI thread reads it only
        // after the job has passed through the result queue, so the two never use it at the same
        // time.
        auto record = std::make_shared<inforecord::Record>();
        RunOnChannel([this, address,
                      record] { return inforecord::ReadRecord(m_Channel, address, record.get()); },
                     [this, address, record, done](bool ok) {
                         if (ok) {
                             // Kept because a later write compares its address with this one to
                             // see whether the operator changed it.
                             m_LastRead = *record;
                             ShowRecord(*record);
                             m_strReadAddress = address;
                         } else {
                             // What the controls show is no record of this tester.
                             m_strReadAddress.clear();
                             m_strOutcome = QString::fromUtf8(kReadFailed);
                         }
                         if (done)
                             done(ok);
                         // Comes after done, so the caller has dealt with this result before the
                         // next waiting operation changes the controls.
                         EndOperation();
                     });
    });
}

// Sends the given record as it stands. The controls, m_LastRead and m_LastWritten take no part,
// and no consent is asked.
void CRWDeviceFlashDlg::StartWrite(const std::string& address, const inforecord::Record& record,
                                   std::function<void(bool)> done) {
    RunExclusive([this, address, record, done = std::move(done)] {
        m_strOutcome.clear();
        SetBusy(true, tr("Writing the tester information..."));
        RunOnChannel(
            [this, address, record] { return inforecord::WriteRecord(m_Channel, address, record); },
            [this, done](bool ok) {
                if (!ok)
                    m_strOutcome = QString::fromUtf8(kWriteFailed);
                if (done)
                    done(ok);
                EndOperation();
            });
    });
}

// Goes in steps: check that the form shows this tester's record, take the values, connect, ask for
// consent if the address change needs it, then ContinueWrite. Each way out goes through
// FinishWrite, which ends the operation. done gets kWritten, kFailed or kAbandoned.
void CRWDeviceFlashDlg::StartWriteFromControls(std::function<void(int)> done) {
    RunExclusive([this, done = std::move(done)] {
        m_strOutcome.clear();
        // TakeControls reads the text members and not the edits, so what was typed is brought over
        // first.
        PullTexts();
        // Read once, so the address checked is also the address connected to.
        const std::string address = TheApp().GetConnectIP();
        // Controls that show no whole record of this tester (a failed read, the factory values,
        // another tester's record) must not overwrite its record.
        if (m_strReadAddress.empty() || m_strReadAddress != address) {
            FinishWrite(done, kFailed, kNotReadYet);
            return;
        }
        auto state = std::make_shared<CWriteState>();
        // The values are taken now; what is typed while the tester is reached does not count.
        state->record = inforecord::EncodeControls(TakeControls());
        SetBusy(true, tr("Connecting to the tester..."));
        RunOnChannel([this, address] { return m_Channel.Connect(address, true); },
                     [this, state, done](bool connected) {
                         if (!connected) {
                             FinishWrite(done, kFailed, kWriteFailed);
                             return;
                         }
                         const Ip newIp = inforecord::IpOf(state->record);
                         // Compared with the record read, not the one last written: an address
                         // that is unchanged since the read needs neither the mark nor the
                         // question.
                         if (newIp == inforecord::IpOf(m_LastRead)) {
                             ContinueWrite(state, done);
                             return;
                         }
                         state->record[inforecord::kOffIpChange] = 1;
                         // Stays all zero when there is no engine, and is passed on like that.
                         std::array<std::uint8_t, 6> boundMac{};
                         if (CEngine* engine = Engine())
                             boundMac = engine->Tables().BoundMac();
                         if (!inforecord::NeedsConsentForAddressChange(boundMac, FormatIp(newIp))) {
                             ContinueWrite(state, done);
                             return;
                         }
                         // Nothing is written while the question waits for its answer.
                         SetBusy(true, QString());
                         AskConsent([this, state, done](bool yes) {
                             if (!yes) {
                                 // The connection was made before the question, so a refusal still
                                 // runs Connect("", false) on the channel, as the other ways out
                                 // after connecting do. kAbandoned comes without a failure text,
                                 // so the progress line stays empty.
                                 RunOnChannel(
                                     [this] { return m_Channel.Connect("", false); },
                                     [this, done](bool) { FinishWrite(done, kAbandoned); });
                                 return;
                             }
                             // Remembered for ContinueWrite, which changes the default list only
                             // for an address change the operator agreed to.
                             state->bConfirmed = true;
                             ContinueWrite(state, done);
                         });
                     });
    });
}

void CRWDeviceFlashDlg::ContinueWrite(const std::shared_ptr<CWriteState>& state,
                                      std::function<void(int)> done) {
    // A record equal to the last one written is not sent again, yet is reported as kWritten. The
    // comparison covers the whole record, the address-change mark included.
    if (state->record == m_LastWritten) {
        RunOnChannel([this] { return m_Channel.Connect("", false); },
                     [this, done](bool) { FinishWrite(done, kWritten); });
        return;
    }
    // A copy for the channel thread, so that it shares no record with the UI thread.
    const inforecord::Record record = state->record;
    SetBusy(true, tr("Writing the tester information..."));
    RunOnChannel(
        [this, record] {
            const bool sent = inforecord::SendRecord(m_Channel, record);
            // Runs whether or not the record was sent; the result is kept first, so this call
            // cannot change it.
            m_Channel.Connect("", false);
            return sent;
        },
        [this, state, done](bool sent) {
            if (!sent) {
                FinishWrite(done, kFailed, kWriteFailed);
                return;
            }
            // Has to come before m_LastWritten is replaced, because the old address is taken from
            // it.
            if (state->bConfirmed)
                UpdateDefaultList(FormatIp(inforecord::IpOf(m_LastWritten)),
                                  FormatIp(inforecord::IpOf(state->record)));
            m_LastWritten = state->record;
            FinishWrite(done, kWritten);
        });
}

// The failure text is stored first, since EndOperation puts it on the progress line. A null
// failure leaves the text that the start of the write cleared.
void CRWDeviceFlashDlg::FinishWrite(const std::function<void(int)>& done, int result,
                                    const char* failure) {
    if (failure)
        m_strOutcome = QString::fromUtf8(failure);
    if (done)
        done(result);
    EndOperation();
}

void CRWDeviceFlashDlg::AskConsent(std::function<void(bool)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(kConsentTitle),
                                QString::fromUtf8(kConsentQuestion),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    // Remembered so that EndWaits can close an open question; null whenever none is open.
    m_pQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, answered = std::move(answered)](int) {
        // Only Yes agrees. No, Cancel and closing the box all count as a refusal.
        const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
        m_pQuestion = nullptr;
        // Deleted later, because this handler runs inside a signal of the box itself.
        box->deleteLater();
        answered(yes);
    });
    // open returns at once; the answer comes through finished. The operation stays busy meanwhile,
    // so other reads and writes wait behind the question.
    box->open();
}

QMessageBox* CRWDeviceFlashDlg::ConsentQuestion() const {
    return m_pQuestion;
}

void CRWDeviceFlashDlg::UpdateDefaultList(const std::string& oldIp, const std::string& newIp) {
    CEngine* engine = Engine();
    if (!engine)
        return;
    engine->Tables().ChangeDefaultAddress(oldIp, newIp);
}

// ---- the synchronous forms ----

bool CRWDeviceFlashDlg::ReadTesterInfo(const std::string& address) {
    // False means a failed read, but also a dialog deleted or an application quitting during the
    // wait.
    return WaitFor<bool>(
        [this, address](std::function<void(bool)> done) { StartRead(address, std::move(done)); },
        false);
}

bool CRWDeviceFlashDlg::WriteTesterInfo(const std::string& address,
                                        const inforecord::Record& record) {
    return WaitFor<bool>(
        [this, address, record](std::function<void(bool)> done) {
            StartWrite(address, record, std::move(done));
        },
        false);
}

// Returns the result given to done, or kFailed when the wait ends without one.
int CRWDeviceFlashDlg::WriteFromControls() {
    return WaitFor<int>(
        [this](std::function<void(int)> done) { StartWriteFromControls(std::move(done)); },
        kFailed);
}

bool CRWDeviceFlashDlg::ShowAndRead() {
    // Shown at once, so that the operator sees the read under way.
    m_pUi->lbl1038->setText(ConnectIpText());
    move(kPosition);
    show();
    raise();
    activateWindow();
    // The result is not used: a failed read is told on the progress line. The dialog may be
    // deleted during this wait, so nothing after it touches a member.
    WaitFor<bool>(
        [this](std::function<void(bool)> done) {
            StartRead(TheApp().GetConnectIP(), [this, done](bool ok) {
                // Whatever the read gave, the member texts are what the controls show; button
                // 1055 comes back only with a record read (SetBusy).
                m_pUi->lbl1038->setText(ConnectIpText());
                PushTexts();
                raise();
                activateWindow();
                done(ok);
            });
        },
        false);
    return true;
}

void CRWDeviceFlashDlg::OnWriteButton() {
    // Switched off here and not left to SetBusy: if another operation is running, this write only
    // waits, and a second click would queue it twice.
    m_pUi->btn1055->setEnabled(false);
    StartWriteFromControls([this](int result) {
        if (result == kWritten) {
            // The posted message carries no text, so the text is set before it. Without an engine
            // or a view bridge no message is posted; failures appear on the progress line instead.
            TheApp().SetMessage(kWriteSucceeded);
            CEngine* engine = Engine();
            if (IViewBridge* view = engine ? engine->ViewBridge() : nullptr)
                view->PostViewMessage(WM_SHOW_PENDING_MESSAGE);
        }
        // The end of the operation enables it again (SetBusy).
    });
}

// ---- controls ----

std::array<CRWDeviceFlashDlg::CTextControl*, 13> CRWDeviceFlashDlg::TextControls() {
    // The text fields that PushTexts and PullTexts go through: seven edits and the six MAC parts,
    // which make the 13 of the return type. A new text field must be added here and the size
    // changed with it.
    return {&m_Name,   &m_Rights, &m_Sn,     &m_Model,  &m_MulticastPort, &m_OnlinePort, &m_Version,
            &m_Mac[0], &m_Mac[1], &m_Mac[2], &m_Mac[3], &m_Mac[4],        &m_Mac[5]};
}

void CRWDeviceFlashDlg::PushTexts() {
    for (CTextControl* t : TextControls())
        t->pEdit->setText(DisplayText(t->strValue));
}

// Suppose the record holds the single byte 0xE9, shown as é. Taking the edit's text regardless
// would turn it into the two UTF-8 bytes C3 A9; the comparison keeps the original byte unless the
// operator changed the text.
void CRWDeviceFlashDlg::PullTexts() {
    // An unchanged edit keeps the record's own bytes, even those that are no UTF-8.
    for (CTextControl* t : TextControls())
        if (t->pEdit->text() != DisplayText(t->strValue))
            t->strValue = t->pEdit->text().toStdString();
}

// Addresses, connection way and dates go straight into their controls. The texts go into the
// members first and reach the edits together through PushTexts at the end.
void CRWDeviceFlashDlg::ShowRecord(const inforecord::Record& record) {
    const inforecord::CInfoControls c = inforecord::DecodeControls(record);
    ShowAddress(m_pUi->ip1019, c.ip);
    ShowAddress(m_pUi->ip1020, c.mask);
    ShowAddress(m_pUi->ip1021, c.gateway);
    for (std::size_t i = 0; i < m_Mac.size(); ++i)
        m_Mac[i].strValue = c.macTexts[i];
    m_Version.strValue = c.strVersion;
    m_pUi->cmb1030->setCurrentIndex(c.nConnectionWay);
    m_OnlinePort.strValue = c.strOnlinePort;
    m_MulticastPort.strValue = c.strMulticastPort;
    m_Model.strValue = c.strModel;
    m_Name.strValue = c.strName;
    m_Sn.strValue = c.strSn;
    m_Rights.strValue = c.strRights;
    ShowDate(m_pUi->dtp1034, c.factory);
    ShowDate(m_pUi->dtp1035, c.maintenance);
    PushTexts();
}

// The reverse of ShowRecord. Texts come from the members, so PullTexts has to run first;
// addresses, connection way and dates are read from the controls themselves.
inforecord::CInfoControls CRWDeviceFlashDlg::TakeControls() const {
    inforecord::CInfoControls c;
    c.ip = AddressOf(m_pUi->ip1019);
    c.mask = AddressOf(m_pUi->ip1020);
    c.gateway = AddressOf(m_pUi->ip1021);
    for (std::size_t i = 0; i < m_Mac.size(); ++i)
        c.macTexts[i] = m_Mac[i].strValue;
    c.strVersion = m_Version.strValue;
    c.nConnectionWay = m_pUi->cmb1030->currentIndex();
    c.strOnlinePort = m_OnlinePort.strValue;
    c.strMulticastPort = m_MulticastPort.strValue;
    c.strModel = m_Model.strValue;
    c.strName = m_Name.strValue;
    c.strSn = m_Sn.strValue;
    c.strRights = m_Rights.strValue;
    c.factory = RecordDateOf(m_pUi->dtp1034->date());
    c.maintenance = RecordDateOf(m_pUi->dtp1035->date());
    return c;
}
