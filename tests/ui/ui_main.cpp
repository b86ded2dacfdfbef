// Runs the dialog tests inside a QApplication on whatever platform QT_QPA_PLATFORM names, and on
// the offscreen platform when it names none: the build lists the tests without a display, and a
// developer's desktop should not fill with dialogs.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
