/*
 * Lets the operator choose a network card, restarts the capture on it and saves the choice in the
 * configuration file. Building the dialog fills the box from the engine's inventory. A choice is
 * then handled in three stages: checks and selection on the window's thread, the slow capture
 * restart on a worker thread, and the saving back on the window's thread through a queued call. A
 * flag blocks a second choice and closing meanwhile, and the destructor stops and joins the
 * worker.
 */
#include "ui/qt/CNetCardListDlg.h"

#include <cstring>

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/ThreadTopLevel.h"
#include "ui_NetCardListDlg.h"

CNetCardListDlg::CNetCardListDlg(QWidget* parent, CEngine* pEngine, IViewBridge* pView)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::NetCardListDlg>()),
      m_pEngine(pEngine),
      m_pView(pView) {
    m_pUi->setupUi(this);
    setModal(false);
    connect(m_pUi->btn1, &QPushButton::clicked, this, &CNetCardListDlg::OnSelect);
    connect(m_pUi->btn2, &QPushButton::clicked, this, &QDialog::reject);
    InitCardList();
}

// The worker uses this object's members, so it must have ended before they are destroyed. The flag
// and the event cut its pauses short; an engine call already running is waited for.
CNetCardListDlg::~CNetCardListDlg() {
    // A "Select" under way stops at its next wait; its last steps are not run.
    m_bClosing.store(true);
    m_evClosing.Set();
    if (m_SelectThread.joinable())
        m_SelectThread.join();
}

CEngine* CNetCardListDlg::Engine() const {
    return m_pEngine;
}

// A bridge given to the constructor wins over the engine's. The result may be null, so callers
// test it.
IViewBridge* CNetCardListDlg::View() const {
    if (m_pView)
        return m_pView;
    CEngine* engine = Engine();
    return engine ? engine->ViewBridge() : nullptr;
}

// Positions start at 0, as in "0.Ethernet". The description is read up to its array size at most,
// in case it has no NUL.
std::string CNetCardListDlg::CardItemText(int position, const NetCardInfo& card) {
    return std::to_string(position) + "." +
           std::string(card.description, strnlen(card.description, sizeof card.description));
}

// Enumerates the cards and gives the same item texts to the view and to the box. Without an engine
// the box stays empty.
void CNetCardListDlg::InitCardList() {
    CEngine* engine = Engine();
    if (!engine)
        return;
    engine->m_AdapterInventory.EnumerateAdapters();
    std::vector<std::string> items;
    const int count = engine->m_AdapterInventory.GetCount();
    for (int i = 0; i < count; ++i)
        items.push_back(CardItemText(i, engine->m_AdapterInventory.GetRecordCopy(i)));
    IViewBridge* view = View();
    if (view)
        view->SetCardItems(items);
    for (const std::string& item : items)
        m_pUi->cmb1018->addItem(QString::fromStdString(item));
    // A sorted box; with at most ten cards the order stays that of the positions.
    m_pUi->cmb1018->model()->sort(0);

    // The start-up choice may take another card and rewrite NETCARD; the box shows the result.
    engine->RefreshBinding(true, false);
    // Read only after RefreshBinding, which may have changed the entry. The saved position serves
    // directly as box index, which relies on the sort keeping the order: as text, "10." would come
    // before "2.".
    const int saved = ConfigTextToInt(
        CIniFile(GetConfigFilePath()).ReadString(kSectionNetCard, "NetCardSelect", ""));
    if (view)
        view->SelectCardItem(saved);
    m_pUi->cmb1018->setCurrentIndex(saved);
}

// The shown text decides: the current index counts only if its item has that text, otherwise an
// exact search is made. The result is -1 when nothing matches.
int CNetCardListDlg::SelectedPosition() const {
    const QComboBox* box = m_pUi->cmb1018;
    const QString shown = box->currentText();
    const int current = box->currentIndex();
    if (current >= 0 && box->itemText(current) == shown)
        return current;
    return box->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void CNetCardListDlg::OnSelect() {
    if (m_bSelecting)
        return;
    const int position = SelectedPosition();
    CEngine* engine = Engine();
    if (position < 0 || position > kMaxPosition || !engine)
        return;
    if (IViewBridge* view = View())
        view->SelectCardItem(position);
    engine->m_nSelectedAdapter.store(position);
    try {
        engine->m_AdapterInventory.SelectAdapter(false, position);
    } catch (const CIniFileException& e) {
        ReportRefusedSave(e);
        return;
    }

    // Set before the worker starts, so no second press can reach the thread while it runs.
    SetSelecting(true);
    // Assigning to a std::thread that is still joinable would end the program, even if its
    // function has returned.
    if (m_SelectThread.joinable())
        m_SelectThread.join();  // the previous "Select" has posted its end already
    // The position is copied into the worker, which therefore never has to read the box; widgets
    // may be used on the window's thread only.
    m_SelectThread = std::thread([this, position] {
        platform::RunCaught("card selection", [this] { RestartCapture(); });
        if (m_bClosing.load())
            return;
        // Only the call crosses over in Qt's queue (the destructor joins this thread first);
        // Qt drops it when the dialog is gone before it runs.
        QMetaObject::invokeMethod(this, "FinishSelect", Qt::QueuedConnection, Q_ARG(int, position));
    });
}

// True when the whole time has passed and the dialog is not closing; false tells the caller to
// stop.
bool CNetCardListDlg::Pause(unsigned ms) {
    return !m_evClosing.Wait(ms) && !m_bClosing.load();
}

// Runs on the worker: opens the card, lets it settle, stops the capture, then opens the card
// again. The engine is not tested for null because OnSelect starts no worker without one.
void CNetCardListDlg::RestartCapture() {
    CEngine* engine = Engine();
    engine->OpenSelectedCard();
    if (!Pause(m_Timing.settleMs))
        return;
    // The capture thread alone; the time it took goes to m_strStopTime.
    engine->StopThreads(false);
    if (!Pause(m_Timing.restartPauseMs))
        return;
    engine->OpenSelectedCard();
    Pause(m_Timing.restartPauseMs);
}

void CNetCardListDlg::FinishSelect(int position) {
    // The controls are released before anything is saved, so a refused save leaves the dialog
    // ready for another try.
    SetSelecting(false);
    CEngine* engine = Engine();
    const NetCardInfo card = engine->m_AdapterInventory.GetRecordCopy(position);
    try {
        // All entries share one try block: the first refused write skips the rest, the end of the
        // card search and the closing of the dialog.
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
        // Index 0 or above stores 1; a negative index, a card without a capture device, stores 0.
        ini.WriteInt(kSectionNetCard, "NetCardState1", card.deviceIndex >= 0 ? 1 : 0);
        ini.WriteInt(kSectionNetCard, "NetCardState2", 1);
    } catch (const CIniFileException& e) {
        // The dialog stays open; the card is chosen and captured on, but not saved.
        ReportRefusedSave(e);
        return;
    }
    if (CEngine* engine = Engine())
        engine->SetCardSearch(false);
    // The dialog is hidden before listeners hear of the success.
    accept();
    emit SelectFinished(true);
}

void CNetCardListDlg::SetSelecting(bool selecting) {
    m_bSelecting = selecting;
    m_pUi->lblProgress->setText(selecting ? tr("Restarting the capture on the selected card...")
                                          : QString());
    m_pUi->cmb1018->setEnabled(!selecting);
    m_pUi->btn1->setEnabled(!selecting);
    m_pUi->btn2->setEnabled(!selecting);
}

// Serves both a refusal at the selection and one at the final save; the dialog stays open and
// listeners get false.
void CNetCardListDlg::ReportRefusedSave(const CIniFileException& e) {
    ReportConfigWriteFailure(e);
    m_pUi->lblProgress->setText(
        tr("The choice of card could not be saved (%1). Make the file writable and select the "
           "card again.")
            .arg(QString::fromStdString(e.what())));
    emit SelectFinished(false);
}

// Escape and the window's close button also end here, so disabling the cancel button alone would
// not keep the dialog open during a restart.
void CNetCardListDlg::reject() {
    if (m_bSelecting)
        return;
    QDialog::reject();
}
