#pragma once
// The device list: the testers the engine knows and the default addresses that answer only the
// command channel. The operator chooses the tester for the test program here (it is bound, saved
// in CONNECTDEVICE and moved into the card's subnet), renames testers in place, or types the
// address of a tester that does not answer the search.
//
// Modeless, created once hidden by the operation view and shown again and again. The view renders
// its CDeviceListController and hands it the operator's input; the controller decides, runs the
// channel work on its worker and reports back through queued calls. Everything that touches the
// windows runs on the UI thread; RepairSubnet, MarkDeviceChanged, DeviceChanged and RefreshFlag
// may be called from any thread.
#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CRelayDevice.h"
#include "ui/CDeviceListController.h"
#include "ui/qt/CDGButton.h"

class CEngine;
class CRunState;
class IOperatorNotice;
class CEditListCtrl;
class CMessageDlg;
class QLineEdit;

namespace Ui {
class RelayListDlg;
}

class CRelayListDlg : public QDialog {
    Q_OBJECT
public:
    using C = CDeviceListController;
    // Texts of the list and messages to the operator (the controller's).
    static constexpr const char* kOnline = C::kOnline;
    static constexpr const char* kIdle = C::kIdle;
    static constexpr const char* kUnknown = C::kUnknown;
    static constexpr const char* kNotUpgradedName = C::kNotUpgradedName;
    static constexpr const char* kUnknownMac = C::kUnknownMac;
    static constexpr const char* kPlaceholderMac = C::kPlaceholderMac;
    static constexpr const char* kSelectMessage = C::kSelectMessage;
    static constexpr const char* kInUseMessage = C::kInUseMessage;
    static constexpr const char* kListedAddressMessage = C::kListedAddressMessage;
    static constexpr const char* kPcChangeQuestion = C::kPcChangeQuestion;
    static constexpr const char* kPcChangeFailedMessage = C::kPcChangeFailedMessage;
    static constexpr const char* kRenameFailedMessage = C::kRenameFailedMessage;
    static constexpr int kNameEditChars = C::kNameEditChars;
    static constexpr unsigned kReaddressSettleMs = C::kReaddressSettleMs;
    static std::string PcChangingMessage(const std::string& ip) { return C::PcChangingMessage(ip); }
    static std::string PcChangedMessage(const std::string& ip) { return C::PcChangedMessage(ip); }

    CRelayListDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                  QWidget* parent = nullptr);
    ~CRelayListDlg() override;

    CDeviceListController& Controller() { return m_Controller; }

    // ---- the dialog's operations (UI thread) ----
    bool OnInitDialog();
    // Rebuilds the rows from the tables (rows are updated in place), keeps the selection by MAC
    // or address, and shows the dialog topmost at (300, 300) when bShow. Returns 1.
    int RefreshList(bool bShow);
    bool AddRenameButton(int row);
    void BeginNameEdit(int row, int column);
    void EndNameEdit();
    void OnOK();
    void UseTypedAddress();
    void OnCancel();

    // ---- any thread ----
    int RepairSubnet(bool bInteractive) { return m_Controller.RepairSubnet(bInteractive); }
    void OfferPcChange(const CPcChange& change) { m_Controller.OfferPcChange(change); }
    void MarkDeviceChanged() { m_Controller.MarkDeviceChanged(); }
    bool DeviceChanged() const { return m_Controller.DeviceChanged(); }
    bool RefreshFlag() const { return m_Controller.RefreshFlag(); }

    // The message dialog whose answers settle the PC-change question. The view sets it when it
    // has made both dialogs.
    void SetMessageDialog(CMessageDlg* pMessageDlg);
    // An answer of the message dialog: text is the message it showed, result 1 "Confirm", 2
    // "Cancel". Only the answer to the PC-change question acts, and only "Confirm" changes.
    void OnMessageAnswered(const QString& text, int result);
    // Whether a PC-change question waits for its answer.
    bool HasPendingPcChange() const { return m_Controller.HasPendingPcChange(); }

    // ---- the list control and the rename buttons ----
    // A left click in the list: the row hit (-1 none) and its MAC and address texts.
    void SetSelection(int row, const QString& macText, const QString& ipText);
    std::optional<CRelayDevice> TesterRecordAtRow(int row) const {
        return m_Controller.TesterRecordAtRow(row);
    }
    // Whether the name edit box is open on a cell (the dialog itself may be hidden).
    bool NameBoxOpen() const;
    // The rename button of the row pressed.
    void PressRename(CDGButton* pButton);

    // ---- state, for the view and the tests ----
    int SelectedRow() const { return m_Controller.SelectedRow(); }
    int SelectedColumn() const { return m_Controller.SelectedColumn(); }
    QString SelectedMac() const { return QString::fromStdString(m_Controller.SelectedMac()); }
    QString SelectedIp() const { return QString::fromStdString(m_Controller.SelectedIp()); }
    int EditedRow() const { return m_Controller.EditedRow(); }
    int EditedColumn() const { return m_Controller.EditedColumn(); }
    int ButtonCounter() const { return m_Controller.ButtonCounter(); }
    int PendingNames() const { return m_Controller.PendingNames(); }
    // Rows of the list that show tester records (they come first).
    int TesterRows() const { return m_Controller.TesterRows(); }
    CEditListCtrl* List() const;
    QLineEdit* NameEdit() const { return m_pNameEdit; }
    QLineEdit* AddressBox() const;
    // The control with the given id, or null.
    QWidget* Control(int controlId) const;
    const std::vector<CDGButton*>& RenameButtons() const { return m_RenameButtons; }
    CDGButton* RenameButtonAt(int row) const;
    // The port of the testers' command channel (tests use their own).
    void SetTesterPort(std::uint16_t port) { m_Controller.SetTesterPort(port); }

    // The value of the address box as a number, first octet highest; 0 for an empty box. Parts
    // not typed count as 0.
    static std::uint32_t AddressBoxValue(const QString& text);

signals:
    // A rename finished on the worker: the button's index and whether the name was written.
    void RenameFinished(int buttonIndex, bool written);
    // A confirmed PC change finished with SetStaticAddress's result.
    void PcChangeFinished(int result);

public slots:
    // "Confirm", Enter in the list and the framework's OK: OnOK. "Cancel", Escape and closing:
    // OnCancel. Enter in the address box is "Use the IP address".
    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Shows the controller's rows, selection and the line under the list.
    void Render();
    void SyncButton(int row);
    void PlaceRenameButtons();
    void Close(CDeviceListController::CClose how);
    // Runs result on the UI thread, unless the dialog has gone by then.
    void Deliver(std::function<void()> result);

    std::unique_ptr<Ui::RelayListDlg> m_pUi;
    CDeviceListController m_Controller;

    QLineEdit* m_pNameEdit = nullptr;
    std::vector<CDGButton*> m_RenameButtons;
    // Buttons of the last build waiting to be reused by AddRenameButton (last one first).
    std::vector<CDGButton*> m_SpareButtons;
    bool m_bEndingEdit = false;
    QPointer<CMessageDlg> m_pMessageDlg;
};
