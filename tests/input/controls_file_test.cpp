/*
 * Follows the controls file from missing to written, broken, deleted and written again, and checks
 * the log lines and the controls in force along the way. Load makes one check and returns what it
 * logged, Live copies the current controls, and Defaults gives the set to compare them with. The
 * file is looked at no more than once a second, so the tests move time on with AdvanceSeconds
 * between checks.
 */
#include <gtest/gtest.h>

#include "runtime/devices/input/controls.h"
#include "runtime/devices/input/controls_file.h"
#include "runtime/devices/input/input_lock.h"
#include "tests/fixtures/controls/controls_names.h"
#include "tests/input/input_test_support.h"

namespace {

using namespace input_test;

// One check of the file, as a port read makes it; returns the log lines.
std::string Load() {
    // LoadControls runs with the input lock held, the same lock under which Live reads the
    // controls. The lock is released before the log is returned.
    return LogOf([] {
        const std::lock_guard lock(input::InputLock());
        input::LoadControls();
    });
}

input::Controls Live() {
    const std::lock_guard lock(input::InputLock());
    return input::LiveControls();
}

input::Controls Defaults() {
    input::Controls controls;
    input::DefaultControls(controls);
    return controls;
}

bool SameControls(const input::Controls& a, const input::Controls& b) {
    return a.keyboard == b.keyboard && a.keys == b.keys && a.buttonMap == b.buttonMap &&
           a.player2 == b.player2;
}

class ControlsFile : public testing::Test {
protected:
    void SetUp() override {
        m_path = m_folder.path() / "controls.toml";
        // The path is set before the file exists, so a test starts from the missing file unless it
        // writes one first.
        UseControlsFile(m_path);
    }

    TempFolder m_folder;
    std::filesystem::path m_path;
};

TEST_F(ControlsFile, LifeOfTheFileWithTheOnceASecondCheck) {
    // Not written yet: defaults, said once.
    EXPECT_NE(
        Load().find(Cat("input: the default controls until ", m_path.string(), " is written")),
        std::string::npos);
    AdvanceSeconds(1);
    EXPECT_EQ(Load(), "");

    WriteControls(m_path, "[keys]\nup = \"z\"\n");
    // The last check was at second 1. At 1.9 the new file is not looked at yet; another 0.1 brings
    // the time to 2.0, a full second later, and it is read.
    AdvanceSeconds(0.9);
    EXPECT_EQ(Load(), "") << "checked again before a second has passed";
    AdvanceSeconds(0.1);
    EXPECT_NE(Load().find(Cat("input: controls from ", m_path.string(), "\n")), std::string::npos);
    EXPECT_EQ(Live().keys[0], std::vector<uint32_t>{'Z'});

    // A syntax error on line 7 keeps the file's controls until the file changes again.
    WriteControls(m_path, "[keys]\nup = \"x\"\n\n\n\n\nbroken = = 1\n");
    AdvanceSeconds(1);
    const std::string bad = Load();
    EXPECT_NE(bad.find(Cat("input: ", m_path.string(), " line 7: ")), std::string::npos) << bad;
    EXPECT_NE(bad.find("; the controls stay as they were"), std::string::npos);
    EXPECT_EQ(Live().keys[0], std::vector<uint32_t>{'Z'});
    AdvanceSeconds(1);
    EXPECT_EQ(Load(), "") << "the same bad file is not parsed again";

    // Deleted: the defaults, said once; written again: the file's controls are back.
    std::filesystem::remove(m_path);
    AdvanceSeconds(1);
    EXPECT_NE(Load().find(Cat("input: ", m_path.string(), " is gone, the default controls")),
              std::string::npos);
    EXPECT_TRUE(SameControls(Live(), Defaults()));
    AdvanceSeconds(1);
    EXPECT_EQ(Load(), "");
    WriteControls(m_path, "[keys]\nup = \"y\"\n");
    AdvanceSeconds(1);
    EXPECT_NE(Load().find("input: controls from"), std::string::npos);
    EXPECT_EQ(Live().keys[0], std::vector<uint32_t>{'Y'});

    // Touched without a change of text: read again. Two saves between two checks: read once.
    std::filesystem::last_write_time(m_path, std::filesystem::last_write_time(m_path) +
                                                 std::chrono::seconds(100));
    AdvanceSeconds(1);
    EXPECT_NE(Load().find("input: controls from"), std::string::npos);
    WriteControls(m_path, "[keys]\nup = \"1\"\n");
    WriteControls(m_path, "[keys]\nup = \"2\"\n");
    AdvanceSeconds(1);
    const std::string twice = Load();
    // The first and last match are at the same place, so the line was not logged twice. The key
    // '2' below shows that the later save was the one read.
    EXPECT_EQ(twice.find("controls from"), twice.rfind("controls from"));
    EXPECT_EQ(Live().keys[0], std::vector<uint32_t>{'2'});
}

TEST_F(ControlsFile, ASyntaxErrorBeforeAnyGoodReadKeepsTheDefaults) {
    WriteControls(m_path, "keyboard = false\n[keys\n");
    EXPECT_NE(Load().find(" line 2: "), std::string::npos);
    EXPECT_TRUE(SameControls(Live(), Defaults()));
}

TEST_F(ControlsFile, EntryErrorsSkipOnlyTheirEntry) {
    WriteControls(m_path, R"(keyboard = 0
[keys]
up = []
jump = "j"
a = ["F0", "q", 5, "0x100", "Numpad5", "?", "q"]
[buttons]
south = ""
east = "jump"
Start = "START"
north = 3
flipper = "a"
misc = "b"
[ports]
player2 = "Pad X"
)");
    const std::string log = Load();
    const std::string p = m_path.string();
    for (const std::string& line : {
             Cat(p, ": [keys] has no jump"),
             Cat(p, ": F0: not a key"),
             Cat(p, ": ?: not a key"),
             Cat(p, ": 0x100: not a key"),
             Cat(p, ": Numpad5: not a key"),
             Cat(p, ": jump: no such button"),
             Cat(p, ": [buttons] has no flipper"),
             Cat("controls from ", p, ", keyboard off"),
         }) {
        // The newline in the search text makes the logged line end there, so a longer message
        // would not match.
        EXPECT_NE(log.find(Cat("input: ", line, "\n")), std::string::npos) << line << "\n" << log;
    }
    const input::Controls live = Live();
    EXPECT_FALSE(live.keyboard);
    // An empty list is a valid entry and leaves the control without keys, unlike a control the
    // file does not name, which keeps its defaults.
    EXPECT_TRUE(live.keys[0].empty());
    EXPECT_EQ(live.keys[1], (std::vector<uint32_t>{0x28, 'S'})) << "down keeps its defaults";
    // Of the seven entries, four are logged as not keys and the number 5 adds nothing. The two "q"
    // remain, as duplicates are kept.
    EXPECT_EQ(live.keys[8], (std::vector<uint32_t>{'Q', 'Q'}));
    // An empty name, an unknown button and a value that is not a string each leave the row at -1,
    // not at its default.
    EXPECT_EQ(live.buttonMap[0], -1);
    EXPECT_EQ(live.buttonMap[1], -1);
    EXPECT_EQ(live.buttonMap[3], -1);
    EXPECT_EQ(live.buttonMap[12], 4);
    EXPECT_EQ(live.buttonMap[16], 9);
    EXPECT_EQ(live.buttonMap[2], 10) << "rows the file does not name keep their defaults";
    EXPECT_EQ(live.player2, "Pad X");
}

TEST_F(ControlsFile, OnlyKeyboardOffKeepsEveryMapping) {
    WriteControls(m_path, "keyboard = false # no keys\n");
    EXPECT_NE(Load().find(Cat("input: controls from ", m_path.string(), ", keyboard off\n")),
              std::string::npos);
    input::Controls expected = Defaults();
    expected.keyboard = false;
    EXPECT_TRUE(SameControls(Live(), expected));
}

TEST(ControlsFileSearch, TheProgramsFolderAndFiveAbove) {
    TempFolder folder;
    std::filesystem::path deep = folder.path();
    // Makes d0 to d5, which puts the top folder six levels above the deepest one and five above
    // its parent.
    for (int i = 0; i < 6; ++i) {
        deep /= Cat("d", std::to_string(i));
    }
    std::filesystem::create_directories(deep);
    EXPECT_TRUE(input::FindControlsFile(deep).empty());
    // An empty file is enough, because the search goes by the file's presence and not its text.
    WriteControls(folder.path() / "controls.toml", "");
    EXPECT_TRUE(input::FindControlsFile(deep).empty()) << "six folders above is too far";
    EXPECT_EQ(input::FindControlsFile(deep.parent_path()), folder.path() / "controls.toml");
    // A folder of that name is not the file.
    std::filesystem::remove(folder.path() / "controls.toml");
    std::filesystem::create_directory(deep / "controls.toml");
    EXPECT_TRUE(input::FindControlsFile(deep).empty());
}

// The runtime reads the names of the shared list, the ones the launcher writes.
TEST(ControlsFileNames, AreTheSharedList) {
    // Both sides are sorted first, so the names have to agree but the order of the tables is not
    // checked here.
    EXPECT_EQ(controls_names::sortedNames(input::CONTROL_NAMES),
              controls_names::sortedNames(controls_names::XBOX_BUTTONS));
    EXPECT_EQ(controls_names::sortedNames(input::PAD_ROW_NAMES),
              controls_names::sortedNames(controls_names::PAD_BUTTONS));
}

} // namespace
