/*
 * Connects a modeless window to its controller: a message goes to the controller and the label,
 * and an answer goes to the controller before Answered is emitted.
 */
#include "ui/qt/CMessageDlg.h"

#include "ui_MessageDlg.h"

CMessageDlg::CMessageDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pUi(std::make_unique<Ui::MessageDlg>()) {
    m_pUi->setupUi(this);
    setModal(false);
    connect(m_pUi->btn1, &QPushButton::clicked, this, &CMessageDlg::accept);
    connect(m_pUi->btn2, &QPushButton::clicked, this, &CMessageDlg::reject);
}

CMessageDlg::~CMessageDlg() = default;

void CMessageDlg::SetText(const QString& text) {
    m_Controller.SetText(text.toStdString());
    m_pUi->lbl1066->setText(text);
}

void CMessageDlg::ShowMessage(const QString& text) {
    m_Controller.Show(text.toStdString());
    m_pUi->lbl1066->setText(text);
    move(kPosition);
    show();
    raise();
    activateWindow();
}

void CMessageDlg::accept() {
    // The base class hides the window and emits its own finished signal first; the controller has
    // the answer only afterwards, so listeners that read Result() should use Answered.
    QDialog::accept();
    m_Controller.Confirm();
    emit Answered(Result());
}

void CMessageDlg::reject() {
    QDialog::reject();
    m_Controller.Cancel();
    emit Answered(Result());
}
