#pragma once

#include <QApplication>
#include <QDir>
#include <QString>

#include "launcher/core/game_catalog.h"
#include "launcher/core/theme.h"
#include "tests/launcher/jukebox/jukebox_fixture.h"

// The music page's tests: the jukebox fixture with the game catalogue and the launcher's look.
class JukeboxPageFixture : public JukeboxTest {
protected:
    void SetUp() override {
        JukeboxTest::SetUp();
        ASSERT_TRUE(GameCatalog::instance().load());
        qApp->setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(darkPalette());
        qApp->setStyleSheet(styleSheet());
    }

    // Pictures are kept in the build tree (build/screenshots) to be looked at after the run.
    static QString screenshotFolder() {
        const QString bin = qEnvironmentVariable("BRUX_TEST_BIN");
        const QString folder = bin.isEmpty() ? QDir::tempPath() : bin + "/../screenshots";
        QDir().mkpath(folder);
        return folder;
    }
};
