/*
 * Drives a report-mode device list from a controller that holds the rows, the selection, the
 * pending names and the decisions. Operator input arrives through OnCommand, OnNotify and two
 * window subclasses, goes to the controller, and Render then copies the controller's rows back
 * into the list view and the rename buttons. Because Render and the focus changes raise the same
 * notifications as the operator does, two flags, m_bRendering and m_bEndingEdit, keep the dialog
 * from reacting to itself. PlaceChildren runs after the steps that can move cells. The destructor
 * stops the controller before the window goes, and a shared self pointer tells listeners held by
 * message dialogs whether this object still exists.
 */
#include "ui/win32/CRelayListDlg.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/win32/WideText.h"
#include "resource.h"
#include "ui/win32/CMessageDlg.h"

namespace {

using C = CDeviceListController;

// What a report list takes around a text, besides the text itself.
constexpr int kCellPadding = 16;

// Reads the window's own style bit. IsWindowVisible would also ask about the parents, so a shown
// name box would count as hidden whenever the whole dialog is hidden.
bool HasVisibleStyle(HWND hWnd) {
    return (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

// The buffer takes 511 characters and the terminator. A longer cell comes back cut, so in Render
// it compares as different and is simply written again.
std::wstring ShownCell(HWND list, int row, int column) {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

int StringWidth(HWND list, const std::string& text) {
    if (text.empty())
        return 0;
    const std::wstring wide = platform::Utf8ToWide(text);
    return static_cast<int>(
        SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

}  // namespace

// The result deliverer and the button font are set before Create, because OnInitDialog starts the
// controller and measures the button caption with that font.
CRelayListDlg::CRelayListDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                             HWND parent)
    : m_Controller(engine, runState, notice), m_pSelf(std::make_shared<CRelayListDlg*>(this)) {
    m_Controller.SetDeliverer([this](std::function<void()> result) { Deliver(std::move(result)); });
    // The font of the rename buttons: 宋体, 11 pixels high, 6 wide, normal weight, Swiss family.
    m_hButtonFont =
        CreateFontW(-11, 6, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"宋体");
    Create(IDD_RELAY_LIST, parent);
}

CRelayListDlg::~CRelayListDlg() {
    // The worker ends while the dialog is whole; results not yet delivered go with it.
    m_Controller.Shutdown();
    // From here the weak pointers held by the message dialogs' listeners no longer lock, so an
    // answer given later is dropped instead of reaching a dead object.
    m_pSelf.reset();
    DestroyDialog();
    // The buttons were given this font by WM_SETFONT, which does not hand over ownership. It is
    // deleted here, after DestroyDialog, so that no button is still using it.
    if (m_hButtonFont)
        DeleteObject(m_hButtonFont);
}

// The order matters: the columns must exist before cells are written, the button width must be
// known before FitColumns, and the name box must exist before Render, whose PlaceChildren looks at
// it.
void CRelayListDlg::OnInitDialog() {
    const HWND list = List();
    SetWindowSubclass(list, &CRelayListDlg::ListProc, 0, reinterpret_cast<DWORD_PTR>(this));
    SetUpColumns();

    // The name edit box floats over the name cell being edited, as a child of the list so that
    // the list's painting leaves it alone.
    m_hNameEdit =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 0, 0, list,
                        reinterpret_cast<HMENU>(IDC_NAME_EDIT), GetModuleHandleW(nullptr), nullptr);
    // A window made with CreateWindowExW starts with the system font; taking the list's font makes
    // the typed name look like the cell text.
    SendMessageW(m_hNameEdit, WM_SETFONT, SendMessageW(list, WM_GETFONT, 0, 0), FALSE);
    SetWindowSubclass(m_hNameEdit, &CRelayListDlg::NameEditProc, 0,
                      reinterpret_cast<DWORD_PTR>(this));

    // The button column is as wide as a rename button.
    if (HDC dc = GetDC(list)) {
        const HGDIOBJ old = SelectObject(dc, m_hButtonFont);
        const std::wstring caption = platform::Utf8ToWide(kRenameCaption);
        SIZE size{};
        GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
        // The old font goes back before the device context is released, so that m_hButtonFont is
        // not left selected in it and can be deleted later.
        SelectObject(dc, old);
        ReleaseDC(list, dc);
        m_nButtonWidth = size.cx + kCellPadding;
    }

    m_Controller.Init();
    Render();
    FitColumns();
    EnableWindow(Control(IDC_LIST_STATIC), FALSE);
}

void CRelayListDlg::SetUpColumns() {
    const HWND list = List();
    // Grid lines and whole-row selection; the selection shows without the focus too.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < C::kColumnCount; ++column) {
        // Kept in a writable local string because pszText is a non-const pointer. The list view
        // copies the heading, so the string may end with the loop pass.
        std::wstring heading = platform::Utf8ToWide(C::kHeadings[column]);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        // A starting width only; the first FitColumns replaces it.
        col.cx = 60;
        col.pszText = heading.data();
        col.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                     reinterpret_cast<LPARAM>(&col));
    }
}

// Works from the controller's rows, not from the list view, so the controller must be up to date
// first. The extra last element of need is not a column: it holds the client width, so a resize or
// a vertical scroll bar that appears also counts as a change and causes a new fit.
void CRelayListDlg::FitColumns() {
    const HWND list = List();
    // Each column as wide as its heading and its widest cell, the button column as a button,
    // the room left over to the last text column. Nothing changes while the contents and the
    // room stay the same, so a column the operator widened stays so.
    std::array<int, C::kColumnCount + 1> need{};
    for (int column = 0; column < C::kColumnCount; ++column) {
        int width = StringWidth(list, C::kHeadings[column]);
        for (int row = 0; row < m_Controller.RowCount(); ++row)
            width = std::max(width, StringWidth(list, m_Controller.CellText(row, column)));
        need[static_cast<std::size_t>(column)] = width + kCellPadding;
    }
    // Replaces the width just measured for this column, since its content is a button and not
    // text.
    need[C::kColumnButton] = m_nButtonWidth;
    RECT client{};
    GetClientRect(list, &client);
    need[C::kColumnCount] = client.right - client.left;
    if (need == m_FittedFor)
        return;
    // Stored before the spare room is handed out. Stored afterwards, the widened status column
    // would differ from the next plain measurement and each call would fit again, undoing the
    // operator's own widths.
    m_FittedFor = need;
    int total = 0;
    for (int column = 0; column < C::kColumnCount; ++column)
        total += need[static_cast<std::size_t>(column)];
    // With needs adding up to 500 in a client width of 620, the status column gets the other 120.
    // With needs of 700 nothing is shrunk and the list scrolls sideways.
    if (total < need[C::kColumnCount])
        need[C::kColumnStatus] += need[C::kColumnCount] - total;
    for (int column = 0; column < C::kColumnCount; ++column)
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                     need[static_cast<std::size_t>(column)]);
    PlaceChildren();
}

// ---- rendering ----

void CRelayListDlg::Render() {
    const HWND list = List();
    // Setting item states below sends LVN_ITEMCHANGED back to OnNotify before the call returns;
    // the flag keeps that from being taken for a selection by the operator.
    m_bRendering = true;
    const auto& rows = m_Controller.Rows();
    const int rowCount = m_Controller.RowCount();
    int shown = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // Surplus rows go from the end, so the indices of the remaining ones hold. With 5 shown and 3
    // wanted, rows 4 and 3 are deleted and shown ends at 3.
    while (shown > rowCount)
        SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(--shown), 0);
    for (int row = 0; row < rowCount; ++row) {
        // shown is not raised after an insert. Rows added in this pass therefore stay at or above
        // it, and the comparison below is skipped for them, so their cells are all written.
        if (row >= shown) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.pszText = const_cast<wchar_t*>(L"");
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        // Unchanged cells are left alone, so the once-a-second rebuild repaints what changed.
        for (int column = 0; column < C::kColumnCount; ++column) {
            std::wstring text = platform::Utf8ToWide(
                rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)]);
            if (row < shown && ShownCell(list, row, column) == text)
                continue;
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text.data();
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&item));
        }
        // Written for each row, selected or not, so a selection left on another row is cleared and
        // the list ends up agreeing with the controller.
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = row == m_Controller.SelectedRow() ? LVIS_SELECTED : 0;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&state));
    }
    SetItemText(IDC_RENAME_FAILURE, m_Controller.RenameFailure());

    // A rename button for each tester row of a rebuild: shown while a typed name waits for its
    // write, off while the write runs.
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::wstring caption = platform::Utf8ToWide(kRenameCaption);
    std::vector<CRenameButton> buttons;
    for (int row = 0; row < rowCount; ++row) {
        const C::CRow& r = rows[static_cast<std::size_t>(row)];
        // Rows without a button number get no button. One they had before stays behind in
        // m_RenameButtons and is destroyed below.
        if (!r.bTester || r.nButtonIndex < 0)
            continue;
        CRenameButton button;
        // A button already made for this row is taken over with its window, so a rebuild does not
        // destroy and recreate a button the operator may be pressing or has focused.
        const auto it = std::find_if(m_RenameButtons.begin(), m_RenameButtons.end(),
                                     [row](const CRenameButton& b) { return b.nRow == row; });
        if (it != m_RenameButtons.end()) {
            button = *it;
            // Marks the window as taken over; the clean-up loop below destroys only those whose
            // handle is still set.
            it->hWnd = nullptr;
        } else {
            button.hWnd = CreateWindowExW(0, L"BUTTON", caption.c_str(),
                                          WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, list,
                                          nullptr, instance, nullptr);
            SendMessageW(button.hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_hButtonFont), FALSE);
        }
        button.nRow = row;
        button.nIndex = r.nButtonIndex;
        // The id follows the controller's button number, not the row: number 2 gives 61502. It is
        // set again on each pass because a reused button may have received another number.
        SetWindowLongPtrW(button.hWnd, GWLP_ID, kFirstRenameId + r.nButtonIndex);
        EnableWindow(button.hWnd, r.bWriting ? FALSE : TRUE);
        // SW_SHOWNA shows the button without activating it, so a rebuild does not pull the
        // operator away from another window.
        ShowWindow(button.hWnd, r.bNamePending ? SW_SHOWNA : SW_HIDE);
        buttons.push_back(button);
    }
    for (const CRenameButton& old : m_RenameButtons)
        if (old.hWnd)
            DestroyWindow(old.hWnd);
    m_RenameButtons = std::move(buttons);
    // Needed after the loop above: new buttons are created with no size, and ShowWindow has just
    // shown pending ones without regard to the heading.
    PlaceChildren();
    m_bRendering = false;
}

void CRelayListDlg::PlaceChildren() {
    const HWND list = List();
    // Rows scrolled under the heading show no button there.
    RECT heading{};
    GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &heading);
    // The heading covers the top of the list's client area, so its height is the limit below which
    // a button may show. This method only hides buttons; showing them is left to Render.
    const int top = heading.bottom - heading.top;
    for (const CRenameButton& button : m_RenameButtons) {
        RECT cell{C::kColumnButton, LVIR_BOUNDS, 0, 0};
        SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(button.nRow),
                     reinterpret_cast<LPARAM>(&cell));
        SetWindowPos(button.hWnd, HWND_TOP, cell.left, cell.top, cell.right - cell.left,
                     cell.bottom - cell.top - 1, SWP_NOACTIVATE);
        if (cell.top < top)
            ShowWindow(button.hWnd, SW_HIDE);
    }
    // The box takes part only while it is shown and the controller names an edited row, so callers
    // need not check for an open edit.
    if (HasVisibleStyle(m_hNameEdit) && m_Controller.EditedRow() >= 0) {
        RECT cell{m_Controller.EditedColumn(), LVIR_LABEL, 0, 0};
        SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(m_Controller.EditedRow()),
                     reinterpret_cast<LPARAM>(&cell));
        SetWindowPos(m_hNameEdit, HWND_TOP, cell.left, cell.top, cell.right - cell.left,
                     cell.bottom - cell.top, SWP_NOACTIVATE);
    }
}

// Also returns a button that is hidden because no name is pending; null means the row has no
// button at all.
HWND CRelayListDlg::RenameButtonAt(int row) const {
    for (const CRenameButton& button : m_RenameButtons)
        if (button.nRow == row)
            return button.hWnd;
    return nullptr;
}

// Takes four parts separated by dots. "192.168.1" gives 0xC0A80100, the missing part counting as
// 0. Characters other than digits are skipped, and the part is capped at 255 after each digit, so
// "300" gives 255 and a long run of digits cannot overflow.
std::uint32_t CRelayListDlg::AddressBoxValue(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t part = 0;
        if (at <= text.size()) {
            const std::size_t end = std::min(text.find('.', at), text.size());
            for (std::size_t k = at; k < end; ++k)
                if (text[k] >= '0' && text[k] <= '9')
                    part = std::min<std::uint32_t>(
                        part * 10 + static_cast<std::uint32_t>(text[k] - '0'), 255);
            // Steps past the dot. After the last part this lies beyond the text, so the remaining
            // passes skip the parsing and shift in zeros.
            at = end + 1;
        }
        value = value << 8 | part;
    }
    return value;
}

// ---- the list's operations ----

int CRelayListDlg::RefreshList(bool bShow) {
    if (HasVisibleStyle(m_hNameEdit)) {
        // The rebuild drops the name being typed with its row.
        m_bEndingEdit = true;
        if (GetFocus() == m_hNameEdit)
            SetFocus(List());
        ShowWindow(m_hNameEdit, SW_HIDE);
        m_bEndingEdit = false;
    }
    // Refresh, Render, FitColumns in this order: the controller gets its new rows, the list shows
    // them, then the widths are fitted to them. Scrolling to the selection comes last because it
    // needs the row to exist in the list.
    m_Controller.Refresh();
    Render();
    FitColumns();
    if (const int selected = m_Controller.SelectedRow(); selected >= 0)
        SendMessageW(List(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(selected), FALSE);
    if (bShow)
        ShowAtPosition();
    return 1;
}

void CRelayListDlg::SetSelection(int row, const std::string& macText, const std::string& ipText) {
    m_Controller.Select(row, macText, ipText);
}

void CRelayListDlg::BeginNameEdit(int row, int column) {
    if (!m_Controller.BeginNameEdit(row, column))
        return;
    SetTextOf(m_hNameEdit, m_Controller.NameEditText());
    ShowWindow(m_hNameEdit, SW_SHOW);
    // Must follow ShowWindow, since PlaceChildren passes over a box that does not have the visible
    // style.
    PlaceChildren();
    SetFocus(m_hNameEdit);
    const auto length = GetWindowTextLengthW(m_hNameEdit);
    // Equal start and end select nothing and put the caret behind the last character, so typing
    // extends the name instead of replacing it.
    SendMessageW(m_hNameEdit, EM_SETSEL, static_cast<WPARAM>(length), length);
}

void CRelayListDlg::EndNameEdit() {
    FinishNameEdit(true);
}

// The common end of an edit, whether by Enter, Escape or loss of focus. bMoveFocus is false when
// the box is already losing the focus, because moving it then would take it from the window the
// operator has just chosen.
void CRelayListDlg::FinishNameEdit(bool bMoveFocus) {
    if (m_bEndingEdit || !HasVisibleStyle(m_hNameEdit))
        return;
    // SetFocus below makes the box lose the focus and so calls this method again from within; the
    // flag stops that second call from handing the same name over twice.
    m_bEndingEdit = true;
    m_Controller.EndNameEdit(TextOf(m_hNameEdit));
    if (bMoveFocus && GetFocus() == m_hNameEdit)
        SetFocus(List());
    ShowWindow(m_hNameEdit, SW_HIDE);
    // Shows the name the controller took and, if it now waits for its write, the row's rename
    // button.
    Render();
    m_bEndingEdit = false;
}

// Puts the cell's present text back into the box and then ends the edit in the usual way, so the
// controller receives the name it already has and both ways out share one path.
void CRelayListDlg::CancelNameEdit() {
    // Escape drops the edit, not the whole list.
    SetTextOf(m_hNameEdit,
              m_Controller.CellText(m_Controller.EditedRow(), m_Controller.EditedColumn()));
    EndNameEdit();
}

// ---- choosing a tester ----

void CRelayListDlg::Close(CDeviceListController::CClose how) {
    // The controller refused or wants the dialog kept open, so nothing is redrawn or hidden.
    if (how == CDeviceListController::CClose::kStay)
        return;
    // The rename buttons show what is still pending (OK and Cancel drop the names).
    Render();
    Hide();
}

void CRelayListDlg::OnOK() {
    Close(m_Controller.Ok());
}

void CRelayListDlg::UseTypedAddress() {
    DWORD value = 0;
    const auto fields =
        SendMessageW(AddressBox(), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
    Close(m_Controller.UseTypedAddress(fields > 0 ? static_cast<std::uint32_t>(value) : 0));
}

void CRelayListDlg::OnCancel() {
    Close(m_Controller.Cancel());
}

bool CRelayListDlg::OnCommand(int controlId, int notifyCode, HWND) {
    switch (controlId) {
        case IDOK: {
            // Enter typed into the address box means that address.
            const HWND focus = GetFocus();
            // The address control holds a child edit box for each octet, and the focus is normally
            // in one of those, hence the IsChild test.
            if (focus && (focus == AddressBox() || IsChild(AddressBox(), focus)))
                UseTypedAddress();
            else
                OnOK();
            return true;
        }
        case IDCANCEL:
            OnCancel();
            return true;
        case IDC_USE_ADDRESS:
            if (notifyCode != BN_CLICKED)
                return false;
            UseTypedAddress();
            return true;
        default:
            return false;
    }
}

bool CRelayListDlg::OnNotify(NMHDR& header, LRESULT& result) {
    if (header.idFrom != IDC_DEVICE_LIST)
        return false;
    switch (header.code) {
        case NM_CLICK:
        case NM_DBLCLK: {
            const auto& activate = reinterpret_cast<NMITEMACTIVATE&>(header);
            LVHITTESTINFO hit{};
            hit.pt = activate.ptAction;
            // The hit test supplies the column as well as the row; BeginNameEdit needs both.
            SendMessageW(List(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
            // A click on the empty area below the rows gives -1, which is passed on as no row.
            const int row = (hit.flags & LVHT_ONITEM) ? hit.iItem : -1;
            SetSelection(row, m_Controller.CellText(row, C::kColumnMac),
                         m_Controller.CellText(row, C::kColumnIp));
            // The row is selected first, then the controller decides whether this cell can be
            // edited.
            if (header.code == NM_DBLCLK)
                BeginNameEdit(row, hit.iSubItem);
            result = 0;
            return true;
        }
        case LVN_ITEMCHANGED: {
            // The keyboard moves the selection too.
            const auto& change = reinterpret_cast<NMLISTVIEW&>(header);
            // Acts on the change from unselected to selected. When the arrow key moves from row 2
            // to row 3, the message that row 2 lost its selection is ignored and the one for row 3
            // selects it.
            if (!m_bRendering && (change.uChanged & LVIF_STATE) &&
                (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED))
                SetSelection(change.iItem, m_Controller.CellText(change.iItem, C::kColumnMac),
                             m_Controller.CellText(change.iItem, C::kColumnIp));
            return false;
        }
        case LVN_ENDSCROLL:
            PlaceChildren();
            return false;
        default:
            return false;
    }
}

LRESULT CALLBACK CRelayListDlg::ListProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<CRelayListDlg*>(data);
    switch (msg) {
        case WM_COMMAND:
            // The rename buttons are the list's children: their clicks arrive here.
            if (HIWORD(wParam) == BN_CLICKED) {
                // The button is found by its window handle, as its id and row can change with a
                // rebuild. PressRename renders and replaces m_RenameButtons, so the iterator must
                // not be used after that call.
                const auto it =
                    std::find_if(self->m_RenameButtons.begin(), self->m_RenameButtons.end(),
                                 [lParam](const CRenameButton& b) {
                                     return b.hWnd == reinterpret_cast<HWND>(lParam);
                                 });
                if (it != self->m_RenameButtons.end()) {
                    self->PressRename(it->nRow);
                    return 0;
                }
            }
            break;
        // The heading is a child of the list, so its column-resize notifications arrive here as
        // WM_NOTIFY.
        case WM_NOTIFY:
        case WM_VSCROLL:
        case WM_HSCROLL:
        case WM_MOUSEWHEEL:
        case WM_KEYDOWN:
        case WM_SIZE: {
            // Children placed on cells follow a scroll or a column resize.
            const LRESULT result = DefSubclassProc(hWnd, msg, wParam, lParam);
            self->PlaceChildren();
            return result;
        }
        // The subclass is removed with the window's last message, which still goes on to the
        // default handling below.
        case WM_NCDESTROY:
            RemoveWindowSubclass(hWnd, &CRelayListDlg::ListProc, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(hWnd, msg, wParam, lParam);
}

LRESULT CALLBACK CRelayListDlg::NameEditProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<CRelayListDlg*>(data);
    switch (msg) {
        case WM_GETDLGCODE:
            // Enter and Escape belong to the box, not to the dialog's buttons.
            return DefSubclassProc(hWnd, msg, wParam, lParam) | DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            if (wParam == VK_RETURN) {
                // Enter ends the edit; it does not choose the tester.
                self->EndNameEdit();
                return 0;
            }
            if (wParam == VK_ESCAPE) {
                self->CancelNameEdit();
                return 0;
            }
            break;
        // The key press was handled in WM_KEYDOWN, but its character message still follows.
        // Swallowing Enter and Escape (27) here keeps the single-line box from beeping at them.
        case WM_CHAR:
            if (wParam == '\r' || wParam == 27)
                return 0;
            break;
        // Clicking elsewhere keeps the typed name, as Enter does. The edit control finishes its
        // own focus handling before the box is hidden.
        case WM_KILLFOCUS: {
            const LRESULT result = DefSubclassProc(hWnd, msg, wParam, lParam);
            self->FinishNameEdit(false);
            return result;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(hWnd, &CRelayListDlg::NameEditProc, 0);
            break;
        default:
            break;
    }
    return DefSubclassProc(hWnd, msg, wParam, lParam);
}

// ---- the PC change ----

void CRelayListDlg::SetMessageDialog(CMessageDlg* pMessageDlg) {
    m_pMessageDlg = pMessageDlg;
    // Each message dialog gets one listener, however often it is set: after A, B, A there are two.
    // Listeners are not removed; each compares its own dialog with the current one, so an earlier
    // dialog, or any of them after null, has no effect.
    if (!pMessageDlg ||
        std::find(m_Listened.begin(), m_Listened.end(), pMessageDlg) != m_Listened.end())
        return;
    m_Listened.push_back(pMessageDlg);
    // The message dialog may outlive this dialog: its listener asks whether we are still there.
    const std::weak_ptr<CRelayListDlg*> self = m_pSelf;
    pMessageDlg->Controller().AddAnswerListener(
        [self, pMessageDlg](const std::string& text, int result) {
            if (const auto alive = self.lock())
                if ((*alive)->m_pMessageDlg == pMessageDlg)
                    (*alive)->OnMessageAnswered(text, result);
        });
}

void CRelayListDlg::OnMessageAnswered(const std::string& text, int result) {
    // The finished listener is looked up when the change ends, not now, so one set or replaced in
    // the meantime is the one called.
    m_Controller.OnMessageAnswered(text, result, [this](int changed) {
        if (m_PcChangeFinished)
            m_PcChangeFinished(changed);
    });
}

// ---- renaming ----

void CRelayListDlg::PressRename(int row) {
    // Draws twice: the Render after this call shows the button switched off while the write runs,
    // and the one in the callback shows the outcome before the listener hears of it.
    m_Controller.PressRename(row, [this](int buttonIndex, bool written) {
        Render();
        if (m_RenameFinished)
            m_RenameFinished(buttonIndex, written);
    });
    Render();
}
