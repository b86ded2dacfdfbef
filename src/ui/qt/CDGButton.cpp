#include "ui/qt/CDGButton.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QMouseEvent>
#include <algorithm>

#include "platform/Clock.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CRelayListDlg.h"

// ---- the name in the record ----

void PutTesterName(inforecord::Record& record, std::string_view name) {
    inforecord::EncodeText(
        std::span<std::uint8_t>(record).subspan(inforecord::kOffName, inforecord::kNameWidth), name,
        false);
    record[inforecord::kOffIpChange] = 0;
}

// ---- the record exchanges ----

CTesterRecordChannel::CTesterRecordChannel(std::uint16_t port) : m_Channel(port) {
    // The rename always names its tester; an address from elsewhere must never be bound here.
    m_Channel.SetFallbackBinder([](const std::string&) {});
}

std::optional<inforecord::Record> CTesterRecordChannel::Read(const std::string& address) {
    if (address.size() < 7 || !m_Channel.Connect(address, true))
        return std::nullopt;
    inforecord::Record record{};
    std::size_t received = 0;
    const frames::ReadRecordFrame request = frames::EncodeReadRecord();
    if (m_Channel.Send(request) == static_cast<int>(request.size())) {
        // The record may come in more than one segment.
        const std::uint64_t deadline = platform::TickCount() + kReadWindowMs;
        while (received < record.size() && platform::TickCount() < deadline) {
            const int n = m_Channel.ReceiveRaw(
                std::span<std::uint8_t>(record.data() + received, record.size() - received));
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
        }
    }
    m_Channel.Connect("", false);
    if (received < record.size())
        return std::nullopt;
    return record;
}

bool CTesterRecordChannel::Write(const std::string& address, const inforecord::Record& record) {
    return address.size() >= 7 && inforecord::WriteRecord(m_Channel, address, record);
}

// ---- the button ----

CDGButton::CDGButton(CRelayListDlg* pDialog, CEditListCtrl* pList)
    : QPushButton(QString::fromUtf8(kCaption), pList->viewport()),
      m_pDialog(pDialog),
      m_pList(pList) {
    setFont(ButtonFont());
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
    hide();
    connect(this, &QPushButton::clicked, this, [this] { WriteTesterName(); });
}

QFont CDGButton::ButtonFont() {
    static const QFont font = [] {
        QFont f;
        f.setFamilies({QString::fromUtf8("宋体"), "SimSun", "NSimSun", "Noto Sans CJK SC",
                       "WenQuanYi Micro Hei"});
        f.setStyleHint(QFont::SansSerif);  // FF_SWISS
        f.setPixelSize(11);
        f.setWeight(QFont::Normal);
        f.setItalic(false);
        f.setUnderline(false);
        f.setStrikeOut(false);
        // A width of 6 pixels: the face is stretched until its average character has it.
        const int average = QFontMetrics(f).averageCharWidth();
        if (average > 0)
            f.setStretch(std::clamp(600 / average, 1, 4000));
        return f;
    }();
    return font;
}

void CDGButton::Assign(int row, int index) {
    m_nRow = row;
    m_nColumn = CEditListCtrl::kColumnButton;
    m_nIndex = index;
    m_nControlId = kFirstControlId + index;
    setProperty("controlId", m_nControlId);
    m_nShowFlag = 0;
    SetWriting(false);
}

void CDGButton::SetShowFlag(int flag) {
    m_nShowFlag = flag;
    if (flag != 0)
        show();
    else
        update();  // hides itself at the next paint
}

void CDGButton::SetWriting(bool writing) {
    m_bWriting = writing;
    setEnabled(!writing);
}

void CDGButton::paintEvent(QPaintEvent* event) {
    if (font() != ButtonFont())
        setFont(ButtonFont());
    if (m_nShowFlag == 0) {
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
        return;
    }
    QPushButton::paintEvent(event);
}

void CDGButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_nRow = m_pList->HitTestRow(mapTo(m_pList->viewport(), event->position().toPoint()));
    QPushButton::mousePressEvent(event);
}

void CDGButton::WriteTesterName() {
    if (m_nRow < 0 || m_bWriting)
        return;
    const std::optional<CRelayDevice> record = m_pDialog->TesterRecordAtRow(m_nRow);
    if (!record) {
        // The row's tester left the table: the name stays pending, and the operator is told.
        SetShowFlag(1);
        m_pDialog->ShowRenameFailure(m_pList->CellText(m_nRow, CEditListCtrl::kColumnIp));
    } else if (record->m_nStatus == 1) {
        // The test program works with it; the typed name stays in the list until the refresh.
        m_pDialog->PostOperatorMessage(kOnlineMessage);
        SetShowFlag(0);
        m_pDialog->DropPendingName();
    } else {
        const std::string name =
            m_pList->CellText(m_nRow, CEditListCtrl::kColumnName).toStdString();
        m_pDialog->StartRename(this, *record, name);
        return;  // the dialog finishes the steps when the tester has answered
    }
    m_pDialog->ResumeRefreshIfNothingPending();
}
