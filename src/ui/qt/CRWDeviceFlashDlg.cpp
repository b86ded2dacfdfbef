#include "ui/qt/CRWDeviceFlashDlg.h"

#include <QDate>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <mutex>
#include <optional>

#include "common/AddressText.h"
#include "common/Utf8Text.h"
#include "ui_RWDeviceFlashDlg.h"

namespace {

using Ip = std::array<std::uint8_t, 4>;

// The range a date picker of the platform accepts; a record date outside it is not shown.
const QDate kFirstPickerDate(1601, 1, 1);
const QDate kLastPickerDate(9999, 12, 31);

// Record bytes as an edit shows them: UTF-8 where they are, else one character per byte.
QString DisplayText(const std::string& bytes) {
    if (utf8::IsValid(bytes))
        return QString::fromStdString(bytes);
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Four decimal parts of 0..255, each possibly still empty while typed.
QValidator* NewAddressValidator(QObject* parent) {
    static const QRegularExpression part(QStringLiteral("(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])?"));
    static const QRegularExpression address(QStringLiteral("^%1(\\.%1){0,3}$").arg(part.pattern()));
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

void ShowDate(QDateEdit* picker, const inforecord::CRecordDate& date) {
    const QDate d(date.nYear, date.nMonth, date.nDay);
    if (d.isValid() && d >= kFirstPickerDate && d <= kLastPickerDate)
        picker->setDate(d);
}

inforecord::CRecordDate RecordDateOf(const QDate& d) {
    // Qt counts Monday 1 to Sunday 7; the record counts from Sunday 0.
    return {d.year(), d.month(), d.day(), d.dayOfWeek() % 7};
}

// Keeps the operator's input from a control that only shows a value; it stays enabled, so that
// the value is drawn in the normal colours and not grey on grey.
class CShowOnlyFilter : public QObject {
public:
    using QObject::QObject;

protected:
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

CRWDeviceFlashDlg::CRWDeviceFlashDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                                     std::uint16_t port, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::RWDeviceFlashDlg>()),
      m_Controller(engine, runState, notice, port) {
    m_pUi->setupUi(this);
    setModal(false);
    // Qt drops a result whose dialog has gone before it runs.
    m_Controller.SetDeliverer([this](std::function<void()> result) {
        QMetaObject::invokeMethod(this, std::move(result), Qt::QueuedConnection);
    });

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
    for (QLineEdit* edit : {m_pUi->ip1019, m_pUi->ip1020, m_pUi->ip1021})
        edit->setValidator(NewAddressValidator(edit));

    connect(m_pUi->btn1055, &QPushButton::clicked, this, [this] {
        m_pUi->btn1055->setEnabled(false);
        m_Controller.WriteButton();
    });
    connect(m_pUi->btn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pUi->btn2, &QPushButton::clicked, this, &QDialog::reject);

    // The dialog's initialisation: the factory address settings, today's dates, the first way.
    ShowAddress(m_pUi->ip1019, {192, 168, 1, 133});
    ShowAddress(m_pUi->ip1021, {192, 168, 1, 1});
    ShowAddress(m_pUi->ip1020, {255, 255, 255, 0});
    for (QDateEdit* picker : {m_pUi->dtp1034, m_pUi->dtp1035}) {
        picker->setDateRange(kFirstPickerDate, kLastPickerDate);
        picker->setDate(QDate::currentDate());
    }
    m_pUi->cmb1030->setCurrentIndex(0);
    m_pUi->lbl1038->setText(QString::fromStdString(m_Controller.ConnectIp()));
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
    m_pUi->cmb1030->installEventFilter(new CShowOnlyFilter(m_pUi->cmb1030));
    // "Get Mac address" has no action.
    m_pUi->btn1080->setEnabled(false);
    // Nothing to write before a record was read.
    m_Controller.SetView(this);
    StateChanged();
}

CRWDeviceFlashDlg::~CRWDeviceFlashDlg() {
    // The channel work ends while the dialog is whole.
    m_Controller.Shutdown();
    m_Controller.SetView(nullptr);
}

void CRWDeviceFlashDlg::StateChanged() {
    m_pUi->lblProgress->setText(QString::fromStdString(m_Controller.StatusText()));
    for (QWidget* w : {static_cast<QWidget*>(m_pUi->ip1019), static_cast<QWidget*>(m_pUi->ip1020),
                       static_cast<QWidget*>(m_pUi->ip1021), static_cast<QWidget*>(m_pUi->edt1036)})
        w->setEnabled(m_Controller.EditsEnabled());
    m_pUi->btn1055->setEnabled(m_Controller.WriteEnabled());
}

QString CRWDeviceFlashDlg::StatusText() const {
    return m_pUi->lblProgress->text();
}

template <typename R>
R CRWDeviceFlashDlg::WaitFor(const std::function<void(std::function<void(R)>)>& start, R whenGone) {
    if (m_Controller.WaitsEnded())
        return whenGone;
    QPointer<CRWDeviceFlashDlg> self(this);
    // The operation may end after this wait did (the application quit): it then finds no loop.
    struct CWait {
        std::optional<R> result;
        QEventLoop* pLoop = nullptr;
    };
    auto wait = std::make_shared<CWait>();
    QEventLoop loop;
    wait->pLoop = &loop;
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    start([wait](R r) {
        wait->result = r;
        if (wait->pLoop)
            wait->pLoop->quit();
    });
    if (!wait->result.has_value())
        loop.exec();
    wait->pLoop = nullptr;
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
    m_Controller.EndWaits();
    if (QMessageBox* box = m_pQuestion) {
        m_pQuestion = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
}

void CRWDeviceFlashDlg::AskConsent(std::function<void(bool)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(kConsentTitle),
                                QString::fromUtf8(kConsentQuestion),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    m_pQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, answered = std::move(answered)](int) {
        const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
        m_pQuestion = nullptr;
        box->deleteLater();
        answered(yes);
    });
    box->open();
}

QMessageBox* CRWDeviceFlashDlg::ConsentQuestion() const {
    return m_pQuestion;
}

// ---- the synchronous forms ----

bool CRWDeviceFlashDlg::ReadTesterInfo(const std::string& address) {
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

int CRWDeviceFlashDlg::WriteFromControls() {
    return WaitFor<int>(
        [this](std::function<void(int)> done) { StartWriteFromControls(std::move(done)); },
        kFailed);
}

bool CRWDeviceFlashDlg::ShowAndRead() {
    // Shown at once, so that the operator sees the read under way.
    m_pUi->lbl1038->setText(QString::fromStdString(m_Controller.ConnectIp()));
    move(kPosition);
    show();
    raise();
    activateWindow();
    WaitFor<bool>(
        [this](std::function<void(bool)> done) {
            StartRead(m_Controller.ConnectIp(), [this, done](bool ok) {
                // Whatever the read gave, the member texts are what the controls show; button
                // 1055 comes back only with a record read.
                m_pUi->lbl1038->setText(QString::fromStdString(m_Controller.ConnectIp()));
                PushTexts();
                raise();
                activateWindow();
                done(ok);
            });
        },
        false);
    return true;
}

// ---- controls ----

std::array<CRWDeviceFlashDlg::CTextControl*, 13> CRWDeviceFlashDlg::TextControls() {
    return {&m_Name,   &m_Rights, &m_Sn,     &m_Model,  &m_MulticastPort, &m_OnlinePort, &m_Version,
            &m_Mac[0], &m_Mac[1], &m_Mac[2], &m_Mac[3], &m_Mac[4],        &m_Mac[5]};
}

void CRWDeviceFlashDlg::PushTexts() {
    for (CTextControl* t : TextControls())
        t->pEdit->setText(DisplayText(t->strValue));
}

void CRWDeviceFlashDlg::PullTexts() {
    // An unchanged edit keeps the record's own bytes, even those that are no UTF-8.
    for (CTextControl* t : TextControls())
        if (t->pEdit->text() != DisplayText(t->strValue))
            t->strValue = t->pEdit->text().toStdString();
}

void CRWDeviceFlashDlg::ShowRecord(const inforecord::CInfoControls& c) {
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

inforecord::CInfoControls CRWDeviceFlashDlg::TakeControls() {
    // An edit the operator changed becomes its member text first.
    PullTexts();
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
