#pragma once
// The device list's Qt dialog on the shared fakes (device_list_fakes.h). Clicks go to the list's
// viewport as real mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <functional>

#include "device_list_fakes.h"
#include "dialog_wait.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CRelayListDlg.h"

namespace devicelist {

using uitest::WaitFor;

class DeviceListTest : public DeviceListBase<CRelayListDlg> {
protected:
    // The list as the operator sees it after the view's ShowTesterList.
    void ShowList() {
        m_pEngine->m_bListRefresh.store(1);
        m_pDialog->RefreshList(true);
    }
    CEditListCtrl& List() { return *m_pDialog->List(); }
    QString Cell(int row, int column) { return List().CellText(row, column); }

    void SendMouse(QEvent::Type type, const QPoint& point) {
        QWidget* viewport = List().viewport();
        QMouseEvent event(type, QPointF(point), QPointF(viewport->mapToGlobal(point)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point),
                            QPointF(viewport->mapToGlobal(point)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    QPoint CellCenter(int row, int column) { return List().CellRect(row, column).center(); }
    void ClickRow(int row, int column = CEditListCtrl::kColumnNumber) {
        SendMouse(QEvent::MouseButtonPress, CellCenter(row, column));
    }
    void DoubleClick(int row, int column) {
        ClickRow(row, column);
        SendMouse(QEvent::MouseButtonDblClick, CellCenter(row, column));
    }
    // Types a name into the edit box opened on the row and leaves it.
    void EditName(int row, const QString& name) {
        DoubleClick(row, CEditListCtrl::kColumnName);
        ASSERT_TRUE(m_pDialog->NameEdit()->isVisible());
        m_pDialog->NameEdit()->setText(name);
        m_pDialog->EndNameEdit();
    }
};

}  // namespace devicelist
