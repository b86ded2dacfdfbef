/*
 * Lists the network cards and carries out a choice of one in three stages. Select hands the choice
 * to the view, the engine and the inventory on the UI thread, RestartCapture runs on the worker,
 * and Finish, brought back through the deliverer, saves the choice. m_bSelecting spans all three
 * and keeps a second Select out; m_bClosing and its event cut the worker's waits short.
 */
#include "ui/CCardListController.h"

#include <cstring>

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"

CCardListController::CCardListController(CEngine& engine, IViewBridge& view)
    : m_Engine(engine), m_View(view) {}

CCardListController::~CCardListController() {
    Shutdown();
}

void CCardListController::Shutdown() {
    // Flag and event come before Stop, so a job waiting in Pause ends there and does not sit out
    // its time first. The flag stays set, whereas the auto-reset event releases a single wait.
    m_bClosing.store(true);
    m_evClosing.Set();
    m_Worker.Stop();
}

std::string CCardListController::CardItemText(int position, const NetCardInfo& card) {
    // strnlen keeps the read inside the array even when the description fills it without a NUL.
    return std::to_string(position) + "." +
           std::string(card.description, strnlen(card.description, sizeof card.description));
}

std::string CCardListController::RefusedSaveText(const std::string& reason) {
    return "The choice of card could not be saved (" + reason +
           "). Make the file writable and select the card again.";
}

void CCardListController::Load() {
    m_Engine.m_AdapterInventory.EnumerateAdapters();
    m_Items.clear();
    const int count = m_Engine.m_AdapterInventory.GetCount();
    // The item number is the inventory index, the same number that Select passes to SelectAdapter
    // and Finish saves as NetCardSelect.
    for (int i = 0; i < count; ++i)
        m_Items.push_back(CardItemText(i, m_Engine.m_AdapterInventory.GetRecordCopy(i)));
    m_View.SetCardItems(m_Items);

    // The start-up choice may take another card and rewrite NETCARD; the box shows the result.
    m_Engine.RefreshBinding(true, false);
    m_nSavedPosition = ConfigTextToInt(
        CIniFile(GetConfigFilePath()).ReadString(kSectionNetCard, "NetCardSelect", ""));
    m_View.SelectCardItem(m_nSavedPosition);
}

void CCardListController::Select(int position, std::function<void(bool)> done) {
    if (m_bSelecting || position < 0 || position > kMaxPosition)
        return;
    m_View.SelectCardItem(position);
    m_Engine.m_nSelectedAdapter.store(position);
    try {
        m_Engine.m_AdapterInventory.SelectAdapter(false, position);
    } catch (const CIniFileException& e) {
        // No job has been posted yet, so done(false) runs within this call and IsSelecting stays
        // false.
        Refuse(e);
        if (done)
            done(false);
        return;
    }

    SetSelecting(true);
    m_Worker.Post([this, position, done = std::move(done)] {
        RestartCapture();
        // After Shutdown nothing is delivered: Finish and done do not run, and the choice is not
        // written to NETCARD.
        if (m_bClosing.load() || !m_Deliver)
            return;
        m_Deliver([this, position, done] {
            const bool saved = Finish(position);
            if (done)
                done(saved);
        });
    });
}

bool CCardListController::Pause(unsigned ms) {
    return !m_evClosing.Wait(ms) && !m_bClosing.load();
}

// With the default timing the pauses alone add up to 2000 + 500 + 500 = 3000 ms, which is why this
// runs on the worker.
void CCardListController::RestartCapture() {
    m_Engine.OpenSelectedCard();
    if (!Pause(m_Timing.settleMs))
        return;
    // The capture thread alone; the time it took goes to m_strStopTime.
    m_Engine.StopThreads(false);
    if (!Pause(m_Timing.restartPauseMs))
        return;
    m_Engine.OpenSelectedCard();
    // The result is not needed: the job in Select checks m_bClosing itself.
    Pause(m_Timing.restartPauseMs);
}

bool CCardListController::Finish(int position) {
    // This has to come before Refuse, because it clears the progress line and would wipe the
    // reason for a failed save.
    SetSelecting(false);
    const NetCardInfo card = m_Engine.m_AdapterInventory.GetRecordCopy(position);
    try {
        CIniFile ini(GetConfigFilePath());
        ini.WriteInt(kSectionNetCard, "NetCardSelect", position);
        ini.WriteString(
            kSectionNetCard, "NetCardName",
            std::string(card.description, strnlen(card.description, sizeof card.description)));
        ini.WriteString(
            kSectionNetCard, "NetCardID",
            std::string(card.settingId, strnlen(card.settingId, sizeof card.settingId)));
        ini.WriteString(kSectionNetCard, "NetCardIP", FormatIp(card.addresses[0]));
        ini.WriteString(kSectionNetCard, "NetCardMask", FormatIp(card.masks[0]));
        ini.WriteString(kSectionNetCard, "NetCardGate", FormatIp(card.gateways[0]));
        ini.WriteString(kSectionNetCard, "NetCardMac", FormatMac(card.mac));
        ini.WriteInt(kSectionNetCard, "NetCardState1", card.deviceIndex >= 0 ? 1 : 0);
        ini.WriteInt(kSectionNetCard, "NetCardState2", 1);
    } catch (const CIniFileException& e) {
        // The dialog stays open; the card is chosen and captured on, but not saved.
        Refuse(e);
        return false;
    }
    // Reached only when every write above went through; a refused save leaves the card search
    // setting as it was.
    m_Engine.SetCardSearch(false);
    return true;
}

void CCardListController::SetSelecting(bool selecting) {
    m_bSelecting = selecting;
    m_strProgress = selecting ? kRestartingText : "";
}

void CCardListController::Refuse(const CIniFileException& e) {
    ReportConfigWriteFailure(e);
    m_strProgress = RefusedSaveText(e.what());
}
