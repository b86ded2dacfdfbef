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
    m_strText = text;
    m_pUi->lbl1066->setText(text);
}

void CMessageDlg::ShowMessage(const QString& text) {
    SetText(text);
    m_nResult = kNoAnswer;
    move(kPosition);
    show();
    raise();
    activateWindow();
}

void CMessageDlg::accept() {
    m_nResult = kConfirm;
    QDialog::accept();
    emit Answered(m_nResult);
}

void CMessageDlg::reject() {
    m_nResult = kCancel;
    QDialog::reject();
    emit Answered(m_nResult);
}
