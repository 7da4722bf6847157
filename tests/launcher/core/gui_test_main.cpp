#include <QApplication>

#include <gtest/gtest.h>

#include "launcher/core/theme.h"

// Widget tests run on the X display of the test run (Xvfb), or offscreen where there is none.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    installFontSubstitutes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
