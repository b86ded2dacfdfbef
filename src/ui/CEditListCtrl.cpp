#include "ui/CEditListCtrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "ui/CRelayListDlg.h"

namespace {

struct ColumnLook {
    const char* heading;
    int width;  // pixels
};

constexpr ColumnLook kColumns[CEditListCtrl::kColumnCount] = {
    {"No.", 50},       {"Identifiable name", 120}, {"IP Address", 100},   {"Tester model", 80},
    {"Tester SN", 90}, {"MAC Address", 120},       {"Online status", 60}, {"", 120},
};

}  // namespace

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableWidget(parent) {
    SetUpColumns();
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &CEditListCtrl::CellsMoved);
}

void CEditListCtrl::SetUpColumns() {
    // Report view, one row at a time, the selection shown without the focus, no sorting by
    // header; grid lines and whole-row selection.
    setColumnCount(kColumnCount);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows as dense as a report list's: one line of text with a little room.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    for (int column = 0; column < kColumnCount; ++column) {
        auto* header = new QTableWidgetItem(QString::fromUtf8(kColumns[column].heading));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(column, header);
        setColumnWidth(column, kColumns[column].width);
    }
    // Keeps the selection visible while the focus is elsewhere (the address box, a button).
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

int CEditListCtrl::HitTestRow(const QPoint& viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? index.row() : -1;
}

QString CEditListCtrl::CellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

void CEditListCtrl::SetCellText(int row, int column, const QString& text) {
    QTableWidgetItem* cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem(text);
        cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setItem(row, column, cell);
        return;
    }
    if (cell->text() != text)
        cell->setText(text);
}

QRect CEditListCtrl::CellRect(int row, int column) const {
    return visualRect(model()->index(row, column));
}

void CEditListCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pOwner) {
        const int row = HitTestRow(event->position().toPoint());
        if (row < 0)
            m_pOwner->SetSelection(-1, QString(), QString());
        else
            m_pOwner->SetSelection(row, CellText(row, kColumnMac), CellText(row, kColumnIp));
    }
    QTableWidget::mousePressEvent(event);
}

void CEditListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton || !m_pOwner)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        m_pOwner->BeginNameEdit(index.row(), index.column());
}

void CEditListCtrl::scrollContentsBy(int dx, int dy) {
    QTableWidget::scrollContentsBy(dx, dy);
    emit CellsMoved();
}

bool CEditListCtrl::viewportEvent(QEvent* event) {
    // The information tip: the whole text of a cell that its column cuts short.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? CellText(index.row(), index.column()) : QString();
        const QRect rect = index.isValid() ? visualRect(index) : QRect();
        if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) + 6 > rect.width())
            QToolTip::showText(help->globalPos(), text, viewport(), rect);
        else
            QToolTip::hideText();
        return true;
    }
    return QTableWidget::viewportEvent(event);
}
