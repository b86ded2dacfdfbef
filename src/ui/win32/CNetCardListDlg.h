#pragma once
// The network card list ("Select the network card"): the adapter inventory as it was when the
// dialog was created, and "Select", which makes the chosen card the capture card, restarts the
// capture on it and saves the choice in NETCARD. Modeless and topmost, created once by the
// operation view and only shown and hidden afterwards. It renders its CCardListController and
// hands it the operator's input; the controller's worker runs the restart. "Cancel", Escape and
// the close button do nothing until it has ended.
#include <functional>
#include <string>

#include "ui/CCardListController.h"
#include "ui/win32/CDialogWindow.h"

class CEngine;
class IViewBridge;

class CNetCardListDlg : public CDialogWindow {
public:
    using Timing = CCardListController::Timing;
    static constexpr int kMaxPosition = CCardListController::kMaxPosition;

    // Creating the dialog reads the adapters and fills its box and the view's card box.
    CNetCardListDlg(CEngine& engine, IViewBridge& view, HWND parent = nullptr);
    ~CNetCardListDlg() override;

    static std::string CardItemText(int position, const NetCardInfo& card) {
        return CCardListController::CardItemText(position, card);
    }

    CCardListController& Controller() { return m_Controller; }
    void SetTiming(const Timing& timing) { m_Controller.SetTiming(timing); }
    // The position chosen in the box: its current item when the edit field shows that item's
    // text, the item whose text was typed exactly, else -1.
    int SelectedPosition() const;
    bool IsSelecting() const { return m_Controller.IsSelecting(); }
    // The progress line as shown.
    std::string ProgressText() const;

    // "Select".
    void OnSelect();
    // "Cancel", Escape and the close button: ignored while "Select" runs.
    void Reject();

    // Called on the UI thread when "Select" has ended: saved when the choice was written and the
    // dialog closed.
    void SetSelectFinishedListener(std::function<void(bool)> listener) {
        m_SelectFinished = std::move(listener);
    }

protected:
    bool OnCommand(int controlId, int notifyCode, HWND control) override;

private:
    // The progress line and the controls as the controller's state says.
    void Render();

    CCardListController m_Controller;
    std::function<void(bool)> m_SelectFinished;
};
