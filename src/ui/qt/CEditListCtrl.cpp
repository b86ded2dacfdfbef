/*
 * Shows a table whose columns follow the width of their contents and which reports clicks to an
 * owning dialog. Model signals keep a cache of the pixel width each cell needs; fitting then
 * combines the cache with the headings, the button's width and the room of the viewport. Measuring
 * a cell does not resize its column: that happens when FitColumns is called, here after a full
 * measurement, a new button width or a viewport resize. Scrolls and column resizes are announced
 * so that widgets placed on cells can follow.
 */
#include "ui/qt/CEditListCtrl.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/qt/CRelayListDlg.h"

CEditListCtrl::CEditListCtrl(QWidget* parent) : QTableWidget(parent) {
    using Index = QModelIndex;
    // Keeps m_CellNeeds parallel to the table's rows. Inserting rows 2 to 4 puts three zeroed
    // entries before the old entry 2, which becomes entry 5, and then measures the new rows. The
    // position is limited to the cache's size, because an insert past its end would be undefined.
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const Index&, int first, int last) {
                const auto at = std::min(static_cast<std::size_t>(first), m_CellNeeds.size());
                m_CellNeeds.insert(m_CellNeeds.begin() + static_cast<std::ptrdiff_t>(at),
                                   static_cast<std::size_t>(last - first + 1), {});
                MeasureCells(first, last, 0, kColumnCount - 1);
            });
    // The signal's last row is inclusive, hence the + 1 for the end of the erased range. Both ends
    // are limited to the cache's size, so a range beyond it erases nothing.
    connect(model(), &QAbstractItemModel::rowsRemoved, this,
            [this](const Index&, int first, int last) {
                const auto size = m_CellNeeds.size();
                const auto from = std::min(static_cast<std::size_t>(first), size);
                const auto to = std::min(static_cast<std::size_t>(last) + 1, size);
                m_CellNeeds.erase(m_CellNeeds.begin() + static_cast<std::ptrdiff_t>(from),
                                  m_CellNeeds.begin() + static_cast<std::ptrdiff_t>(to));
            });
    // Setting an item or changing its text arrives here, so SetCellText needs no measuring of its
    // own.
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const Index& topLeft, const Index& bottomRight) {
                MeasureCells(topLeft.row(), bottomRight.row(), topLeft.column(),
                             bottomRight.column());
            });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { MeasureAll(); });
    SetUpColumns();
    // Connected after the columns are set up, so the first fit does not emit CellsMoved.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &CEditListCtrl::CellsMoved);
}

CEditListCtrl::~CEditListCtrl() {
    // The model goes with the base class and tells of its last rows then; nothing is left here
    // to measure them.
    disconnect(model(), nullptr, this, nullptr);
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
        // The table takes ownership of the header item.
        auto* header =
            new QTableWidgetItem(QString::fromUtf8(CDeviceListController::kHeadings[column]));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(column, header);
    }
    // Must follow the headings and the grid setting, as both go into the measured widths.
    MeasureAll();
    // Keeps the selection visible while the focus is elsewhere (the address box, a button).
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

// The width acts as a lower limit for the button column, and the columns are fitted again at once.
void CEditListCtrl::SetButtonWidth(int width) {
    m_nButtonWidth = width;
    FitColumns();
}

// Limits the range to the cache and the columns, so a caller may pass an empty or too wide one:
// with no rows, lastRow is -1 and the loop does not run. Only the cache changes here, not the
// column widths.
void CEditListCtrl::MeasureCells(int firstRow, int lastRow, int firstColumn, int lastColumn) {
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, static_cast<int>(m_CellNeeds.size()) - 1);
    firstColumn = std::max(firstColumn, 0);
    lastColumn = std::min(lastColumn, kColumnCount - 1);
    const QFontMetricsF metrics(font());
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            // An empty cell needs nothing, not even padding, so it cannot widen its column.
            // Otherwise the text's width is rounded up: 41.2 pixels with a padding of 7 give 49.
            const QString text = CellText(row, column);
            m_CellNeeds[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
                text.isEmpty()
                    ? 0
                    : static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + m_nCellPadding;
        }
}

// The padding has to be known before any cell is measured, since MeasureCells adds it to each
// text. A focus margin of 2 with the grid shown gives 2 * (2 + 1) + 1 = 7.
void CEditListCtrl::MeasureAll() {
    // Item views draw a cell's text inside the focus frame margin and one pixel more on each
    // side, and the grid line takes a pixel of the column; a text any wider is cut short.
    m_nCellPadding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
                     (showGrid() ? 1 : 0);
    for (int column = 0; column < kColumnCount; ++column)
        m_HeadingNeeds[static_cast<std::size_t>(column)] =
            horizontalHeader()->sectionSizeHint(column);
    // Sized to the table's rows first, because MeasureCells only fills entries that exist.
    m_CellNeeds.assign(static_cast<std::size_t>(rowCount()), {});
    MeasureCells(0, rowCount() - 1, 0, kColumnCount - 1);
    // Forgets the last fit, so that widths are set again even if the new needs equal the old ones.
    m_FittedFor = {};
    FitColumns();
}

// Takes for each column the largest of its heading, its cells and, in the button column, the
// button. It reads only cached widths, so it costs no text measuring.
void CEditListCtrl::FitColumns() {
    // Fixed pixel widths cut texts in any font but the one they were measured in.
    std::array<int, kColumnCount + 1> need{};
    std::copy(m_HeadingNeeds.begin(), m_HeadingNeeds.end(), need.begin());
    for (const auto& row : m_CellNeeds)
        for (std::size_t column = 0; column < row.size(); ++column)
            need[column] = std::max(need[column], row[column]);
    // The button sits inside the cell's grid lines.
    need[kColumnButton] = std::max(need[kColumnButton], m_nButtonWidth + (showGrid() ? 1 : 0));
    const int room = viewport()->width();
    // The room is kept as an extra last entry, so a resized viewport counts as a change like any
    // other need.
    need[kColumnCount] = room;
    // Leaving here is what preserves a column the operator dragged: its width is set again only
    // when a need or the room changes.
    if (need == m_FittedFor)
        return;
    m_FittedFor = need;
    // Sums the columns without the room entry. With 640 used of 800, the status column gets the
    // spare 160; when the needs exceed the room, every column keeps its need and the list scrolls
    // sideways.
    const int used = std::accumulate(need.begin(), need.begin() + kColumnCount, 0);
    for (int column = 0; column < kColumnCount; ++column) {
        int width = need[column];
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

// A new item is handed to the table, which owns it from then on.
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

// Moves with the scroll position, so a stored rectangle is outdated after CellsMoved.
QRect CEditListCtrl::CellRect(int row, int column) const {
    return visualRect(model()->index(row, column));
}

// The base class goes first, so that the new font or style is in force when the cells are
// measured.
void CEditListCtrl::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        MeasureAll();
}

// The owner is told before the base class handles the press. A press on no row clears the owner's
// selection with -1 and empty texts; other mouse buttons go to the base class alone.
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

// Editing starts after the base class has finished with the event, and only on an existing cell.
void CEditListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton || !m_pOwner)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        m_pOwner->BeginNameEdit(index.row(), index.column());
}

// Emitted after the base class has scrolled, so that listeners asking for CellRect get the new
// positions.
void CEditListCtrl::scrollContentsBy(int dx, int dy) {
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
        // The tip's position is already in viewport coordinates. Six pixels are allowed for the
        // margins: a text of 120 in a column of 125 counts as cut (126 > 125), one of 119 does
        // not.
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? CellText(index.row(), index.column()) : QString();
        const QRect rect = index.isValid() ? visualRect(index) : QRect();
        if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) + 6 > rect.width())
            QToolTip::showText(help->globalPos(), text, viewport(), rect);
        else
            QToolTip::hideText();
        // Handled here in both cases, so the base class shows no tip of its own.
        return true;
    }
    return QTableWidget::viewportEvent(event);
}
