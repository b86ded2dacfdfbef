#pragma once
// The message dialog: the one window in which the program tells the operator what happened on any
// thread. Modeless, created once and hidden; each message replaces the last one and resets the
// answer, so an answer always belongs to the message on screen.
#include <QDialog>
#include <QPoint>
#include <memory>

namespace Ui {
class MessageDlg;
}

class CMessageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNoAnswer = -1;
    static constexpr int kConfirm = 1;
    static constexpr int kCancel = 2;
    // Where the program shows its dialogs.
    static constexpr QPoint kPosition{300, 300};

    explicit CMessageDlg(QWidget* parent = nullptr);
    ~CMessageDlg() override;

    int Result() const { return m_nResult; }
    void SetResult(int result) { m_nResult = result; }
    QString Text() const { return m_strText; }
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
    int m_nResult = kNoAnswer;
    QString m_strText;
};
