/*
 * Implements a push button that lives as a child of the list's viewport and belongs to one row at
 * a time. The list's side assigns it a row and sets its show flag; painting carries out the
 * hiding, and a click hands the button itself to the dialog, which does the renaming. While a
 * write is under way the button is disabled, so it cannot be pressed twice.
 */
#include "ui/qt/CDGButton.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QMouseEvent>
#include <algorithm>

#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CRelayListDlg.h"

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
    // Built once, at the first call; that call needs the application object to exist, as fonts and
    // their metrics depend on it.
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
        // The stretch is a percentage, 100 * 6 / average: an average of 5 pixels gives 120, one of
        // 8 gives 75. The test avoids a division by zero.
        if (average > 0)
            f.setStretch(std::clamp(600 / average, 1, 4000));
        return f;
    }();
    return font;
}

// Also resets the state of an earlier row: flag 0 and no write under way. Index 2 gives control id
// 61502.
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
    // Compared first because setFont asks for another paint; setting it each time would repaint
    // without end.
    if (font() != ButtonFont())
        setFont(ButtonFont());
    if (m_nShowFlag == 0) {
        // Queued, so that the widget is not hidden in the middle of its own paint event.
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
        return;
    }
    QPushButton::paintEvent(event);
}

void CDGButton::mousePressEvent(QMouseEvent* event) {
    // The row is looked up again from the pressed point, converted from button to viewport
    // coordinates; it becomes -1 when no row lies there.
    if (event->button() == Qt::LeftButton)
        m_nRow = m_pList->HitTestRow(mapTo(m_pList->viewport(), event->position().toPoint()));
    QPushButton::mousePressEvent(event);
}

void CDGButton::WriteTesterName() {
    m_pDialog->PressRename(this);
}
