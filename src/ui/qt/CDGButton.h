#pragma once
// The "Set the tester’s name" button that the device list puts in the last column of each tester
// row. It stays hidden until the operator changed the row's name in place; pressing it writes the
// name into the tester's information record: the press goes to the device list's controller,
// whose worker reaches the tester, so the list stays usable while it answers (or does not).
#include <QPushButton>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/CDeviceListController.h"

class CRelayListDlg;
class CEditListCtrl;

class CDGButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr char kCaption[] = "Set the tester’s name";
    static constexpr const char* kOnlineMessage = CDeviceListController::kRenameOnlineMessage;
    static constexpr int kFirstControlId = 61500;

    CDGButton(CRelayListDlg* pDialog, CEditListCtrl* pList);

    // The font of the button: 宋体, 11 pixels high, 6 wide, normal weight, Swiss family.
    static QFont ButtonFont();

    int Row() const { return m_nRow; }
    int Column() const { return m_nColumn; }
    int Index() const { return m_nIndex; }
    int ControlId() const { return m_nControlId; }
    int ShowFlag() const { return m_nShowFlag; }
    // Set by the device list when it places the button on a row.
    void Assign(int row, int index);
    // 1: the button shows itself when painted; 0: it hides itself at its next paint.
    void SetShowFlag(int flag);
    // Whether a write of this button is under way (it is disabled meanwhile).
    bool IsWriting() const { return m_bWriting; }
    void SetWriting(bool writing);

    // The click: writes the row's edited name into its tester.
    void WriteTesterName();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CRelayListDlg* m_pDialog;
    CEditListCtrl* m_pList;
    int m_nRow = -1;
    int m_nColumn = 7;
    int m_nIndex = 0;
    int m_nShowFlag = 0;
    int m_nControlId = kFirstControlId;
    bool m_bWriting = false;
};
