// The Controls page writes controls.toml and the runtime's reader takes what the page set.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/games/controls_file.h"
#include "launcher/games/controls_page.h"
#include "runtime/devices/input/controls.h"
#include "runtime/devices/input/controls_file.h"
#include "runtime/devices/input/input_lock.h"
#include "tests/input/input_test_support.h"

TEST(ControlsPageRuntime, TheRuntimeReadsWhatThePageWrote) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Settings are opened in a temporary folder before the page exists, so controls.toml lands
    // there and not in the user's own settings.
    settings::open(dir.filePath("brux-launcher.ini"), dir.path());
    ASSERT_TRUE(GameCatalog::instance().load());
    ControlsPage page;
    page.setGameId("tqb");
    page.show();
    const int x = xboxButtonIndex("x");
    const int a = xboxButtonIndex("a");
    page.assignKey(x, 0, 'K');
    page.assignKey(a, 1, 0xA1);   // right Shift
    page.restoreDefaultButtons(); // saves the record
    // The reader is given the path the launcher wrote to, so the file is the link between the two
    // sides.
    input_test::UseControlsFile(controlsFilePath().toStdString());
    {
        // The block ends to give the lock back before it is taken again below; a second guard on a
        // held std::mutex would deadlock.
        const std::lock_guard lock(input::InputLock());
        input::LoadControls();
    }
    const std::lock_guard lock(input::InputLock());
    const input::Controls& live = input::LiveControls();
    // By reference: begin() and end() must come from the same list.
    const auto keysOf = [&](const char* name) -> const auto& {
        return live.keys[static_cast<size_t>(input::ControlIndex(name))];
    };
    EXPECT_EQ(keysOf("x").front(), uint32_t('K'));
    // The key went into slot 1, so the whole list is searched and not just its front.
    EXPECT_NE(std::find(keysOf("a").begin(), keysOf("a").end(), 0xA1u), keysOf("a").end());
    for (const char* other : {"up", "down", "b", "y", "start"}) {
        EXPECT_EQ(std::count(keysOf(other).begin(), keysOf(other).end(), uint32_t('K')), 0)
            << other;
    }
}

int main(int argc, char** argv) {
    // Without a display Qt ends the program while QApplication is built, so the platform has to be
    // chosen before that line.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
