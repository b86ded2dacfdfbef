/*
 * Shows the tester list as a table whose column widths follow the texts, the font and the room
 * available, and passes left clicks and double clicks to the owning dialog as row, column and cell
 * text. The dialog decides what a selection or a name edit means; without an owner the table only
 * does its normal mouse handling. Column widths all come from one fitting step, run at set-up,
 * when the button width is set and when the viewport is resized. Resized columns and scrolling are
 * announced by CellsMoved, so that anything placed over a cell can ask for its rectangle again.
 */
#include "ui/CEditListCtrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <numeric>

#include "ui/CRelayListDlg.h"

namespace {

// The position is the column number, so the order must follow the kColumn constants.
constexpr const char* kHeadings[CEditListCtrl::kColumnCount] = {
    "No.",       "Identifiable name", "IP Address",    "Tester model",
    "Tester SN", "MAC Address",       "Online status", "",
};

}  // namespace

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableWidget(parent) {
    SetUpColumns();
    // Connected after the set-up, so the first fit announces nothing; later width changes do,
    // whether dragged or fitted.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &CEditListCtrl::CellsMoved);
}

void CEditListCtrl::SetUpColumns() {
    // Report view, one row at a time, the selection shown without the focus, no sorting by
    // header; grid lines and whole-row selection.
    setColumnCount(kColumnCount);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Names are edited through the owner's BeginNameEdit, so the table's own cell editor must not
    // open on a double click.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The owner receives plain row positions, which sorting would shift.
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
    // FitColumns gives spare room to the status column; stretching the last section would widen
    // the button column instead.
    horizontalHeader()->setStretchLastSection(false);
    for (int column = 0; column < kColumnCount; ++column) {
        auto* header = new QTableWidgetItem(QString::fromUtf8(kHeadings[column]));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(column, header);
    }
    // Forgets the last measures, so the fit that follows is not skipped.
    m_FittedFor = {};
    FitColumns();
    // Keeps the selection visible while the focus is elsewhere (the address box, a button).
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

void CEditListCtrl::SetButtonWidth(int width) {
    m_nButtonWidth = width;
    FitColumns();
}

// Measures what each column needs and sets the widths only if a need or the room has changed since
// the last fit. Setting a cell's text does not refit by itself.
void CEditListCtrl::FitColumns() {
    // Fixed pixel widths cut texts in any font but the one they were measured in.
    std::array<int, kColumnCount + 1> need{};
    for (int column = 0; column < kColumnCount; ++column)
        need[column] = std::max(horizontalHeader()->sectionSizeHint(column),
                                rowCount() > 0 ? sizeHintForColumn(column) : 0);
    // The button sits inside the cell's grid lines.
    need[kColumnButton] = std::max(need[kColumnButton], m_nButtonWidth + (showGrid() ? 1 : 0));
    const int room = viewport()->width();
    need[kColumnCount] = room;
    if (need == m_FittedFor)
        return;
    // Stored before the widths are set: setting them can show or hide a scroll bar and so re-enter
    // through the resize event, and a nested call with equal measures then stops at the check
    // above.
    m_FittedFor = need;
    const int used = std::accumulate(need.begin(), need.begin() + kColumnCount, 0);
    for (int column = 0; column < kColumnCount; ++column) {
        int width = need[column];
        // With needs adding up to 700 and a room of 900, the status column gets 200 extra; with
        // needs of 900 or more, no column is widened and the table scrolls sideways.
        if (column == kColumnStatus && used < room)
            width += room - used;
        setColumnWidth(column, width);
    }
}

int CEditListCtrl::HitTestRow(const QPoint& viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? index.row() : -1;
}

QString CEditListCtrl::CellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

// The row must already exist. A cell without an item gets one, which the table then owns.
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

// In viewport coordinates, so the result is outdated once CellsMoved is emitted.
QRect CEditListCtrl::CellRect(int row, int column) const {
    return visualRect(model()->index(row, column));
}

void CEditListCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pOwner) {
        const int row = HitTestRow(event->position().toPoint());
        // A click below the rows clears the owner's selection.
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
    // Looked up after the base handling, so it reflects the table as any slots run there left it.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        m_pOwner->BeginNameEdit(index.row(), index.column());
}

void CEditListCtrl::scrollContentsBy(int dx, int dy) {
    // Scrolls first, so that listeners read the new cell positions.
    QTableWidget::scrollContentsBy(dx, dy);
    emit CellsMoved();
}

bool CEditListCtrl::viewportEvent(QEvent* event) {
    // The room changes with the dialog's size and with the vertical scroll bar.
    if (event->type() == QEvent::Resize) {
        const bool result = QTableWidget::viewportEvent(event);
        FitColumns();
        return result;
    }
    // The information tip: the whole text of a cell that its column cuts short.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? CellText(index.row(), index.column()) : QString();
        const QRect rect = index.isValid() ? visualRect(index) : QRect();
        // A text 120 pixels wide gets its tip in a column cell of 125 pixels, but not in one of
        // 126.
        if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) + 6 > rect.width())
            QToolTip::showText(help->globalPos(), text, viewport(), rect);
        else
            QToolTip::hideText();
        // Handled even when no tip is shown, so the base class adds none of its own.
        return true;
    }
    return QTableWidget::viewportEvent(event);
}
