/*
 * Shows a tester's information record in a dialog, lets the operator edit it and hands the edits
 * back as an inforecord::CInfoControls. The controller holds the state, and StateChanged copies it
 * to the controls. Texts exist twice: the record's bytes in member texts and a displayable form in
 * the edits, with PushTexts and PullTexts moving them between the two. Addresses, dates and the
 * connection way live in their controls alone. The synchronous forms start asynchronous work and
 * pump messages until its result arrives, so the dialog may be destroyed while one of its own
 * methods is still running.
 */
#include "ui/win32/CRWDeviceFlashDlg.h"

#include <commctrl.h>

#include <optional>

#include "common/AddressText.h"
#include "common/Utf8Text.h"
#include "platform/win32/WideText.h"
#include "resource.h"

namespace {

using Ip = std::array<std::uint8_t, 4>;

constexpr int kAddressControls[] = {IDC_INFO_IP, IDC_INFO_MASK, IDC_INFO_GATEWAY};
// An item's index is the record's connection way: ShowRecord selects by it and TakeControls
// returns it. The order must stay as it is, and the box must not sort its items.
constexpr const wchar_t* kConnectionWays[] = {L"TCP/IP", L"Multi Socket"};
constexpr char kConsentClass[] = "#32770";

// Record bytes as an edit shows them: UTF-8 where they are, else one character per byte.
std::string DisplayText(const std::string& bytes) {
    if (utf8::IsValid(bytes))
        return bytes;
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // A byte from 0x80 up becomes the two-byte UTF-8 form of the code point with the same
            // number: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, shown as "é".
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// The control answers with the number of fields that are filled in, so a wholly blank one gives
// 0.0.0.0.
Ip AddressOf(HWND control) {
    DWORD value = 0;
    if (SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)) == 0)
        return {};
    return {static_cast<std::uint8_t>(FIRST_IPADDRESS(value)),
            static_cast<std::uint8_t>(SECOND_IPADDRESS(value)),
            static_cast<std::uint8_t>(THIRD_IPADDRESS(value)),
            static_cast<std::uint8_t>(FOURTH_IPADDRESS(value))};
}

void ShowAddress(HWND control, const Ip& ip) {
    SendMessageW(control, IPM_SETADDRESS, 0, MAKEIPADDRESS(ip[0], ip[1], ip[2], ip[3]));
}

// A date a picker can show: a real calendar day from 1601 on.
std::optional<SYSTEMTIME> PickerTime(const inforecord::CRecordDate& date) {
    // The range check comes before the casts to WORD, which would otherwise wrap a negative or
    // huge number into a plausible one. 1601 is the first year a FILETIME can hold.
    if (date.nYear < 1601 || date.nYear > 9999 || date.nMonth < 1 || date.nMonth > 12 ||
        date.nDay < 1 || date.nDay > 31)
        return std::nullopt;
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(date.nYear);
    time.wMonth = static_cast<WORD>(date.nMonth);
    time.wDay = static_cast<WORD>(date.nDay);
    FILETIME file;
    // The conversion refuses a day the month does not have.
    if (!SystemTimeToFileTime(&time, &file) || !FileTimeToSystemTime(&file, &time))
        return std::nullopt;
    // The way back from FILETIME has also filled in wDayOfWeek, which RecordDateOf relies on.
    return time;
}

// A date that PickerTime refuses, such as 30 February, leaves the picker on the date it showed
// before.
void ShowDate(HWND picker, const inforecord::CRecordDate& date) {
    if (std::optional<SYSTEMTIME> time = PickerTime(date))
        SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&*time));
}

inforecord::CRecordDate RecordDateOf(HWND picker) {
    SYSTEMTIME time{};
    SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
    inforecord::CRecordDate date{time.wYear, time.wMonth, time.wDay, 0};
    // The weekday from the calendar, counted from Sunday 0 as the record counts.
    if (std::optional<SYSTEMTIME> day = PickerTime(date))
        date.nDayOfWeek = day->wDayOfWeek;
    return date;
}

// The consent question is a system message box: its window is caught as it is made, so that
// the dialog can say which window waits for the operator.
thread_local HWND* t_pQuestionWindow = nullptr;
// A hook procedure gets no context argument, so AskConsent passes it the target and the hook
// handle through these two. They are per thread because the hook is set for the calling thread
// alone.
thread_local HHOOK t_hQuestionHook = nullptr;

// Stores the handle of the first dialog-class window created while the hook is set, then disarms
// itself. It passes every call on, since a nonzero result of its own would stop the window from
// being created.
LRESULT CALLBACK QuestionHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_pQuestionWindow) {
        const HWND hWnd = reinterpret_cast<HWND>(wParam);
        wchar_t name[16] = {};
        GetClassNameW(hWnd, name, 16);
        if (platform::WideToUtf8(name) == kConsentClass) {
            *t_pQuestionWindow = hWnd;
            t_pQuestionWindow = nullptr;  // the box's own controls are no question
        }
    }
    return CallNextHookEx(t_hQuestionHook, code, wParam, lParam);
}

}  // namespace

CRWDeviceFlashDlg::CRWDeviceFlashDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                                     std::uint16_t port, HWND parent)
    : m_Controller(engine, runState, notice, port) {
    // Set before the window exists, while the view is attached only after Create: the controller
    // cannot call StateChanged on controls that are not there yet. The call at the end then brings
    // the controls up to its state.
    m_Controller.SetDeliverer([this](std::function<void()> result) { Deliver(std::move(result)); });
    Create(IDD_DEVICE_FLASH, parent);
    // Nothing to write before a record was read.
    m_Controller.SetView(this);
    StateChanged();
}

CRWDeviceFlashDlg::~CRWDeviceFlashDlg() {
    // The channel work ends while the dialog is whole.
    m_Controller.Shutdown();
    // Detached before the window is destroyed, so that no state change reaches controls that are
    // gone.
    m_Controller.SetView(nullptr);
    DestroyDialog();
}

void CRWDeviceFlashDlg::OnInitDialog() {
    const HWND way = Control(IDC_INFO_WAY);
    for (const wchar_t* item : kConnectionWays)
        SendMessageW(way, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // The dialog's initialisation: the factory address settings, today's dates, the first way.
    ShowAddress(Control(IDC_INFO_IP), {192, 168, 1, 133});
    ShowAddress(Control(IDC_INFO_GATEWAY), {192, 168, 1, 1});
    ShowAddress(Control(IDC_INFO_MASK), {255, 255, 255, 0});
    SYSTEMTIME today;
    GetLocalTime(&today);
    for (int id : {IDC_INFO_FACTORY_DATE, IDC_INFO_MAINTENANCE_DATE}) {
        SendMessageW(Control(id), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"yyyy-MM-dd"));
        SendMessageW(Control(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&today));
    }
    SendMessageW(way, CB_SETCURSEL, 0, 0);
    SetItemText(IDC_INFO_CONNECT_IP, m_Controller.ConnectIp());
    PushTexts();
}

// Takes the whole state from the controller each time, so it may be called at any moment and
// repeatedly.
void CRWDeviceFlashDlg::StateChanged() {
    SetItemText(IDC_PROGRESS_LINE, m_Controller.StatusText());
    const BOOL edits = m_Controller.EditsEnabled() ? TRUE : FALSE;
    for (int id : kAddressControls)
        EnableWindow(Control(id), edits);
    EnableWindow(Control(IDC_INFO_NAME), edits);
    EnableWindow(Control(IDC_INFO_WRITE), m_Controller.WriteEnabled() ? TRUE : FALSE);
}

std::string CRWDeviceFlashDlg::StatusText() const {
    return ItemText(IDC_PROGRESS_LINE);
}

void CRWDeviceFlashDlg::OperationsEnded() {
    if (m_Idle)
        m_Idle();
}

bool CRWDeviceFlashDlg::OnCommand(int controlId, int notifyCode, HWND) {
    switch (controlId) {
        case IDC_INFO_WRITE:
            if (notifyCode != BN_CLICKED)
                return false;
            // Disabled at once, so that a second click cannot ask for another write; StateChanged
            // later sets the button from WriteEnabled again.
            EnableWindow(Control(IDC_INFO_WRITE), FALSE);
            m_Controller.WriteButton();
            return true;
        case IDOK:
        case IDCANCEL:
            // Closing only hides the window: the dialog, its texts and any running work stay.
            Hide();
            return true;
        default:
            return false;
    }
}

// Turns an asynchronous start into a blocking call on the UI thread. start receives the callback
// that stores the result, and messages are pumped until it has been called. whenGone is returned
// if the dialog goes, the loop is stopped early or the waits have already ended; in the last case
// start is not even called.
template <typename R>
R CRWDeviceFlashDlg::WaitFor(const std::function<void(std::function<void(R)>)>& start, R whenGone) {
    if (m_Controller.WaitsEnded())
        return whenGone;
    const std::weak_ptr<void> alive = Liveness();
    // The result may come after this wait has given up (the program quits): it finds it gone.
    auto result = std::make_shared<std::optional<R>>();
    start([result](R r) { *result = r; });
    PumpUntil([&] { return result->has_value() || alive.expired(); });
    // Checked before anything else, even when a result has come: the dialog may have been
    // destroyed inside the loop, and from then on no member may be touched.
    if (alive.expired())
        return whenGone;
    if (!result->has_value()) {
        // Only the program's end stops the loop early: no wait of ours can end any more.
        m_Controller.EndWaits();
        // The consent box runs its own message loop, which would keep the callers below it from
        // returning; a posted Cancel closes it and counts as a refusal.
        if (m_hQuestion)
            PostMessageW(m_hQuestion, WM_COMMAND, IDCANCEL, 0);
        return whenGone;
    }
    return **result;
}

void CRWDeviceFlashDlg::AskConsent(std::function<void(bool)> answered) {
    t_pQuestionWindow = &m_hQuestion;
    // If the hook cannot be set, the question still appears, but m_hQuestion stays null and
    // WaitFor has no window to cancel.
    t_hQuestionHook = SetWindowsHookExW(WH_CBT, &QuestionHook, nullptr, GetCurrentThreadId());
    const std::weak_ptr<void> alive = Liveness();
    const int answer = MessageBoxW(Hwnd(), platform::Utf8ToWide(kConsentQuestion).c_str(),
                                   platform::Utf8ToWide(kConsentTitle).c_str(),
                                   MB_YESNOCANCEL | MB_ICONQUESTION | MB_TOPMOST);
    if (t_hQuestionHook)
        UnhookWindowsHookEx(t_hQuestionHook);
    t_hQuestionHook = nullptr;
    t_pQuestionWindow = nullptr;
    // The box pumps messages, so the dialog can be gone when it returns. Then neither m_hQuestion
    // nor the callback is touched.
    if (alive.expired())
        return;
    m_hQuestion = nullptr;
    // No, Cancel and a box that could not be shown all count as a refusal.
    answered(answer == IDYES);
}

// ---- the synchronous forms ----

bool CRWDeviceFlashDlg::ReadTesterInfo(const std::string& address) {
    return WaitFor<bool>(
        [this, address](std::function<void(bool)> done) { StartRead(address, std::move(done)); },
        false);
}

bool CRWDeviceFlashDlg::WriteTesterInfo(const std::string& address,
                                        const inforecord::Record& record) {
    return WaitFor<bool>(
        [this, address, record](std::function<void(bool)> done) {
            StartWrite(address, record, std::move(done));
        },
        false);
}

int CRWDeviceFlashDlg::WriteFromControls() {
    return WaitFor<int>(
        [this](std::function<void(int)> done) { StartWriteFromControls(std::move(done)); },
        kFailed);
}

bool CRWDeviceFlashDlg::ShowAndRead() {
    // Shown at once, so that the operator sees the read under way.
    SetItemText(IDC_INFO_CONNECT_IP, m_Controller.ConnectIp());
    ShowAtPosition();
    // The outcome is dropped, and no member is used after the wait, because the dialog may no
    // longer exist.
    WaitFor<bool>(
        [this](std::function<void(bool)> done) {
            StartRead(m_Controller.ConnectIp(), [this, done](bool ok) {
                // Whatever the read gave, the member texts are what the controls show.
                SetItemText(IDC_INFO_CONNECT_IP, m_Controller.ConnectIp());
                PushTexts();
                Show();
                done(ok);
            });
        },
        false);
    return true;
}

// ---- controls ----

std::array<CRWDeviceFlashDlg::CTextControl*, 13> CRWDeviceFlashDlg::TextControls() {
    // PushTexts and PullTexts work through this list, so a new text field must be added here as
    // well as in ShowRecord and TakeControls. The order does not matter.
    return {&m_Name,   &m_Rights, &m_Sn,     &m_Model,  &m_MulticastPort, &m_OnlinePort, &m_Version,
            &m_Mac[0], &m_Mac[1], &m_Mac[2], &m_Mac[3], &m_Mac[4],        &m_Mac[5]};
}

void CRWDeviceFlashDlg::PushTexts() {
    for (CTextControl* t : TextControls())
        SetItemText(t->nControlId, DisplayText(t->strValue));
}

void CRWDeviceFlashDlg::PullTexts() {
    // An unchanged edit keeps the record's own bytes, even those that are no UTF-8.
    for (CTextControl* t : TextControls()) {
        const std::string shown = ItemText(t->nControlId);
        // A lone byte 0xE9 is shown as "é"; left alone, it compares equal and stays 0xE9. Edited
        // to "éa", the text is stored as the UTF-8 bytes C3 A9 61.
        if (shown != DisplayText(t->strValue))
            t->strValue = shown;
    }
}

void CRWDeviceFlashDlg::ShowRecord(const inforecord::CInfoControls& c) {
    ShowAddress(Control(IDC_INFO_IP), c.ip);
    ShowAddress(Control(IDC_INFO_MASK), c.mask);
    ShowAddress(Control(IDC_INFO_GATEWAY), c.gateway);
    for (std::size_t i = 0; i < m_Mac.size(); ++i)
        m_Mac[i].strValue = c.macTexts[i];
    m_Version.strValue = c.strVersion;
    // An index outside the list clears the selection, and TakeControls then reads the way back as
    // -1 (CB_ERR).
    SendMessageW(Control(IDC_INFO_WAY), CB_SETCURSEL, static_cast<WPARAM>(c.nConnectionWay), 0);
    m_OnlinePort.strValue = c.strOnlinePort;
    m_MulticastPort.strValue = c.strMulticastPort;
    m_Model.strValue = c.strModel;
    m_Name.strValue = c.strName;
    m_Sn.strValue = c.strSn;
    m_Rights.strValue = c.strRights;
    ShowDate(Control(IDC_INFO_FACTORY_DATE), c.factory);
    ShowDate(Control(IDC_INFO_MAINTENANCE_DATE), c.maintenance);
    // Comes last, because the edits are filled from the member texts assigned above.
    PushTexts();
}

inforecord::CInfoControls CRWDeviceFlashDlg::TakeControls() {
    // An edit the operator changed becomes its member text first.
    PullTexts();
    inforecord::CInfoControls c;
    c.ip = AddressOf(Control(IDC_INFO_IP));
    c.mask = AddressOf(Control(IDC_INFO_MASK));
    c.gateway = AddressOf(Control(IDC_INFO_GATEWAY));
    for (std::size_t i = 0; i < m_Mac.size(); ++i)
        c.macTexts[i] = m_Mac[i].strValue;
    c.strVersion = m_Version.strValue;
    c.nConnectionWay = static_cast<int>(SendMessageW(Control(IDC_INFO_WAY), CB_GETCURSEL, 0, 0));
    c.strOnlinePort = m_OnlinePort.strValue;
    c.strMulticastPort = m_MulticastPort.strValue;
    c.strModel = m_Model.strValue;
    c.strName = m_Name.strValue;
    c.strSn = m_Sn.strValue;
    c.strRights = m_Rights.strValue;
    // The weekday is worked out anew from the picked day and not taken from the record: 29
    // February 2024 gives 4, a Thursday.
    c.factory = RecordDateOf(Control(IDC_INFO_FACTORY_DATE));
    c.maintenance = RecordDateOf(Control(IDC_INFO_MAINTENANCE_DATE));
    return c;
}
