#pragma once
// The "Set the tester’s name" button that the device list puts in the last column of each tester
// row. It stays hidden until the operator changed the row's name in place; pressing it writes the
// name into the tester's information record. The channel work runs on the dialog's worker
// thread, so the list stays usable while the tester answers (or does not).
#include <QPushButton>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tester/CTesterChannel.h"
#include "tester/TesterInfoRecord.h"
#include "wire/CommandFrames.h"

class CRelayListDlg;
class CEditListCtrl;

// Puts the name into a record read from the tester: the field zero-filled, then at most its 32
// bytes, spaces kept and never half a character; the IP-change flag cleared so that the write
// does not move the tester.
void PutTesterName(inforecord::Record& record, std::string_view name);

// The information record exchanges (commands 0x35 and 0x34) on a channel of their own, one
// connection per exchange. Used off the UI thread.
class CTesterRecordChannel {
public:
    // Longest time a read waits for the whole record.
    static constexpr unsigned kReadWindowMs = 1000;

    explicit CTesterRecordChannel(std::uint16_t port = frames::kTesterPort);

    // The whole record, or nothing when the tester cannot be reached or sends less than the
    // record: a record with missing bytes must never be written back, it would wipe the
    // tester's own fields.
    std::optional<inforecord::Record> Read(const std::string& address);
    bool Write(const std::string& address, const inforecord::Record& record);

private:
    CTesterChannel m_Channel;
};

class CDGButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr char kCaption[] = "Set the tester’s name";
    static constexpr char kOnlineMessage[] =
        "The relay tester is online, please modify the name later.";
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
