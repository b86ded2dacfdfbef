#pragma once
// The network card list ("Select the network card"): the adapter inventory as it was when the
// dialog was created, and "Select", which makes the chosen card the capture card, restarts the
// capture on it and saves the choice in NETCARD. Modeless, created once by the operation view and
// only shown and hidden afterwards.
//
// "Select" keeps its steps in order, but its waits and the capture restarts run on a thread of
// their own, so the windows stay responsive for the three seconds they take. The capture moves
// to the new card at its first step, so the selection cannot be taken back half-way: "Cancel",
// Escape and the close button do nothing until it has ended. A refused write of the choice is
// said in the dialog's progress line.
#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netcfg/NetCardInfo.h"
#include "platform/Event.h"

class CIniFileException;
class CEngine;
class IViewBridge;

namespace Ui {
class NetCardListDlg;
}

class CNetCardListDlg : public QDialog {
    Q_OBJECT
public:
    // The waits of "Select": after the first capture start, and around the second one.
    struct Timing {
        unsigned settleMs = 2000;
        unsigned restartPauseMs = 500;
    };
    // Positions above this are not taken (single-digit item numbers).
    static constexpr int kMaxPosition = 9;

    // pEngine null: the application's engine. pView null: the engine's view bridge. Creating the
    // dialog reads the adapters and fills its box and the view's card box.
    explicit CNetCardListDlg(QWidget* parent = nullptr, CEngine* pEngine = nullptr,
                             IViewBridge* pView = nullptr);
    ~CNetCardListDlg() override;

    // "%d.%s": the position and the card's description, as both card boxes show a card.
    static std::string CardItemText(int position, const NetCardInfo& card);

    void SetTiming(const Timing& timing) { m_Timing = timing; }
    // The position chosen in the box: its current item when the edit field shows that item's
    // text, the item whose text was typed exactly, else -1.
    int SelectedPosition() const;
    bool IsSelecting() const { return m_bSelecting; }

public slots:
    // "Select".
    void OnSelect();
    // "Cancel", Escape and the close button: ignored while "Select" runs.
    void reject() override;

signals:
    // "Select" has ended: saved when the choice was written and the dialog closed.
    void SelectFinished(bool saved);

private:
    CEngine* Engine() const;
    IViewBridge* View() const;
    void InitCardList();
    // Runs on the select thread: the two capture starts with the stop between them.
    void RestartCapture();
    // Back on the UI thread: the NETCARD keys, the card-search flag, the close.
    Q_INVOKABLE void FinishSelect(int position);
    void SetSelecting(bool selecting);
    // The choice was not saved: the progress line says why; SelectFinished(false).
    void ReportRefusedSave(const CIniFileException& e);
    // Waits ms unless the dialog is going away; false when it is.
    bool Pause(unsigned ms);

    std::unique_ptr<Ui::NetCardListDlg> m_pUi;
    CEngine* m_pEngine;
    IViewBridge* m_pView;
    Timing m_Timing;
    bool m_bSelecting = false;
    std::thread m_SelectThread;
    std::atomic<bool> m_bClosing{false};
    platform::CAutoResetEvent m_evClosing;
};
