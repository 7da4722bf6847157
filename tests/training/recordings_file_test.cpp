// The recordings file: the round trip, the first version, damaged files, and saves that cannot
// be made.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "runtime/shell/env.h"
#include "tests/training/recordings_fixture.h"

namespace {

using namespace recordings_fixture;
using record::RecordFrame;
using record::Slots;

// Low byte first, whatever the machine's own order: `Word(8)` is 08 00 00 00.
std::string Word(uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
    return out;
}

// Nine bytes a frame, with no padding: two words and the facing byte. The size sums in the tests
// rest on this.
std::string FrameBytes(uint32_t buttons, uint32_t sticks, uint8_t faces_left) {
    return Word(buttons) + Word(sticks) + std::string(1, static_cast<char>(faces_left));
}

// A version-2 slot with `frames` frames whose buttons count up from `first`.
std::string SlotV2(int32_t style, uint32_t frames, uint32_t first = 1) {
    // Eight bytes of header, then nine a frame, so three frames make 35 bytes. The facing byte
    // alternates, starting with 0.
    std::string out = Word(static_cast<uint32_t>(style)) + Word(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        out += FrameBytes(first + f, 0x807F807F, f % 2);
    }
    return out;
}

// Three slots with gaps between them, so a slot that moves to another place is noticed. The fourth
// is filled to the limit, and the eighth has style 0, which must not be confused with the -1 of no
// style.
Slots SampleSlots() {
    Slots slots;
    slots[0].style = 2;
    slots[0].frames = {{0x8001, 0x807F807F, true}, {0x2000, 0x00FF00FF, false}};
    slots[3].frames.assign(record::MAX_FRAMES, RecordFrame{0x40, 0x12345678, true});
    slots[7].style = 0;
    slots[7].frames = {{0xFFFFFFFF, 0, false}};
    return slots;
}

void ExpectSameSlots(const Slots& got, const Slots& want) {
    for (size_t i = 0; i < record::SLOT_COUNT; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        EXPECT_EQ(got[i].style, want[i].style);
        // Stops this helper before the loop can index past the shorter list. An `ASSERT` leaves
        // only the function it stands in, so the calling test goes on.
        ASSERT_EQ(got[i].frames.size(), want[i].frames.size());
        for (size_t f = 0; f < got[i].frames.size(); ++f) {
            EXPECT_EQ(got[i].frames[f].buttons, want[i].frames[f].buttons);
            EXPECT_EQ(got[i].frames[f].sticks, want[i].frames[f].sticks);
            EXPECT_EQ(got[i].frames[f].facesLeft, want[i].frames[f].facesLeft);
        }
    }
}

TEST_F(Recordings, APathNamesTheTagAndTheNormalisedDummy) {
    // Takes back the fixture's folder, which would otherwise stand in for the one beside the
    // executable.
    record::SetBaseFolderForTests({});
    EXPECT_EQ(record::FilePath("ryo"), exeFolder() / "practice" / "TQT-ryo.rec");
    // Null and empty both become "dummy". Letters are lowered and other bytes turn into
    // underscores one by one, so the two-byte letter gives two and "../" cannot leave the folder.
    // The last name is cut from 36 characters to 32.
    const std::pair<const char*, std::string> names[] = {
        {nullptr, "dummy"},
        {"", "dummy"},
        {"Kessa Vorn", "kessa_vorn"},
        {"../X\xC3\xA9", "___x__"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "abcdefghijklmnopqrstuvwxyz012345"},
    };
    for (const auto& [name, normalised] : names) {
        EXPECT_EQ(record::NormaliseName(name), normalised) << (name ? name : "(null)");
    }
}

TEST_F(Recordings, ASaveLoadsBackAndSavesTheSameBytes) {
    const Slots slots = SampleSlots();
    const std::filesystem::path path = Folder() / "practice" / "TQT-x.rec";
    ASSERT_TRUE(record::SaveFile(path, slots));
    const std::string first = ReadAll(path);
    // The header says eight slots although only three hold frames: empty slots are written too, so
    // a slot's place in the file is its number.
    EXPECT_EQ(first.substr(0, 12), "VAZARIR2" + Word(8));
    // 12 bytes of header, 8 for each of the eight slots, and 9 for each of 1803 frames: 16303 in
    // all.
    EXPECT_EQ(first.size(), 12 + 8 * 8 + (2 + 1800 + 1) * 9u);
    Slots loaded;
    // Counts the slots that hold frames, not the eight that were read.
    EXPECT_EQ(record::LoadFile(path, "x", loaded), 3u);
    ExpectSameSlots(loaded, slots);
    EXPECT_TRUE(Logged("4 record: 3 slots for x from " + path.string()));
    ASSERT_TRUE(record::SaveFile(path, loaded));
    EXPECT_EQ(ReadAll(path), first);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(Recordings, AFirstVersionFileLoadsWithoutStylesAndIsSavedAsTheSecond) {
    const std::filesystem::path path = Folder() / "old.rec";
    // In the first version a slot is a frame count and its frames, with no style word before them.
    // Reading it in the second layout would take the count 2 for a style.
    std::string v1 = "BRUXREC1" + Word(2) + Word(2) + FrameBytes(1, 2, 1) + FrameBytes(3, 4, 0) +
                     Word(1) + FrameBytes(5, 6, 1);
    WriteAll(path, v1);
    Slots slots;
    slots[0].style = 4; // replaced by the file's slot
    ASSERT_EQ(record::LoadFile(path, "old", slots), 2u);
    // A file without styles gives -1, not whatever the slot held before.
    EXPECT_EQ(slots[0].style, -1);
    EXPECT_EQ(slots[1].style, -1);
    ASSERT_EQ(slots[0].frames.size(), 2u);
    EXPECT_EQ(slots[0].frames[1].buttons, 3u);
    EXPECT_EQ(slots[1].frames[0].sticks, 6u);
    ASSERT_TRUE(record::SaveFile(path, slots));
    // Saving changes the format: -1 is written as 0xFFFFFFFF before each count, and the six
    // missing slots are added as eight bytes each.
    std::string want = "VAZARIR2" + Word(8) + Word(0xFFFFFFFF) + Word(2) + FrameBytes(1, 2, 1) +
                       FrameBytes(3, 4, 0) + Word(0xFFFFFFFF) + Word(1) + FrameBytes(5, 6, 1);
    for (int empty = 2; empty < 8; ++empty) {
        want += Word(0xFFFFFFFF) + Word(0);
    }
    EXPECT_EQ(ReadAll(path), want);
}

struct DamagedCase {
    const char* name;
    std::string bytes;
    // Indexed by slot like `styles`, so both need eight entries.
    std::vector<size_t> lengths; // of the eight slots after the load
    std::vector<int32_t> styles;
    // Only a bad magic or an incomplete header brings this line. Damage after the header keeps the
    // slots read so far and does not log it.
    bool not_a_file_line;
};

TEST_F(Recordings, DamagedFilesKeepTheSlotsReadBeforeTheDamage) {
    const std::string header = "VAZARIR2";
    // Slot `i` has style `i` and `i + 1` frames, so no two are alike and a shift by one would show
    // in both lists.
    std::string ten = header + Word(10);
    for (int i = 0; i < 10; ++i) {
        ten += SlotV2(i, 1 + i);
    }
    // Two good slots to put before the damage; they have to survive it.
    const std::string two = SlotV2(3, 2) + SlotV2(4, 1);
    // A slot counts only when it is complete. With 1801 frames, one over the limit, it is dropped
    // and not shortened. The cut at 20 bytes leaves the 8-byte slot header, one whole frame and 3
    // bytes of the next, yet neither that frame nor the style is kept. A zero-frame slot loses its
    // style as well, but the reading goes on behind it.
    const DamagedCase cases[] = {
        {"ten slots: the first eight, the others read past",
         ten + SlotV2(0, 1),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {0, 1, 2, 3, 4, 5, 6, 7},
         false},
        {"1801 frames stop the reading",
         header + Word(3) + two + SlotV2(5, 1801),
         {2, 1, 0, 0, 0, 0, 0, 0},
         {3, 4, -1, -1, -1, -1, -1, -1},
         false},
        {"cut in the middle of a slot",
         header + Word(3) + two + SlotV2(5, 3).substr(0, 20),
         {2, 1, 0, 0, 0, 0, 0, 0},
         {3, 4, -1, -1, -1, -1, -1, -1},
         false},
        {"cut in a frame count",
         header + Word(3) + two + Word(5) + "\x01",
         {2, 1, 0, 0, 0, 0, 0, 0},
         {3, 4, -1, -1, -1, -1, -1, -1},
         false},
        {"a zero-frame slot stays empty without a style",
         header + Word(2) + SlotV2(6, 0) + SlotV2(2, 1),
         {0, 1, 0, 0, 0, 0, 0, 0},
         {-1, 2, -1, -1, -1, -1, -1, -1},
         false},
        {"a slot count of 0xFFFFFFFF reads to the end",
         header + Word(0xFFFFFFFF) + two,
         {2, 1, 0, 0, 0, 0, 0, 0},
         {3, 4, -1, -1, -1, -1, -1, -1},
         false},
        {"another magic",
         "VAZARIR3" + Word(1) + SlotV2(1, 1),
         {0, 0, 0, 0, 0, 0, 0, 0},
         {-1, -1, -1, -1, -1, -1, -1, -1},
         true},
        {"cut in the header",
         header + "\x01\x00",
         {0, 0, 0, 0, 0, 0, 0, 0},
         {-1, -1, -1, -1, -1, -1, -1, -1},
         true},
        {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}, true},
    };
    const std::filesystem::path path = Folder() / "damaged.rec";
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the line from one case would still be found in the next.
        ClearRecordLines();
        WriteAll(path, c.bytes);
        // Made anew for each case, so frames from an earlier file cannot pass for loaded ones.
        Slots slots;
        record::LoadFile(path, "damaged", slots);
        for (size_t i = 0; i < record::SLOT_COUNT; ++i) {
            EXPECT_EQ(slots[i].frames.size(), c.lengths[i]) << "slot " << i + 1;
            EXPECT_EQ(slots[i].style, c.styles[i]) << "slot " << i + 1;
        }
        EXPECT_EQ(Logged("3 record: " + path.string() + " is not a recordings file"),
                  c.not_a_file_line);
    }
    // Any non-zero facing byte reads as facing left; a missing file logs nothing.
    WriteAll(path, header + Word(1) + Word(0) + Word(1) + FrameBytes(1, 2, 7));
    Slots slots;
    ASSERT_EQ(record::LoadFile(path, "damaged", slots), 1u);
    EXPECT_TRUE(slots[0].frames[0].facesLeft);
    ClearRecordLines();
    EXPECT_EQ(record::LoadFile(Folder() / "missing.rec", "missing", slots), 0u);
    EXPECT_TRUE(RecordLines().empty());
}

TEST_F(Recordings, APracticeFolderThatIsAFileFailsEverySaveAndKeepsTheSlots) {
    // A plain file where the folder belongs stops the save for whichever user runs the test;
    // permission bits would not stop root.
    WriteAll(Folder() / "practice", "not a folder");
    Frame(); // the fight begins
    // The first press starts a take, five frames fill it, and the second press is handled in the
    // `Frame` after it, which saves. The second take has to replace the first, so the size is 5
    // again and not 10, even though nothing reached the disk.
    for (int take = 0; take < 2; ++take) {
        Press(9);
        Frames(5);
        Press(9);
        Frame();
        EXPECT_EQ(record::SlotsForTests()[0].frames.size(), 5u);
    }
    size_t failures = 0;
    for (const std::string& line : RecordLines()) {
        failures += line == "3 record: cannot write " + DummyFile().string() ? 1 : 0;
    }
    // One line for each take: a failed save neither silences the next one nor stops it from being
    // tried.
    EXPECT_EQ(failures, 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(Folder() / "practice"));
}

TEST_F(Recordings, ASaveWhoseRenameFailsLeavesTheOldFileWhole) {
    const std::filesystem::path path = Folder() / "practice" / "TQT-x.rec";
    ASSERT_TRUE(record::SaveFile(path, SampleSlots()));
    const std::string old = ReadAll(path);
    // Takes the place of the rename and fails with EXDEV, the error for a move between file
    // systems. This is the last step of a save, so the new bytes are already written elsewhere and
    // the old file must still be whole.
    record::SetReplaceForTests([](const std::string&, const std::string&) { return EXDEV; });
    Slots changed;
    changed[1].frames = {{1, 2, false}};
    ClearRecordLines();
    EXPECT_FALSE(record::SaveFile(path, changed));
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(RecordLines(), std::vector<std::string>{"3 record: cannot write " + path.string()});
    // One entry means that the failed save also removed its temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A runtime killed between writing its temporary and renaming it leaves `<file>.<pid>.tmp`: the
// next save removes those whose process is gone and nothing else.
TEST_F(Recordings, ASaveRemovesTheTemporariesOfProcessesThatAreGone) {
    const std::filesystem::path path = Folder() / "practice" / "TQT-x.rec";
    // Nothing has been saved yet, so the folder has to be made before the leftovers can be put in
    // it.
    std::filesystem::create_directories(path.parent_path());
    // Above the kernel's highest process id: never running.
    const std::string gone = "4194305";
    // The parent is a living process other than this one, as a second runtime would be.
    const std::string running = std::to_string(getppid());
    // To be removed, a name must begin with this very file's name, go on with a number whose
    // process is gone, and end in exactly ".tmp". Each kept case breaks one of these rules.
    const struct {
        std::string name;
        bool kept;
    } cases[] = {
        {"TQT-x.rec." + gone + ".tmp", false},
        {"TQT-x.rec." + running + ".tmp", true}, // another runtime saving right now
        {"TQT-y.rec." + gone + ".tmp", true},    // another dummy's file
        {"TQT-x.rec.notapid.tmp", true},
        {"TQT-x.rec." + gone + ".tmpx", true},
    };
    for (const auto& one : cases) {
        WriteAll(path.parent_path() / one.name, "half a save");
    }
    // A single save meets all the leftovers at once, so each kept file has lived through a
    // clean-up that really ran.
    ASSERT_TRUE(record::SaveFile(path, SampleSlots()));
    for (const auto& one : cases) {
        EXPECT_EQ(std::filesystem::exists(path.parent_path() / one.name), one.kept) << one.name;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

} // namespace
