/*
 * Lets the operator pick a network card and hands its position to the controller. The constructor
 * routes the worker's results through Deliver, creates the window, loads the cards and fills the
 * box. Render copies the controller's state to the window, once after a selection is started and
 * again from its callback, which also hides the dialog after a successful save.
 */
#include "ui/win32/CNetCardListDlg.h"

#include "platform/win32/WideText.h"
#include "resource.h"

CNetCardListDlg::CNetCardListDlg(CEngine& engine, IViewBridge& view, HWND parent)
    : m_Controller(engine, view) {
    m_Controller.SetDeliverer([this](std::function<void()> result) { Deliver(std::move(result)); });
    Create(IDD_NET_CARD_LIST, parent);

    m_Controller.Load();
    const HWND box = Control(IDC_CARD_BOX);
    // A sorted box; with at most ten cards the order stays that of the positions.
    for (const std::string& item : m_Controller.Items())
        SendMessageW(box, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(platform::Utf8ToWide(item).c_str()));
    // The position serves directly as the box index, which holds only while the sorted order
    // equals the order of positions.
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(m_Controller.SavedPosition()), 0);
    Render();
}

CNetCardListDlg::~CNetCardListDlg() {
    // The worker ends while the dialog is whole.
    m_Controller.Shutdown();
    DestroyDialog();
}

int CNetCardListDlg::SelectedPosition() const {
    const HWND box = Control(IDC_CARD_BOX);
    const std::string shown = TextOf(box);
    const int count = static_cast<int>(SendMessageW(box, CB_GETCOUNT, 0, 0));
    auto itemText = [box](int index) {
        const auto length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        if (length < 0)
            return std::string();
        // The reported length leaves out the terminator that CB_GETLBTEXT writes, hence one more
        // character here and the cut afterwards.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        return platform::WideToUtf8(text);
    };
    const int current = static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0));
    // Among items of equal text the current one wins; otherwise the search below returns the first
    // match.
    if (current >= 0 && itemText(current) == shown)
        return current;
    // Typed exactly, case included.
    for (int i = 0; i < count; ++i)
        if (itemText(i) == shown)
            return i;
    return -1;
}

std::string CNetCardListDlg::ProgressText() const {
    return ItemText(IDC_PROGRESS_LINE);
}

void CNetCardListDlg::OnSelect() {
    m_Controller.Select(SelectedPosition(), [this](bool saved) {
        Render();
        // Hidden before the listener runs, so the listener finds the dialog already closed after a
        // save.
        if (saved)
            Hide();
        if (m_SelectFinished)
            m_SelectFinished(saved);
    });
    // Shows the state that Select leaves behind: while the worker runs the inputs are disabled,
    // until the callback's Render enables them.
    Render();
}

void CNetCardListDlg::Reject() {
    if (!m_Controller.MayClose())
        return;
    Hide();
}

void CNetCardListDlg::Render() {
    const bool selecting = m_Controller.IsSelecting();
    SetItemText(IDC_PROGRESS_LINE, m_Controller.Progress());
    for (int id : {IDC_CARD_BOX, IDOK, IDCANCEL})
        EnableWindow(Control(id), selecting ? FALSE : TRUE);
}

bool CNetCardListDlg::OnCommand(int controlId, int, HWND) {
    switch (controlId) {
        case IDOK:
            OnSelect();
            return true;
        case IDCANCEL:
            Reject();
            return true;
        default:
            return false;
    }
}
