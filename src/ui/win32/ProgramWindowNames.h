#pragma once
// The program's two hidden top-level windows, by window class and title, fixed so that another
// program finds them with FindWindowW: the operation view takes the view messages WM_USER+206 to
// +209 (and the form's commands as WM_COMMAND), the main frame WM_CLOSE. docs/windows.md lists
// them for the test program's side.
namespace programwindow {

inline constexpr wchar_t kOperationViewClass[] = L"TolvarCenterOperationView";
inline constexpr wchar_t kOperationViewTitle[] = L"Tolvar Control Operation View";
inline constexpr wchar_t kMainFrameClass[] = L"TolvarCenterMainFrame";
inline constexpr wchar_t kMainFrameTitle[] = L"Tolvar Control";

}  // namespace programwindow
