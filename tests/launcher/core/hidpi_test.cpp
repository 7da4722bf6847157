/*
 * Checks that theme pictures are drawn with 1.5 times the pixels while keeping their logical size.
 */
#include <QApplication>

#include <gtest/gtest.h>

#include "launcher/core/theme.h"

// Pictures on a display with a pixel ratio of 1.5: more pixels, the same logical size.
TEST(ThemeHighDpi, RankBadgesAtTheDisplayRatio) {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.5);
    const QPixmap badge = rankIcon(QStringLiteral("Warlord"), 40);
    ASSERT_FALSE(badge.isNull());
    // 40 * 1.5 = 60 pixels.
    EXPECT_EQ(badge.height(), 60);
    EXPECT_DOUBLE_EQ(badge.deviceIndependentSize().height(), 40);
    // Equal keys mean the second call gave the same picture, not one drawn again.
    EXPECT_EQ(rankIcon(QStringLiteral("Warlord"), 40).cacheKey(), badge.cacheKey());
    EXPECT_EQ(logoPixmap(20).height(), 30);
    EXPECT_EQ(connectionIcon(QStringLiteral("wifi"), 16).width(), 24);
}

int main(int argc, char** argv) {
    // Qt reads the factor while the application is constructed, so it is set before that.
    qputenv("QT_SCALE_FACTOR", "1.5");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
