#pragma once
// The network card list ("Select the network card"): the adapter inventory as it was when the
// dialog was created, and "Select", which makes the chosen card the capture card, restarts the
// capture on it and saves the choice in NETCARD. Modeless, created once by the operation view and
// only shown and hidden afterwards. It renders its CCardListController and hands it the
// operator's input; the controller's worker runs the restart, so the windows stay responsive
// for the seconds it takes. "Cancel", Escape and the close button do nothing until it has ended.
// A refused write of the choice is said in the dialog's progress line.
#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "ui/CCardListController.h"

class CEngine;
class IViewBridge;

namespace Ui {
class NetCardListDlg;
}

class CNetCardListDlg : public QDialog {
    Q_OBJECT
public:
    using Timing = CCardListController::Timing;
    static constexpr int kMaxPosition = CCardListController::kMaxPosition;

    // Creating the dialog reads the adapters and fills its box and the view's card box.
    CNetCardListDlg(CEngine& engine, IViewBridge& view, QWidget* parent = nullptr);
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

public slots:
    // "Select".
    void OnSelect();
    // "Cancel", Escape and the close button: ignored while "Select" runs.
    void reject() override;

signals:
    // "Select" has ended: saved when the choice was written and the dialog closed.
    void SelectFinished(bool saved);

private:
    // The progress line and the controls as the controller's state says.
    void Render();

    std::unique_ptr<Ui::NetCardListDlg> m_pUi;
    CCardListController m_Controller;
};
