#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/core/stand_in_window.h"
#include "launcher/core/theme.h"

// The stand-in window in the full look, saved as a picture to look at.
TEST(SamplePage, RendersInTheThemeAndIsSaved) {
    QTemporaryDir dir;
    settings::open(dir.path() + "/brux-launcher.ini", dir.path());
    ASSERT_TRUE(GameCatalog::instance().load());
    qApp->setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(styleSheet());

    LaunchOptions options;
    options.game = QStringLiteral("tqb");
    StandInWindow window(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    const QImage shot = window.grab().toImage();

    // Kept in the build tree (build/screenshots) to be looked at after the run.
    const QString bin = qEnvironmentVariable("BRUX_TEST_BIN");
    const QString folder = bin.isEmpty() ? dir.path() : bin + "/../screenshots";
    QDir().mkpath(folder);
    const QString path = folder + "/launcher-sample-page.png";
    ASSERT_TRUE(shot.save(path));
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GE(saved.width(), 1000);

    // The page background is the theme's, the primary button its red.
    const qreal ratio = shot.devicePixelRatio();
    const QWidget* title = window.findChild<QWidget*>(QStringLiteral("PageTitle"));
    ASSERT_NE(title, nullptr);
    const QWidget* page = title->parentWidget()->parentWidget(); // title, header, page
    const QPoint pageCorner = page->mapTo(&window, QPoint(4, 4));
    EXPECT_EQ(shot.pixelColor(pageCorner * ratio), QColor(0x0C, 0x0C, 0x0E));
    const QWidget* primary = window.findChild<QWidget*>(QStringLiteral("Primary"));
    ASSERT_NE(primary, nullptr);
    const QColor red = shot.pixelColor(primary->mapTo(&window, QPoint(8, 4)) * ratio);
    EXPECT_GT(red.red(), 150);
    EXPECT_LT(red.green(), 60);
    EXPECT_GT(window.findChildren<QWidget*>(QStringLiteral("Card")).size(), 1);
}
