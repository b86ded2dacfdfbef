#include "ui/qt/CNetCardParaDlg.h"

#include <QShowEvent>

#include "ui_NetCardParaDlg.h"

CNetCardParaDlg::CNetCardParaDlg(QWidget* parent)
    : QDialog(parent), m_pUi(std::make_unique<Ui::NetCardParaDlg>()) {
    m_pUi->setupUi(this);
    connect(m_pUi->btn1, &QPushButton::clicked, this, &QDialog::accept);
}

CNetCardParaDlg::~CNetCardParaDlg() = default;

QString CNetCardParaDlg::EditText() const {
    return m_pUi->edt1043->toPlainText();
}

void CNetCardParaDlg::showEvent(QShowEvent* event) {
    // The initialisation of the dialog: the text to show goes into the edit box (a window
    // system's own show, after a minimise, leaves the box as it is).
    if (event->spontaneous()) {
        QDialog::showEvent(event);
        return;
    }
    QString text = m_strText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_pUi->edt1043->setPlainText(text);
    QDialog::showEvent(event);
}

void CNetCardParaDlg::ShowReport(QWidget* parent, const QString& title, const QString& text) {
    CNetCardParaDlg dlg(parent);
    dlg.setWindowTitle(title);
    dlg.SetText(text);
    dlg.exec();
}
