// The launcher writes controls.toml and the runtime reads it: both sides must agree.

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/games/controls_file.h"
#include "launcher/games/key_names.h"
#include "runtime/devices/input/controls.h"
#include "runtime/devices/input/controls_file.h"
#include "runtime/devices/input/input_lock.h"
#include "tests/input/input_test_support.h"

namespace {

using namespace input_test;

// A round trip over 1 to 254, the codes a key name can stand for. A name the runtime refuses turns
// into 0 and so never equals the code.
TEST(LauncherControlsFile, EveryKeyNameTheLauncherWritesReadsBack) {
    for (int code = 1; code <= 254; ++code) {
        const std::string name = keyFileName(code).toStdString();
        EXPECT_EQ(input::KeyCodeFromName(name).value_or(0), static_cast<uint32_t>(code)) << name;
    }
}

TEST(LauncherControlsFile, TheWrittenFileGivesTheSameControls) {
    ControlsConfig config;
    // The settings cover the cases the two sides could treat differently: several keys on one
    // control, a control without keys, a pad button without a control (-1), and quotes and a
    // backslash in a name, which the writer must escape.
    config.keyboard = false;
    config.keys[static_cast<size_t>(xboxButtonIndex("up"))] = {0x65, 0x7B};
    config.keys[static_cast<size_t>(xboxButtonIndex("a"))] = {0xE2, 0x0A};
    config.keys[static_cast<size_t>(xboxButtonIndex("start"))] = {};
    config.buttons[0] = xboxButtonIndex("right_thumb");
    config.buttons[1] = -1;
    config.buttons[16] = xboxButtonIndex("back");
    config.player2 = "Pad \"X\" \\ 2";

    TempFolder folder;
    const std::filesystem::path path = folder.path() / "controls.toml";
    const QByteArray text = controlsFileText(config);
    WriteControls(path, std::string(text.constData(), static_cast<size_t>(text.size())));
    UseControlsFile(path);
    const std::string log = LogOf([] {
        // The load runs under the input lock, which ends with the lambda, so the test can take it
        // again below without nesting.
        const std::lock_guard lock(input::InputLock());
        input::LoadControls();
    });
    // One line only: no entry of the launcher's file is an error to the runtime.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("input: controls from "), std::string::npos) << log;

    const std::lock_guard lock(input::InputLock());
    const input::Controls& live = input::LiveControls();
    EXPECT_FALSE(live.keyboard);
    EXPECT_EQ(live.player2, config.player2.toStdString());
    for (int i = 0; i < XBOX_BUTTONS; ++i) {
        // The launcher and the runtime number the controls separately, so an index is carried over
        // by name and never compared directly.
        const int control = input::ControlIndex(xboxButtonNames()[i].toStdString());
        ASSERT_GE(control, 0) << xboxButtonNames()[i].toStdString();
        std::vector<uint32_t> expected;
        for (const int code : config.keys[static_cast<size_t>(i)]) {
            expected.push_back(static_cast<uint32_t>(code));
        }
        EXPECT_EQ(live.keys[static_cast<size_t>(control)], expected)
            << xboxButtonNames()[i].toStdString();
    }
    const QList<PadButtonRow>& rows = padButtonTable();
    // With equal sizes, and each launcher row found by name below, no launcher row goes unchecked
    // on the runtime's side.
    ASSERT_EQ(rows.size(), input::PAD_ROW_COUNT);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const int row = input::PadRowIndex(rows[i].name.toStdString());
        ASSERT_GE(row, 0) << rows[i].name.toStdString();
        const int button = config.buttons[i];
        // An unassigned button stays -1; any other is translated from the launcher's index to the
        // runtime's through its name.
        const int expected =
            button < 0 ? -1 : input::ControlIndex(xboxButtonNames()[button].toStdString());
        EXPECT_EQ(live.buttonMap[static_cast<size_t>(row)], expected) << rows[i].name.toStdString();
    }
}

} // namespace
