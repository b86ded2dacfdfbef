#pragma once
// The message dialog: the one window in which the program tells the operator what happened on any
// thread. Modeless, created once and hidden. It shows its controller's message and hands the
// operator's answer to it.
#include <QDialog>
#include <QPoint>
#include <memory>

#include "ui/CMessageController.h"

namespace Ui {
class MessageDlg;
}

class CMessageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNoAnswer = CMessageController::kNoAnswer;
    static constexpr int kConfirm = CMessageController::kConfirm;
    static constexpr int kCancel = CMessageController::kCancel;
    // Where the program shows its dialogs.
    static constexpr QPoint kPosition{300, 300};

    explicit CMessageDlg(QWidget* parent = nullptr);
    ~CMessageDlg() override;

    CMessageController& Controller() { return m_Controller; }
    int Result() const { return m_Controller.Result(); }
    void SetResult(int result) { m_Controller.SetResult(result); }
    QString Text() const { return QString::fromStdString(m_Controller.Text()); }
    // Stores the text and shows it in control 1066.
    void SetText(const QString& text);

    // A new message: the text, no answer yet, topmost at (300, 300) without resizing, shown and
    // brought to the front.
    void ShowMessage(const QString& text);

public slots:
    // "Confirm": result 1, hidden.
    void accept() override;
    // "Cancel", Escape and the window's close button: result 2, hidden.
    void reject() override;

signals:
    void Answered(int result);

private:
    std::unique_ptr<Ui::MessageDlg> m_pUi;
    CMessageController m_Controller;
};
