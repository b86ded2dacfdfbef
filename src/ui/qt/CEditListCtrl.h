#pragma once
// The device list's list control (control 1051): a report list with grid lines, whole-row and
// single selection and no sorting. A left click makes the clicked row the dialog's selection
// (row, MAC text, address text); a double click asks the dialog to edit the cell.
#include <QString>
#include <QTableWidget>
#include <array>
#include <vector>

#include "ui/CDeviceListController.h"

class CRelayListDlg;

class CEditListCtrl : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int kColumnCount = CDeviceListController::kColumnCount;
    static constexpr int kColumnNumber = CDeviceListController::kColumnNumber;
    static constexpr int kColumnName = CDeviceListController::kColumnName;
    static constexpr int kColumnIp = CDeviceListController::kColumnIp;
    static constexpr int kColumnModel = CDeviceListController::kColumnModel;
    static constexpr int kColumnSn = CDeviceListController::kColumnSn;
    static constexpr int kColumnMac = CDeviceListController::kColumnMac;
    static constexpr int kColumnStatus = CDeviceListController::kColumnStatus;
    static constexpr int kColumnButton = CDeviceListController::kColumnButton;

    explicit CEditListCtrl(QWidget* parent = nullptr);
    ~CEditListCtrl() override;

    // The dialog whose selection the clicks set; the dialog sets itself when it is built.
    void SetOwner(CRelayListDlg* pOwner) { m_pOwner = pOwner; }

    // The eight columns with their headings, and the list's styles.
    void SetUpColumns();
    // Sizes the columns to what they show in the list's own font: each as wide as its heading
    // and its widest cell, the width left over to the last text column. Nothing changes while
    // the contents and the room stay the same, so a column the operator widened stays so.
    void FitColumns();
    // The width a cell of the button column needs (the rename button's).
    void SetButtonWidth(int width);

    // Sub-item hit test at a point of the viewport: the row, or -1 for no row.
    int HitTestRow(const QPoint& viewportPoint) const;

    // The text of a cell; empty for a cell that does not exist.
    QString CellText(int row, int column) const;
    // Sets a cell's text, creating its item when needed; an unchanged text is left alone so
    // that the once-a-second rebuild repaints only what changed.
    void SetCellText(int row, int column, const QString& text);
    // The cell's label rectangle in viewport coordinates.
    QRect CellRect(int row, int column) const;

signals:
    // Emitted after a scroll or a column resize: children placed on cells must follow.
    void CellsMoved();

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    // Measures again what the cells of the range need to show their texts whole.
    void MeasureCells(int firstRow, int lastRow, int firstColumn, int lastColumn);
    // The headings and every cell, for a new font or style.
    void MeasureAll();

    CRelayListDlg* m_pOwner = nullptr;
    int m_nButtonWidth = 0;
    int m_nCellPadding = 0;  // what a cell takes besides its text
    // Widths the headings and each row's cells need, kept up to date as cells change, so that
    // the once-a-second rebuild measures only what changed.
    std::array<int, kColumnCount> m_HeadingNeeds{};
    std::vector<std::array<int, kColumnCount>> m_CellNeeds;
    // What the last fit was made for: each column's need, then the room.
    std::array<int, kColumnCount + 1> m_FittedFor{};
};
