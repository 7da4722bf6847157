// The music-bank redirect on temporary map files and bank folders, called as the file system
// calls it, with the test clock moving the once-a-second map check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/clock/clock.h"
#include "runtime/shell/log.h"
#include "runtime/training/jukebox/jukebox.h"

namespace {

namespace fs = std::filesystem;

int32_t g_arena = -1;
int32_t currentArena() {
    return g_arena;
}

constexpr uint64_t SECOND = 1'000'000'000;

class JukeboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("brux-jukebox-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        map_ = (root_ / "jukebox-TQB.txt").string();
        // In place before Start, so that the map check is timed on the clock the tests advance.
        host::clock::InstallManualClock();
        // Only the module's lines are kept, under the lock in case a log call comes from another
        // thread. The sink holds this, so TearDown must take it out before the fixture goes.
        setLogSink([this](int, std::string_view text) {
            std::lock_guard guard(log_lock_);
            if (text.rfind("jukebox:", 0) == 0) {
                lines_.emplace_back(text);
            }
        });
        jukebox::ResetForTests();
        ::setenv("BRUX_JUKEBOX", map_.c_str(), 1);
        // Takes the map path from the variable set just above; the path is logged although the
        // file does not exist yet.
        jukebox::Start(currentArena);
        EXPECT_EQ(takeLines(), std::vector<std::string>{"jukebox: map " + map_});
        g_arena = -1;
    }
    void TearDown() override {
        jukebox::ResetForTests();
        ::unsetenv("BRUX_JUKEBOX");
        setLogSink({});
        host::clock::RemoveManualClock();
        fs::remove_all(root_);
    }

    // A bank folder holding the named files.
    std::string folder(const std::string& name, const std::vector<std::string>& files) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        for (const std::string& file : files) {
            std::ofstream(dir / file) << name;
        }
        return dir.string();
    }

    // The write time is set by hand because the module tells a changed map by it: two writes with
    // the same seconds look like no change, whatever the text. Binary mode keeps the line ends as
    // given.
    void writeMap(const std::string& text, int64_t seconds = 1000) {
        std::ofstream(map_, std::ios::binary | std::ios::trunc) << text;
        fs::last_write_time(map_, fs::file_time_type(std::chrono::seconds(seconds)));
    }

    // The host path an open of the bank would use ("" when the game's own stays).
    std::string open(const std::string& guest) {
        // A refusal has to leave the path argument alone. If LoadMap returns false but wrote to
        // it, "changed!" comes back and fails the comparison, while an untouched path gives an
        // empty string.
        std::string host = "game";
        return jukebox::LoadMap(guest, host) ? host : (host == "game" ? "" : "changed!");
    }

    std::vector<std::string> takeLines() {
        std::lock_guard guard(log_lock_);
        return std::exchange(lines_, {});
    }

    fs::path root_;
    std::string map_;
    std::mutex log_lock_;
    std::vector<std::string> lines_;
};

const std::string HEADER =
    "# BRUX jukebox for TQB, written by the launcher; the game reads it again when it changes\r\n";

// Whichever of the two lines comes first in the file.
TEST_F(JukeboxTest, AnArenaEntryBeatsTheAnyArenaEntryAndFoldersKeepTheirBlanks) {
    const std::string third = folder("third", {"bgm01.msx", "bgm01.mbx"});
    // The blank inside this folder name has to survive, while the two blanks and the carriage
    // return that any_line puts after it are cut.
    const std::string other = folder("any arena", {"bgm01.msx", "bgm01.mbx"});
    const std::string arena_line = "arena 3 BGM01 " + third + "\r\n";
    const std::string any_line = "arena * BGM01 " + other + "  \r\n";
    for (const bool arena_first : {true, false}) {
        SCOPED_TRACE(arena_first ? "arena 3 first" : "arena * first");
        // The second round needs another write time, or the map of the first round would be kept.
        writeMap(HEADER + (arena_first ? arena_line + any_line : any_line + arena_line),
                 arena_first ? 1000 : 2000);
        host::clock::Advance(2 * SECOND);
        struct Case {
            int32_t arena;
            const char* guest;
            std::string want;
        };
        // Arena 3 takes its own entry, 5 and -1 fall back to the entry for any arena, and BGM02
        // has no entry at all. The guest names are upper case, the files found for them lower
        // case.
        const Case cases[] = {
            {3, "\\DEVICE\\CDROM0\\SNDSXBOX\\BGM01.MSX", third + "/bgm01.msx"},
            {3, "\\DEVICE\\CDROM0\\SNDSXBOX\\BGM01.MBX", third + "/bgm01.mbx"},
            {5, "\\DEVICE\\CDROM0\\SNDSXBOX\\BGM01.MSX", other + "/bgm01.msx"},
            {-1, "\\DEVICE\\CDROM0\\SNDSXBOX\\BGM01.MSX", other + "/bgm01.msx"},
            {3, "\\DEVICE\\CDROM0\\SNDSXBOX\\BGM02.MSX", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.arena) + " " + c.guest);
            g_arena = c.arena;
            EXPECT_EQ(open(c.guest), c.want);
        }
        const std::vector<std::string> lines = takeLines();
        EXPECT_EQ(lines.at(0), "jukebox: " + map_ + ": 2 substitutes");
        EXPECT_EQ(lines.at(1), "jukebox: bank BGM01 opened, arena 3");
        EXPECT_EQ(lines.at(2), "jukebox: bgm01.msx for arena 3 from " + third);
    }
}

TEST_F(JukeboxTest, ABankWrittenInLowerCaseMatchesAndAFrontEndEntryWinsEveryArena) {
    const std::string front = folder("front", {"menu.msx", "bgm03.msx"});
    const std::string fight = folder("fight", {"bgm03.msx"});
    writeMap("select bgm03 " + front + "\narena 4 BGM03 " + fight + "\narena * menu " + front +
             "\n");
    // Arena 4 has an entry of its own for BGM03, yet the select line wins there as it does in 7
    // and -1.
    for (int32_t arena : {4, 7, -1}) {
        g_arena = arena;
        EXPECT_EQ(open("\\SNDSXBOX\\BGM03.MSX"), front + "/bgm03.msx") << arena;
    }
    EXPECT_EQ(open("\\SNDSXBOX\\MENU.MSX"), front + "/menu.msx");
    const std::vector<std::string> lines = takeLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "jukebox: bgm03.msx for the front end from " + front),
        lines.end());
}

TEST_F(JukeboxTest, BadLinesAreDroppedWithTheirNumbers) {
    const std::string text = "# a comment\n"
                             "\n"
                             "arena -2 BGM01 /music\n"
                             "arena 3x BGM01 /music\n"
                             "arena 2147483648 BGM01 /music\n"
                             "play BGM01 /music\n"
                             "   \n"
                             "arena 3 BGM01\n"
                             "select BGM01   \n"
                             " # not a comment\n"
                             "arena 2147483647 bgm01 /music/a b\r\n"
                             "select BGM02\t/front";
    // Comment and empty lines still count towards the numbers, so the first bad line is 3. Arena
    // numbers end at 2147483647, the largest signed 32-bit value; one more is refused. A line of
    // blanks is reported while an empty one is not, and # starts a comment only in the first
    // column. The last two lines are good: one has a lower-case bank and a blank in its folder,
    // the other a tab and no line end.
    const std::vector<jukebox::MapEntry> entries = jukebox::ReadMap(text, "map.txt");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].select, 0);
    EXPECT_EQ(entries[0].arena, 2147483647);
    EXPECT_EQ(entries[0].bank, "BGM01");
    EXPECT_EQ(entries[0].folder, "/music/a b");
    EXPECT_EQ(entries[1].select, 1);
    EXPECT_EQ(entries[1].arena, -1);
    EXPECT_EQ(entries[1].folder, "/front");
    const std::vector<std::string> want = {
        "jukebox: map.txt line 3: arena -2?",
        "jukebox: map.txt line 4: arena 3x?",
        "jukebox: map.txt line 5: arena 2147483648?",
        "jukebox: map.txt line 6: play?",
        "jukebox: map.txt line 7: ?",
        "jukebox: map.txt line 8: a bank and a folder are needed",
        "jukebox: map.txt line 9: a bank and a folder are needed",
        "jukebox: map.txt line 10: #?",
    };
    EXPECT_EQ(takeLines(), want);
}

TEST_F(JukeboxTest, OnlyMusicBanksOfTheBankFolderQualify) {
    const std::string dir = folder("banks", {"bgm01.msx", "bgm01.wav", "bgm01"});
    fs::create_directories(fs::path(dir) / "a");
    std::ofstream(fs::path(dir) / "a" / "b.msx") << "out";
    // A/B is mapped and a/b.msx exists, so its refusal below rests on the name itself, not on a
    // missing entry or file.
    writeMap("arena * BGM01 " + dir + "\narena * A/B " + dir + "\narena * SUB " + dir + "\n");
    // Refused in turn: another extension, none, an empty one, another folder, a folder below the
    // bank folder, a slash in the bank name and a lower-case extension.
    const char* refused[] = {
        "\\SNDSXBOX\\BGM01.WAV", "\\SNDSXBOX\\BGM01",          "\\SNDSXBOX\\BGM01.",
        "\\MUSIC\\BGM01.MSX",    "\\SNDSXBOX\\SUB\\BGM01.MSX", "\\SNDSXBOX\\A/B.MSX",
        "\\SNDSXBOX\\BGM01.msx",
    };
    for (const char* guest : refused) {
        EXPECT_EQ(open(guest), "") << guest;
    }
    // The length is given since the string would otherwise end at the NUL: 10 characters of
    // folder, 5 of bank, the NUL and 4 of extension make 20.
    const std::string nul("\\SNDSXBOX\\BGM01\0.MSX", 20);
    EXPECT_EQ(open(nul), "");
    EXPECT_EQ(open("\\SNDSXBOX\\BGM01.MSX"), dir + "/bgm01.msx");
}

TEST_F(JukeboxTest, AMissingSubstituteKeepsTheGamesOwnAndOnlyTheStreamSaysSo) {
    const std::string empty = folder("empty", {});
    fs::create_directories(fs::path(empty) / "bgm05.msx"); // a folder is no substitute
    writeMap("arena * BGM05 " + empty + "\n");
    takeLines();
    EXPECT_EQ(open("\\SNDSXBOX\\BGM05.MBX"), "");
    // The map is read on the first open, not when it is written, so its count shows up here; the
    // .MBX open itself adds nothing.
    EXPECT_EQ(takeLines(), std::vector<std::string>{"jukebox: " + map_ + ": 1 substitute"});
    EXPECT_EQ(open("\\SNDSXBOX\\BGM05.MSX"), "");
    const std::vector<std::string> want = {"jukebox: bank BGM05 opened, arena -1",
                                           "jukebox: " + empty +
                                               " has no bgm05.msx, the game's own"};
    EXPECT_EQ(takeLines(), want);
}

TEST_F(JukeboxTest, TheMapFollowsItsFileAtMostOnceASecond) {
    const std::string first = folder("first", {"bgm01.mbx"});
    const std::string second = folder("second", {"bgm01.mbx"});
    const std::string guest = "\\SNDSXBOX\\BGM01.MBX";
    writeMap("arena * BGM01 " + first + "\n", 1000);
    EXPECT_EQ(open(guest), first + "/bgm01.mbx");

    // Rewritten with the same write time, or looked at again within the second: kept.
    writeMap("arena * BGM01 " + second + "\n", 1000);
    // Long past the second, so the map is looked at, but its write time is still 1000 and the
    // first text stands.
    host::clock::Advance(2 * SECOND);
    EXPECT_EQ(open(guest), first + "/bgm01.mbx");
    fs::last_write_time(map_, fs::file_time_type(std::chrono::seconds(2000)));
    host::clock::Advance(SECOND / 2);
    EXPECT_EQ(open(guest), first + "/bgm01.mbx");
    // The last look was at the open just before the write time changed; the two halves make the
    // full second after which the map is looked at again.
    host::clock::Advance(SECOND / 2);
    EXPECT_EQ(open(guest), second + "/bgm01.mbx");

    takeLines();
    fs::remove(map_);
    host::clock::Advance(SECOND);
    EXPECT_EQ(open(guest), "");
    host::clock::Advance(SECOND);
    EXPECT_EQ(open(guest), "");
    EXPECT_EQ(takeLines(),
              std::vector<std::string>{"jukebox: " + map_ + " is not there, the game's own music"});

    writeMap("arena * BGM01 " + second + "\n", 2000); // the same time as before it went
    // Losing the file has to make the module forget the write time it knew; 2000 compared with
    // 2000 would otherwise keep the game's own music.
    host::clock::Advance(SECOND);
    EXPECT_EQ(open(guest), second + "/bgm01.mbx");
}

TEST_F(JukeboxTest, TheSameBankInTheSameArenaIsLoggedOnce) {
    writeMap("# nothing\n");
    // Six opens give three lines: the repeats add none, nor does the .MBX half of a bank, while a
    // new arena or a new bank does.
    const std::pair<int32_t, const char*> opens[] = {
        {2, "\\SNDSXBOX\\BGM01.MSX"}, {2, "\\SNDSXBOX\\BGM01.MSX"}, {2, "\\SNDSXBOX\\BGM01.MBX"},
        {3, "\\SNDSXBOX\\BGM01.MSX"}, {3, "\\SNDSXBOX\\BGM02.MSX"}, {3, "\\SNDSXBOX\\BGM02.MSX"},
    };
    takeLines();
    for (const auto& [arena, guest] : opens) {
        g_arena = arena;
        open(guest);
    }
    const std::vector<std::string> want = {
        "jukebox: " + map_ + ": 0 substitutes", "jukebox: bank BGM01 opened, arena 2",
        "jukebox: bank BGM01 opened, arena 3", "jukebox: bank BGM02 opened, arena 3"};
    EXPECT_EQ(takeLines(), want);
}

TEST_F(JukeboxTest, WithoutTheVariableNothingIsRedirected) {
    const std::string dir = folder("banks", {"bgm01.msx"});
    writeMap("arena * BGM01 " + dir + "\n");
    // Undoes the Start of SetUp, which had seen the variable. The map and the bank file are both
    // there, so only the unset variable can keep the game's own music.
    jukebox::ResetForTests();
    ::unsetenv("BRUX_JUKEBOX");
    jukebox::Start(currentArena);
    EXPECT_EQ(open("\\SNDSXBOX\\BGM01.MSX"), "");
}

} // namespace
