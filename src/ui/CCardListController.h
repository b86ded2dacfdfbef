#pragma once
// The card list without its windows: the adapter inventory's cards as items ("%d.%s"), the
// saved choice, and what "Select" does: the choice goes to the view's card box, the engine and
// the inventory at once, the capture restarts on the new card on the controller's worker (its
// waits take seconds), and back on the UI thread the choice is saved in NETCARD. While the
// restart runs the dialog's controls are off and closing it is refused: the capture has moved
// already, so the selection cannot be taken back half-way.
//
// UI thread, except the restart on the worker; its end reaches the UI thread through the view's
// deliverer.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "netcfg/NetCardInfo.h"
#include "platform/Event.h"
#include "platform/JobThread.h"

class CEngine;
class CIniFileException;
class IViewBridge;

class CCardListController {
public:
    // The waits of "Select": after the first capture start, and around the second one.
    struct Timing {
        unsigned settleMs = 2000;
        unsigned restartPauseMs = 500;
    };
    // Positions above this are not taken (single-digit item numbers).
    static constexpr int kMaxPosition = 9;
    static constexpr char kRestartingText[] = "Restarting the capture on the selected card...";

    // Runs a result of the worker on the UI thread; the view queues it.
    using Deliverer = std::function<void(std::function<void()>)>;

    CCardListController(CEngine& engine, IViewBridge& view);
    ~CCardListController();
    CCardListController(const CCardListController&) = delete;
    CCardListController& operator=(const CCardListController&) = delete;

    void SetDeliverer(Deliverer deliver) { m_Deliver = std::move(deliver); }
    void SetTiming(const Timing& timing) { m_Timing = timing; }
    // A "Select" under way stops at its next wait; its last steps are not run.
    void Shutdown();

    // "%d.%s": the position and the card's description, as both card boxes show a card.
    static std::string CardItemText(int position, const NetCardInfo& card);
    // Why the choice was not saved, as the progress line says it.
    static std::string RefusedSaveText(const std::string& reason);

    // Reads the adapters, fills the view's card box and lets the engine settle its start-up
    // choice (it may take another card and rewrite NETCARD); the saved position is the result.
    void Load();
    const std::vector<std::string>& Items() const { return m_Items; }
    int SavedPosition() const { return m_nSavedPosition; }

    // "Select" of position (-1: nothing chosen). done(saved) runs on the UI thread when it has
    // ended: saved when the choice was written (the dialog then closes). Refused, and nothing
    // happens, while a "Select" runs or for a position out of range.
    void Select(int position, std::function<void(bool)> done);
    bool IsSelecting() const { return m_bSelecting; }
    // "Cancel", Escape and the close button may close the dialog.
    bool MayClose() const { return !m_bSelecting; }
    // The progress line: what runs, or why the last "Select" was not saved.
    const std::string& Progress() const { return m_strProgress; }

private:
    void RestartCapture();
    bool Finish(int position);
    void Refuse(const CIniFileException& e);
    void SetSelecting(bool selecting);
    // Waits ms unless the controller is going away; false when it is.
    bool Pause(unsigned ms);

    CEngine& m_Engine;
    IViewBridge& m_View;
    Deliverer m_Deliver;
    Timing m_Timing;
    std::vector<std::string> m_Items;
    int m_nSavedPosition = 0;
    bool m_bSelecting = false;
    std::string m_strProgress;
    std::atomic<bool> m_bClosing{false};
    platform::CAutoResetEvent m_evClosing;
    platform::CJobThread m_Worker{"card selection"};
};
