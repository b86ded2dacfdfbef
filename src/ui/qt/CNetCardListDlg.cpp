#include "ui/qt/CNetCardListDlg.h"

#include <QMetaObject>

#include "ui_NetCardListDlg.h"

CNetCardListDlg::CNetCardListDlg(CEngine& engine, IViewBridge& view, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::NetCardListDlg>()),
      m_Controller(engine, view) {
    m_pUi->setupUi(this);
    setModal(false);
    // Qt drops a result whose dialog has gone before it runs.
    m_Controller.SetDeliverer([this](std::function<void()> result) {
        QMetaObject::invokeMethod(this, std::move(result), Qt::QueuedConnection);
    });
    connect(m_pUi->btn1, &QPushButton::clicked, this, &CNetCardListDlg::OnSelect);
    connect(m_pUi->btn2, &QPushButton::clicked, this, &QDialog::reject);

    m_Controller.Load();
    for (const std::string& item : m_Controller.Items())
        m_pUi->cmb1018->addItem(QString::fromStdString(item));
    // A sorted box; with at most ten cards the order stays that of the positions.
    m_pUi->cmb1018->model()->sort(0);
    m_pUi->cmb1018->setCurrentIndex(m_Controller.SavedPosition());
}

CNetCardListDlg::~CNetCardListDlg() {
    // The worker ends while the dialog is whole.
    m_Controller.Shutdown();
}

int CNetCardListDlg::SelectedPosition() const {
    const QComboBox* box = m_pUi->cmb1018;
    const QString shown = box->currentText();
    const int current = box->currentIndex();
    if (current >= 0 && box->itemText(current) == shown)
        return current;
    return box->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void CNetCardListDlg::OnSelect() {
    m_Controller.Select(SelectedPosition(), [this](bool saved) {
        Render();
        if (saved)
            accept();
        emit SelectFinished(saved);
    });
    Render();
}

void CNetCardListDlg::Render() {
    const bool selecting = m_Controller.IsSelecting();
    m_pUi->lblProgress->setText(QString::fromStdString(m_Controller.Progress()));
    m_pUi->cmb1018->setEnabled(!selecting);
    m_pUi->btn1->setEnabled(!selecting);
    m_pUi->btn2->setEnabled(!selecting);
}

void CNetCardListDlg::reject() {
    if (!m_Controller.MayClose())
        return;
    QDialog::reject();
}
