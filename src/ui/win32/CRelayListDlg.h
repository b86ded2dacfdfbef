#pragma once
// The device list: the testers the engine knows and the default addresses that answer only the
// command channel. The operator chooses the tester for the test program here (it is bound, saved
// in CONNECTDEVICE and moved into the card's subnet), renames testers in place, or types the
// address of a tester that does not answer the search.
//
// Modeless and topmost, created once hidden by the operation view and shown again and again. The
// list (1051) is a report-mode list view with grid lines and whole-row selection; a double click
// on a name opens an edit box (1036) over the cell, and each tester row has a rename button in
// its last column that shows while a typed name waits for its write. The dialog renders its
// CDeviceListController and hands it the operator's input. Everything that touches the windows
// runs on the UI thread; RepairSubnet, OfferPcChange, MarkDeviceChanged, DeviceChanged and
// RefreshFlag may be called from any thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CRelayDevice.h"
#include "ui/CDeviceListController.h"
#include "ui/win32/CDialogWindow.h"

class CEngine;
class CRunState;
class IOperatorNotice;
class CMessageDlg;

class CRelayListDlg : public CDialogWindow {
public:
    using C = CDeviceListController;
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
    // The caption of the rename buttons and the id of the first one.
    static constexpr char kRenameCaption[] = "Set the tester’s name";
    static constexpr int kFirstRenameId = 61500;

    CRelayListDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                  HWND parent = nullptr);
    ~CRelayListDlg() override;

    CDeviceListController& Controller() { return m_Controller; }

    // ---- the dialog's operations (UI thread) ----
    // Rebuilds the rows from the tables, keeps the selection by MAC or address, and shows the
    // dialog topmost at (300, 300) when bShow. Returns 1.
    int RefreshList(bool bShow);
    // Opens the name edit box on a cell when the controller says so.
    void BeginNameEdit(int row, int column);
    // Closes the box; a changed name goes into the list and waits for its write.
    void EndNameEdit();
    // Escape in the box: the cell keeps its name.
    void CancelNameEdit();
    void OnOK();
    void UseTypedAddress();
    void OnCancel();

    // ---- any thread ----
    int RepairSubnet(bool bInteractive) { return m_Controller.RepairSubnet(bInteractive); }
    void OfferPcChange(const CPcChange& change) { m_Controller.OfferPcChange(change); }
    void MarkDeviceChanged() { m_Controller.MarkDeviceChanged(); }
    bool DeviceChanged() const { return m_Controller.DeviceChanged(); }
    bool RefreshFlag() const { return m_Controller.RefreshFlag(); }

    // The message dialog whose answers settle the PC-change question; null leaves it.
    void SetMessageDialog(CMessageDlg* pMessageDlg);
    // An answer of the message dialog: text is the message it showed, result 1 "Confirm", 2
    // "Cancel". Only the answer to the PC-change question acts, and only "Confirm" changes.
    void OnMessageAnswered(const std::string& text, int result);
    bool HasPendingPcChange() const { return m_Controller.HasPendingPcChange(); }

    // ---- the list and the rename buttons ----
    // A left click in the list: the row hit (-1 none) and its MAC and address texts.
    void SetSelection(int row, const std::string& macText, const std::string& ipText);
    std::optional<CRelayDevice> TesterRecordAtRow(int row) const {
        return m_Controller.TesterRecordAtRow(row);
    }
    bool NameBoxOpen() const { return m_Controller.NameBoxOpen(); }
    // The rename button of the row pressed.
    void PressRename(int row);

    // ---- state, for the view and the tests ----
    int SelectedRow() const { return m_Controller.SelectedRow(); }
    int SelectedColumn() const { return m_Controller.SelectedColumn(); }
    std::string SelectedMac() const { return m_Controller.SelectedMac(); }
    std::string SelectedIp() const { return m_Controller.SelectedIp(); }
    int EditedRow() const { return m_Controller.EditedRow(); }
    int EditedColumn() const { return m_Controller.EditedColumn(); }
    int ButtonCounter() const { return m_Controller.ButtonCounter(); }
    int PendingNames() const { return m_Controller.PendingNames(); }
    int TesterRows() const { return m_Controller.TesterRows(); }
    HWND List() const { return Control(1051); }
    HWND NameEdit() const { return m_hNameEdit; }
    HWND AddressBox() const { return Control(1065); }
    // The rename button of a tester row, or null.
    HWND RenameButtonAt(int row) const;
    void SetTesterPort(std::uint16_t port) { m_Controller.SetTesterPort(port); }

    // A dotted address text as a number, first octet highest; 0 for an empty text. Parts not
    // typed count as 0.
    static std::uint32_t AddressBoxValue(const std::string& text);

    // Called on the UI thread when a rename has ended on the worker: the button's number and
    // whether the name was written.
    void SetRenameFinishedListener(std::function<void(int, bool)> listener) {
        m_RenameFinished = std::move(listener);
    }
    // Called on the UI thread when a confirmed PC change has ended, with its result.
    void SetPcChangeFinishedListener(std::function<void(int)> listener) {
        m_PcChangeFinished = std::move(listener);
    }

protected:
    void OnInitDialog() override;
    bool OnCommand(int controlId, int notifyCode, HWND control) override;
    bool OnNotify(NMHDR& header, LRESULT& result) override;

private:
    struct CRenameButton {
        HWND hWnd = nullptr;
        int nRow = -1;
        int nIndex = -1;
    };

    // Shows the controller's rows, the rename buttons and the line under the list.
    void Render();
    void SetUpColumns();
    void FitColumns();
    void PlaceChildren();
    void Close(CDeviceListController::CClose how);
    // Ends the name edit; the focus goes back to the list when it was in the box and bMoveFocus.
    void FinishNameEdit(bool bMoveFocus);
    static LRESULT CALLBACK ListProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);
    static LRESULT CALLBACK NameEditProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);

    CDeviceListController m_Controller;
    HWND m_hNameEdit = nullptr;
    HFONT m_hButtonFont = nullptr;
    int m_nButtonWidth = 0;
    std::vector<CRenameButton> m_RenameButtons;
    // What the last fit of the columns was made for: each column's need, then the room.
    std::array<int, CDeviceListController::kColumnCount + 1> m_FittedFor{};
    bool m_bEndingEdit = false;
    bool m_bRendering = false;
    CMessageDlg* m_pMessageDlg = nullptr;
    std::vector<CMessageDlg*> m_Listened;
    // Lets a message dialog's listener know whether this dialog still listens.
    std::shared_ptr<CRelayListDlg*> m_pSelf;
    std::function<void(int, bool)> m_RenameFinished;
    std::function<void(int)> m_PcChangeFinished;
};
