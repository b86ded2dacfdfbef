// The message dialog records which button answered the message on screen (Escape and the close
// button count as "Cancel"), shows each message topmost at (300, 300), and a newer message
// replaces an older one and its answer.
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "ui/qt/CMessageDlg.h"

namespace {

QPushButton* Button(CMessageDlg& dlg, const char* name) {
    // findChild searches by object name and gives null when no child has it, which is why the
    // first test asserts on the pointer before using it.
    return dlg.findChild<QPushButton*>(QString::fromLatin1(name));
}

QLabel* TextControl(CMessageDlg& dlg) {
    return dlg.findChild<QLabel*>("lbl1066");
}

TEST(MessageDialog, TitleButtonsAndTextControl) {
    CMessageDlg dlg;
    // The comparison is exact, so the space at the end of the title counts.
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Information cue "));
    ASSERT_NE(Button(dlg, "btn1"), nullptr);
    ASSERT_NE(Button(dlg, "btn2"), nullptr);
    EXPECT_EQ(Button(dlg, "btn1")->text(), QStringLiteral("Confirm"));
    EXPECT_EQ(Button(dlg, "btn2")->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(Button(dlg, "btn1")->property("controlId").toInt(), 1);
    EXPECT_EQ(Button(dlg, "btn2")->property("controlId").toInt(), 2);
    EXPECT_FALSE(Button(dlg, "btn1")->isDefault());
    ASSERT_NE(TextControl(dlg), nullptr);
    EXPECT_EQ(TextControl(dlg)->property("controlId").toInt(), 1066);
    EXPECT_EQ(dlg.Result(), CMessageDlg::kNoAnswer);
    EXPECT_FALSE(dlg.isModal());
    EXPECT_FALSE(dlg.isVisible());
}

TEST(MessageDialog, ShowsTheTextTopmostAtItsPlace) {
    CMessageDlg dlg;
    // The size is taken before the message is set, so the later comparison shows that a long text
    // moves the dialog to its place without resizing it.
    const QSize before = dlg.size();
    dlg.ShowMessage(QStringLiteral("Can't open the selected network card!"));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.pos(), QPoint(300, 300));
    EXPECT_EQ(dlg.size(), before);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(TextControl(dlg)->text(), QStringLiteral("Can't open the selected network card!"));
    EXPECT_EQ(dlg.Text(), QStringLiteral("Can't open the selected network card!"));
    EXPECT_EQ(dlg.Result(), CMessageDlg::kNoAnswer);
}

TEST(MessageDialog, TextIsShownAsPlainText) {
    CMessageDlg dlg;
    dlg.ShowMessage(QStringLiteral("<b>TV</b> & <i>x</i>"));
    // A QLabel left at its automatic format would read these tags as markup; plain text shows the
    // characters as they were given.
    EXPECT_EQ(TextControl(dlg)->textFormat(), Qt::PlainText);
}

// How the operator answers, and what the dialog records.
struct AnswerRow {
    // Becomes the suffix of the test's name, so it may hold just letters and digits, and no two
    // rows may share it.
    const char* name;
    std::function<void(CMessageDlg&)> answer;
    int result;
};
// GoogleTest finds this by the row's type and prints the name when a row fails, instead of the
// bytes of the struct.
void PrintTo(const AnswerRow& row, std::ostream* os) {
    *os << row.name;
}

class MessageDialogAnswers : public testing::TestWithParam<AnswerRow> {};

TEST_P(MessageDialogAnswers, RecordTheAnswerAndHide) {
    CMessageDlg dlg;
    // Starts at 0, which no row expects, so an Answered signal that never comes fails the
    // comparison.
    int signalled = 0;
    // The lambda runs inside the emitting call, so the value is there as soon as the answer
    // returns and no event loop is needed.
    QObject::connect(&dlg, &CMessageDlg::Answered, [&](int r) { signalled = r; });
    dlg.ShowMessage(QStringLiteral("The relay tester selected is online"));
    GetParam().answer(dlg);
    EXPECT_EQ(dlg.Result(), GetParam().result);
    EXPECT_EQ(signalled, GetParam().result);
    EXPECT_FALSE(dlg.isVisible());
    // Hiding the dialog leaves its text in place; a later message is what replaces it.
    EXPECT_EQ(dlg.Text(), QStringLiteral("The relay tester selected is online"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MessageDialogAnswers,
    testing::Values(AnswerRow{"Confirm", [](CMessageDlg& d) { Button(d, "btn1")->click(); }, 1},
                    AnswerRow{"Cancel", [](CMessageDlg& d) { Button(d, "btn2")->click(); }, 2},
                    AnswerRow{"Escape",
                              [](CMessageDlg& d) {
                                  // sendEvent handles the event before it returns and does not
                                  // take ownership, so the event can live on the stack.
                                  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                                  QApplication::sendEvent(&d, &press);
                              },
                              2},
                    AnswerRow{"CloseButton", [](CMessageDlg& d) { d.close(); }, 2}),
    [](const testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

TEST(MessageDialog, NewerMessageReplacesTheOlderAndItsAnswer) {
    CMessageDlg dlg;
    dlg.ShowMessage(QStringLiteral("first"));
    Button(dlg, "btn1")->click();
    // The answer must really be 1 here, or finding kNoAnswer after the next message would not
    // prove that it was reset.
    ASSERT_EQ(dlg.Result(), 1);
    dlg.ShowMessage(QStringLiteral("second"));
    EXPECT_EQ(dlg.Result(), CMessageDlg::kNoAnswer);
    dlg.ShowMessage(QStringLiteral("third"));  // while "second" is still on screen
    EXPECT_EQ(TextControl(dlg)->text(), QStringLiteral("third"));
    // One click answers the third message. Neither the 1 from the first nor the unanswered second
    // shows in the result.
    Button(dlg, "btn2")->click();
    EXPECT_EQ(dlg.Result(), 2);
    EXPECT_EQ(dlg.Text(), QStringLiteral("third"));
}

// Renders the dialog as the operator sees it; with TOLVAR_SCREENSHOT_DIR set the pictures are
// kept (docs/screenshots is made this way under Xvfb, where the screen shot shows the place).
TEST(MessageDialog, RendersItsTextAndButtons) {
    CMessageDlg dlg;
    dlg.ShowMessage(QStringLiteral("No available relay tester for PC control in network!"));
    // Lets the pending show, layout and paint events run before the picture is taken.
    QApplication::processEvents();
    const QImage image = dlg.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The picture is measured in device pixels: at a ratio of 2, a dialog 400 wide gives an image
    // 800 wide.
    EXPECT_EQ(image.size(), dlg.size() * image.devicePixelRatio());
    // Text and buttons leave more than the background colour in the picture.
    const QRgb background = image.pixel(1, 1);
    // Samples every second pixel both ways, about a quarter of the picture, and compares it with
    // the pixel near the corner, which stands for the background.
    int different = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            different += image.pixel(x, y) != background;
    EXPECT_GT(different, 100);

    // Empty when the variable is not set; the test then ends here as passed and writes no files.
    const QString dir = qEnvironmentVariable("TOLVAR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(dir + "/message-dialog.png"));
    Button(dlg, "btn1")->setFocus();
    dlg.ShowMessage(
        QStringLiteral("The relay tester selected is online, please choose other "
                       "available relay tester!"));
    QApplication::processEvents();
    ASSERT_TRUE(dlg.grab().save(dir + "/message-dialog-long.png"));
    // This takes the whole screen, unlike grab(), which renders the dialog alone. A platform may
    // refuse it with a null picture, which is skipped without failing the test.
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QPixmap desktop = screen->grabWindow(0);
        if (!desktop.isNull())
            desktop.save(dir + "/message-dialog-on-screen.png");
    }
}

}  // namespace
