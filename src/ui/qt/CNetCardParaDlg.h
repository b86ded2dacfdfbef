#pragma once
// The card details dialog: a ready-made text about the network cards in a large, scrollable edit
// box. Built on the stack by its creator, given its text and run modally.
// It serves any long report the same way (the adapter diagnostics, for one), under its own title.
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class NetCardParaDlg;
}

class CNetCardParaDlg : public QDialog {
    Q_OBJECT
public:
    explicit CNetCardParaDlg(QWidget* parent = nullptr);
    ~CNetCardParaDlg() override;

    // The text to show; it reaches the edit box when the dialog opens.
    void SetText(const QString& text) { m_strText = text; }
    QString Text() const { return m_strText; }
    // The edit box's text (the report's "\r\n" line ends shown as plain lines).
    QString EditText() const;

    // Runs a dialog of this kind modally with title and text.
    static void ShowReport(QWidget* parent, const QString& title, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::NetCardParaDlg> m_pUi;
    QString m_strText;
};
