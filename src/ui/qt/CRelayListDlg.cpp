#include "ui/qt/CRelayListDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CMessageDlg.h"
#include "ui_RelayListDlg.h"
#include "wire/LinkArea.h"

namespace {

constexpr QPoint kPosition{300, 300};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

CRelayListDlg::CRelayListDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::RelayListDlg>()),
      m_Controller(engine, runState, notice) {
    m_pUi->setupUi(this);
    setModal(false);
    m_Controller.SetDeliverer([this](std::function<void()> result) { Deliver(std::move(result)); });

    List()->SetOwner(this);
    connect(List(), &CEditListCtrl::CellsMoved, this, [this] { PlaceRenameButtons(); });

    // The name edit box (control 1036) floats over the name cell being edited.
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setObjectName("edit1036");
    m_pNameEdit->setProperty("controlId", 1036);
    m_pNameEdit->installEventFilter(this);

    // The address box takes dotted IPv4 texts only, each part 0 to 255, as it is typed.
    const QString octet = R"((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)?)";
    AddressBox()->setValidator(new QRegularExpressionValidator(
        QRegularExpression("^" + octet + "(\\." + octet + "){0,3}$"), AddressBox()));

    connect(m_pUi->btn1, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pUi->btn2, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_pUi->btn1062, &QPushButton::clicked, this, [this] { UseTypedAddress(); });

    {
        // The button column is as wide as a rename button, whether or not a row shows one yet.
        CDGButton probe(this, List());
        List()->SetButtonWidth(probe.sizeHint().width());
    }

    OnInitDialog();
}

CRelayListDlg::~CRelayListDlg() {
    // The worker ends while the dialog is whole; results not yet delivered go with it.
    m_Controller.Shutdown();
    for (CDGButton* pButton : m_RenameButtons)
        delete pButton;
    m_RenameButtons.clear();
    if (m_pUi->list1051)
        m_pUi->list1051->setRowCount(0);
}

void CRelayListDlg::Deliver(std::function<void()> result) {
    // Qt drops the call when the dialog is gone before it runs.
    QMetaObject::invokeMethod(this, std::move(result), Qt::QueuedConnection);
}

CEditListCtrl* CRelayListDlg::List() const {
    return m_pUi->list1051;
}

QLineEdit* CRelayListDlg::AddressBox() const {
    return m_pUi->ip1065;
}

QWidget* CRelayListDlg::Control(int controlId) const {
    for (QWidget* pChild : findChildren<QWidget*>())
        if (pChild->property("controlId").toInt() == controlId)
            return pChild;
    return nullptr;
}

CDGButton* CRelayListDlg::RenameButtonAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_RenameButtons.size()))
        return nullptr;
    return m_RenameButtons[static_cast<std::size_t>(row)];
}

std::uint32_t CRelayListDlg::AddressBoxValue(const QString& text) {
    const QStringList parts = text.split('.');
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t part =
            i < parts.size() ? std::min<std::uint32_t>(parts[i].toUInt(), 255) : 0;
        value = value << 8 | part;
    }
    return value;
}

// ---- building the list ----

void CRelayListDlg::Render() {
    CEditListCtrl& list = *List();
    const auto& rows = m_Controller.Rows();
    list.setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row)
        for (int column = 0; column < CDeviceListController::kColumnCount; ++column)
            list.SetCellText(
                row, column,
                Text(rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)]));
    m_pUi->static1078->setText(Text(m_Controller.RenameFailure()));
}

void CRelayListDlg::SyncButton(int row) {
    CDGButton* pButton = RenameButtonAt(row);
    if (!pButton || row >= m_Controller.RowCount())
        return;
    const CDeviceListController::CRow& shown = m_Controller.Rows()[static_cast<std::size_t>(row)];
    pButton->SetWriting(shown.bWriting);
    pButton->SetShowFlag(shown.bNamePending ? 1 : 0);
}

bool CRelayListDlg::OnInitDialog() {
    List()->SetUpColumns();
    m_pNameEdit->hide();
    m_Controller.Init();
    Render();
    List()->FitColumns();
    m_pUi->static1069->setEnabled(false);
    return true;
}

int CRelayListDlg::RefreshList(bool bShow) {
    CEditListCtrl& list = *List();

    // The buttons of the last build go with their rows; their objects are reused for the new
    // rows, which saves making a widget per tester every second.
    m_SpareButtons.assign(m_RenameButtons.rbegin(), m_RenameButtons.rend());
    m_RenameButtons.clear();
    if (NameBoxOpen()) {
        m_bEndingEdit = true;
        m_pNameEdit->hide();
        m_bEndingEdit = false;
    }

    QPointer<QWidget> pFocus = QApplication::focusWidget();

    m_Controller.Refresh();
    // No setUpdatesEnabled(false/true) pair around the rebuild: turning updates back on repaints
    // the whole list every second, while SetCellText leaves unchanged cells alone and Qt merges
    // the updates of the changed ones into one paint after we return.
    Render();
    for (int row = 0; row < m_Controller.TesterRows(); ++row)
        AddRenameButton(row);
    for (CDGButton* pButton : m_SpareButtons)
        pButton->deleteLater();
    m_SpareButtons.clear();
    list.FitColumns();

    list.clearSelection();
    if (const int selected = m_Controller.SelectedRow(); selected >= 0) {
        list.selectRow(selected);
        list.setCurrentCell(selected, 0, QItemSelectionModel::Current);
    }

    if (bShow) {
        move(kPosition);
        show();
        raise();
        activateWindow();
    }
    if (pFocus)
        pFocus->setFocus();
    return 1;
}

bool CRelayListDlg::AddRenameButton(int row) {
    if (row < 0 || row >= m_Controller.TesterRows())
        return false;
    CDGButton* pButton = nullptr;
    if (!m_SpareButtons.empty()) {
        pButton = m_SpareButtons.back();
        m_SpareButtons.pop_back();
    } else {
        pButton = new CDGButton(this, List());
    }
    pButton->setGeometry(List()->CellRect(row, CEditListCtrl::kColumnButton));
    pButton->hide();
    pButton->Assign(row, m_Controller.Rows()[static_cast<std::size_t>(row)].nButtonIndex);
    m_RenameButtons.push_back(pButton);
    return true;
}

void CRelayListDlg::PlaceRenameButtons() {
    for (CDGButton* pButton : m_RenameButtons)
        pButton->setGeometry(List()->CellRect(pButton->Row(), CEditListCtrl::kColumnButton));
    const int edited = m_Controller.EditedRow();
    if (m_pNameEdit->isVisible() && edited >= 0) {
        QRect rect = List()->CellRect(edited, m_Controller.EditedColumn());
        rect.moveTopLeft(List()->viewport()->mapTo(this, rect.topLeft()));
        m_pNameEdit->setGeometry(rect);
    }
}

// ---- selection and name editing ----

void CRelayListDlg::SetSelection(int row, const QString& macText, const QString& ipText) {
    m_Controller.Select(row, macText.toStdString(), ipText.toStdString());
}

void CRelayListDlg::BeginNameEdit(int row, int column) {
    if (!m_Controller.BeginNameEdit(row, column))
        return;
    QRect rect = List()->CellRect(row, column);
    rect.moveTopLeft(List()->viewport()->mapTo(this, rect.topLeft()));
    m_pNameEdit->setGeometry(rect);
    m_pNameEdit->setText(Text(m_Controller.NameEditText()));
    m_pNameEdit->show();
    m_pNameEdit->raise();
    m_pNameEdit->setFocus(Qt::OtherFocusReason);
    m_pNameEdit->end(false);
}

void CRelayListDlg::EndNameEdit() {
    if (m_bEndingEdit || !m_pNameEdit->isVisible())
        return;
    m_bEndingEdit = true;
    const int changed = m_Controller.EndNameEdit(m_pNameEdit->text().toStdString());
    Render();
    if (changed >= 0)
        if (CDGButton* pButton = RenameButtonAt(changed)) {
            SyncButton(changed);
            pButton->update();
        }
    m_pNameEdit->hide();
    m_bEndingEdit = false;
}

bool CRelayListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pNameEdit) {
        if (event->type() == QEvent::FocusOut) {
            // A context menu of the box takes the focus for a moment only.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                EndNameEdit();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Enter ends the edit; it does not choose the tester.
                List()->setFocus(Qt::OtherFocusReason);
                EndNameEdit();
                return true;
            }
            if (key == Qt::Key_Escape) {
                // Escape drops the edit, not the whole list.
                m_pNameEdit->setText(
                    List()->CellText(m_Controller.EditedRow(), m_Controller.EditedColumn()));
                List()->setFocus(Qt::OtherFocusReason);
                EndNameEdit();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CRelayListDlg::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool bEnter =
        (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier);
    if (!bEnter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter chooses the highlighted tester only from the list itself: typed into the address
    // box it means that address, on a button it presses that button. Elsewhere it does nothing.
    QWidget* pFocus = focusWidget();
    if (pFocus == List()) {
        OnOK();
    } else if (pFocus == AddressBox()) {
        UseTypedAddress();
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(pFocus)) {
        if (pButton->isEnabled() && pButton->isVisible())
            pButton->click();
    }
    event->accept();
}

bool CRelayListDlg::NameBoxOpen() const {
    return m_pNameEdit->isVisibleTo(this);
}

// ---- choosing a tester ----

void CRelayListDlg::Close(CDeviceListController::CClose how) {
    using CClose = CDeviceListController::CClose;
    if (how == CClose::kStay)
        return;
    if (how == CClose::kAccept || how == CClose::kReject) {
        // The rename buttons show what is still pending (OK and Cancel drop the names).
        for (int row = 0; row < static_cast<int>(m_RenameButtons.size()); ++row)
            SyncButton(row);
        if (how == CClose::kAccept)
            QDialog::accept();
        else
            QDialog::reject();
    }
    hide();
}

void CRelayListDlg::accept() {
    OnOK();
}

void CRelayListDlg::reject() {
    OnCancel();
}

void CRelayListDlg::OnOK() {
    Close(m_Controller.Ok());
}

void CRelayListDlg::UseTypedAddress() {
    Close(m_Controller.UseTypedAddress(AddressBoxValue(AddressBox()->text())));
}

void CRelayListDlg::OnCancel() {
    Close(m_Controller.Cancel());
}

// ---- the PC change ----

void CRelayListDlg::SetMessageDialog(CMessageDlg* pMessageDlg) {
    if (m_pMessageDlg)
        disconnect(m_pMessageDlg, nullptr, this, nullptr);
    m_pMessageDlg = pMessageDlg;
    if (pMessageDlg)
        connect(pMessageDlg, &CMessageDlg::Answered, this, [this, pMessageDlg](int result) {
            OnMessageAnswered(pMessageDlg->Text(), result);
        });
}

void CRelayListDlg::OnMessageAnswered(const QString& text, int result) {
    m_Controller.OnMessageAnswered(text.toStdString(), result,
                                   [this](int changed) { emit PcChangeFinished(changed); });
}

// ---- renaming ----

void CRelayListDlg::PressRename(CDGButton* pButton) {
    const int row = pButton->Row();
    if (row < 0 || pButton->IsWriting())
        return;
    m_Controller.PressRename(row, [this](int buttonIndex, bool written) {
        Render();
        const auto it =
            std::find_if(m_RenameButtons.begin(), m_RenameButtons.end(),
                         [buttonIndex](CDGButton* b) { return b->Index() == buttonIndex; });
        if (it != m_RenameButtons.end()) {
            SyncButton((*it)->Row());
            (*it)->update();
        }
        emit RenameFinished(buttonIndex, written);
    });
    Render();
    SyncButton(row);
}
