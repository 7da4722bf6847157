// The recordings' per-frame driver over a fake dummy: recording with a frame counter that skips,
// stands or jumps, the key toggles, playback with mirroring and the waits for the dummy, and the
// window in a headless Dear ImGui frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/training/training_features.h"
#include "tests/training/recordings_fixture.h"

namespace {

using namespace recordings_fixture;
using record::RecordMode;

std::vector<uint32_t> Buttons(const record::Slot& slot) {
    std::vector<uint32_t> out;
    for (const record::RecordFrame& f : slot.frames) {
        out.push_back(f.buttons);
    }
    return out;
}

// The drives of one op since `from`, as their buttons.
std::vector<uint32_t> Given(int op, size_t from = 0) {
    // `from` is the length of `drives` noted earlier; it leaves out what was driven before that
    // point.
    std::vector<uint32_t> out;
    for (size_t i = from; i < fake().drives.size(); ++i) {
        if (fake().drives[i].op == op) {
            out.push_back(fake().drives[i].given.buttons);
        }
    }
    return out;
}

TEST_F(Recordings, ASkippedFrameRepeatsAndAStandingFrameReplaces) {
    // The fight has to begin before a key can start a recording, so the tests here open with one
    // plain frame.
    Frame();
    Press(9);
    Frame();
    Frame();
    fake().playerOne.buttons = 0x20;
    Frame(2); // one frame skipped
    fake().playerOne.buttons = 0x30;
    Frame(0); // the counter stands still
    // Two plain frames give 0x10 twice. The step of two repeats 0x10 for the skipped frame and
    // then adds 0x20. The standing counter means the same frame again, so 0x30 replaces 0x20 and
    // nothing is added.
    EXPECT_EQ(Buttons(record::SlotsForTests()[0]), (std::vector<uint32_t>{0x10, 0x10, 0x10, 0x30}));
    EXPECT_TRUE(record::DrivesDummy());
    EXPECT_TRUE(Logged("4 record: recording slot 1, the dummy faces left"));
    EXPECT_TRUE(Logged("4 record: the recording starts, the dummy in style -1"));
}

TEST_F(Recordings, ARecordingStopsAtThirtySecondsHoweverFarTheCounterJumps) {
    struct Case {
        const char* name;
        int more;      // frames after the first
        // Added to an unsigned counter, so the last case's 0xFFFFFFFB is a step back by five. It
        // has the same effect as a huge jump forward: the recording is filled up to its limit at
        // once.
        uint32_t jump; // then one step of the dummy's counter; 0 for none
    };
    const Case cases[] = {
        {"frame by frame", 1799, 0},
        {"a jump of 100,000 frames", 0, 100000},
        {"a counter that goes back", 3, 0xFFFFFFFB},
    };
    Frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecordLines();
        Press(9);
        Frame();
        Frames(c.more);
        if (c.jump != 0) {
            Frame(c.jump);
        }
        // All three ways end at 1800 frames, 30 seconds at 60 a second, and without a key press.
        // The first case gets there with 1 + 1799 frames.
        EXPECT_EQ(record::SlotsForTests()[0].frames.size(), record::MAX_FRAMES);
        EXPECT_EQ(record::game().mode, RecordMode::Settling);
        EXPECT_TRUE(Logged("4 record: slot 1 holds 1800 frames (30.0 s) (30 seconds)"));
        record::Slots saved;
        // The file is complete while the dummy is still settling, so the save does not wait for
        // the idle state.
        EXPECT_EQ(record::LoadFile(DummyFile(), "dummy", saved), 1u);
        EXPECT_EQ(saved[0].frames.size(), record::MAX_FRAMES);
        // The next case needs this frame: its key press must find the recorder idle to start a new
        // take.
        Frame(); // settles: the dummy can act
        EXPECT_EQ(record::game().mode, RecordMode::Idle);
    }
}

TEST_F(Recordings, F10WhileRecordingSavesAndPlaysAndF9WhilePlayingRecords) {
    Frame();
    Press(9);
    Frames(3);
    Press(10);
    Frame();
    record::Slots saved;
    EXPECT_EQ(record::LoadFile(DummyFile(), "dummy", saved), 1u);
    // The frame that handles the key ends the recording and adds nothing, so the slot keeps three
    // frames. They last 0.05 s, logged as 0.1.
    EXPECT_EQ(saved[0].frames.size(), 3u);
    EXPECT_TRUE(Logged("4 record: slot 1 holds 3 frames (0.1 s) (playing)"));
    EXPECT_EQ(record::game().mode, RecordMode::Playing);
    EXPECT_TRUE(record::View().waitingForDummy);
    EXPECT_TRUE(Logged("4 record: playing slot 1, once, once the dummy can act; it faces left and "
                       "is in style -1, the recording started facing left in style -1"));
    const size_t from = fake().drives.size();
    Frames(2); // two frames later the dummy acts: the first recorded frame plays
    // The first of the two frames gives the dummy an empty input while it waits; the recorded 0x10
    // follows.
    EXPECT_EQ(Given(record::DRIVE_INPUT, from), (std::vector<uint32_t>{0, 0x10}));
    EXPECT_FALSE(record::View().waitingForDummy);
    Press(9);
    Frame();
    EXPECT_TRUE(Logged("4 record: playback stopped (recording)"));
    // F9 stops the playback and starts recording within the same frame, with no idle frame between
    // them.
    EXPECT_EQ(record::game().mode, RecordMode::Recording);
}

TEST_F(Recordings, PlayingNothingShowsWhy) {
    Frame();
    // F12 steps through the playback modes, and two presses before one frame count as two steps,
    // here to the random slot.
    Press(12);
    Press(12);
    Frame();
    EXPECT_TRUE(Logged("4 record: playback random slot"));
    Press(10);
    Frame();
    EXPECT_STREQ(record::View().notice, "nothing recorded yet");
    EXPECT_EQ(record::game().mode, RecordMode::Idle);
    // One more step leaves the random mode, so the reason now names the chosen slot and no longer
    // speaks of all of them.
    Press(12);
    Press(11);
    Frame();
    Press(10);
    Frame();
    EXPECT_STREQ(record::View().notice, "slot 2: empty");
}

TEST_F(Recordings, ARandomSlotIsOneThatHoldsARecording) {
    Frame();
    // Written straight into the slots, which saves recording them. Slots 2 and 5 leave empty ones
    // before, between and after them.
    record::SlotsForTests()[1].frames.assign(5, {0x1, 0x807F807F, true});
    record::SlotsForTests()[4].frames.assign(5, {0x4, 0x807F807F, true});
    Press(12);
    Press(12);
    Frame();
    // If both slots are equally likely, 40 picks miss one of them about once in 2^39 runs. An
    // empty slot must not come up even once.
    bool seen[record::SLOT_COUNT] = {};
    for (int pick = 0; pick < 40; ++pick) {
        Press(10); // plays
        Frame();
        ASSERT_EQ(record::game().mode, RecordMode::Playing);
        seen[record::View().playingSlot] = true;
        // F10 is a toggle, so without this stop the next round's press would end the playback
        // instead of picking again.
        Press(10); // stops
        Frame();
    }
    for (size_t i = 0; i < record::SLOT_COUNT; ++i) {
        EXPECT_EQ(seen[i], i == 1 || i == 4) << "slot " << i + 1;
    }
}

TEST_F(Recordings, ARecordingFacingTheOtherWayPlaysMirrored) {
    Frame();
    Press(9);
    fake().playerOne.buttons = 0x8001; // left and another button, facing left
    Frame();
    fake().facesLeft = false;
    fake().playerOne.buttons = 0x2004; // right, facing right
    Frame();
    Press(9);
    Frame();
    Press(10);
    Frame();
    const size_t from = fake().drives.size();
    Frames(4);
    // The dummy faces right now. The first frame was recorded facing left, so its 0x8000 turns
    // into 0x2000 while the other button stays: 0x8001 plays as 0x2001. The second was recorded
    // facing right and plays unchanged. Mirroring goes by the facing of each frame, not by that of
    // the whole recording. The zeros are the wait before and the empty input after the sequence.
    EXPECT_EQ(Given(record::DRIVE_INPUT, from), (std::vector<uint32_t>{0, 0x2001, 0x2004, 0}));
    EXPECT_TRUE(Logged("4 record: playback stopped (the sequence is over)"));
}

TEST_F(Recordings, TheDummyTurnsRoundAndChangesStyleAtMostThreeTimesEach) {
    fake().style = 1;
    Frame();
    Press(9);
    Frame();
    Press(9);
    Frame();
    // The slot takes the style the dummy had when the recording began, and this is what playback
    // compares with later.
    EXPECT_EQ(record::SlotsForTests()[0].style, 1);
    fake().style = 2;
    // The fake never turns or changes style whatever it is given, so each correction fails and
    // only the limit of three lets playback go on.
    fake().facesAway = true;
    Press(10);
    Frame();
    const size_t from = fake().drives.size();
    // Long enough for all six attempts, their waits and the single recorded frame.
    Frames(30);
    const std::vector<uint32_t> given = Given(record::DRIVE_INPUT, from);
    EXPECT_EQ(std::count(given.begin(), given.end(), 0x8000u), 3);
    EXPECT_EQ(std::count(given.begin(), given.end(), 0x40u), 3);
    EXPECT_EQ(std::count(given.begin(), given.end(), 0x10u), 1); // then it played
    const std::vector<std::string> lines = RecordLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "4 record: the dummy faces away from player 1: turned round first"),
              3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "4 record: the dummy is in style 2, slot 1 was recorded in 1: its style "
                         "button"),
              3);
}

TEST_F(Recordings, PressesBetweenTwoFramesAddUpOrToggleOnce) {
    Frame();
    Press(11);
    Press(11);
    Press(11);
    Frame();
    // Slots count from 0 here and from 1 in the texts: three presses lead from slot 1 to slot 4.
    EXPECT_EQ(record::View().currentSlot, 3);
    EXPECT_STREQ(record::View().notice, "slot 4: empty");
    Press(9);
    // Two presses of the record key within one frame are one toggle. Counted singly, they would
    // start the recording and stop it again.
    Press(9);
    Frame();
    EXPECT_EQ(record::game().mode, RecordMode::Recording);
    // A held game leaves the dummy alone; the end of the fight ends the recording.
    fake().held = true;
    const size_t recorded = record::SlotsForTests()[3].frames.size();
    Frame();
    // The dummy's counter moved by one in this frame, yet nothing is recorded: a held game wins
    // over the counter.
    EXPECT_EQ(record::SlotsForTests()[3].frames.size(), recorded);
    EXPECT_EQ(fake().drives.back().op, record::DRIVE_RELEASE);
    EndFight();
    EXPECT_EQ(record::game().mode, RecordMode::Idle);
    EXPECT_FALSE(record::View().active);
    EXPECT_FALSE(record::DrivesDummy());
}

// A Dear ImGui context without a renderer: frames are built and inspected, never drawn.
class HeadlessImGui {
public:
    HeadlessImGui() {
        // The size and the time step must be set because no platform backend does it, and the null
        // name keeps Dear ImGui from reading or writing a settings file. Asking for the font
        // pixels builds the atlas, which `NewFrame` needs and a renderer would otherwise have
        // requested.
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    // The destructor destroys the current context, so a copy would do it twice.
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiWindow* Frame() {
        ImGui::NewFrame();
        record::DrawWindow();
        ImGui::Render();
        ImGuiWindow* found = ImGui::FindWindowByName("##brux_record");
        // Dear ImGui remembers windows from earlier frames, so finding one is not enough; `Active`
        // says that it was submitted in this frame.
        return found && found->Active ? found : nullptr;
    }
};

TEST_F(Recordings, TheWindowShowsAtTheStartOfAFightAndAfterAKey) {
    HeadlessImGui imgui;
    EXPECT_EQ(imgui.Frame(), nullptr);
    Frame(); // game frame 1: the fight begins
    ASSERT_NE(imgui.Frame(), nullptr);
    ImGuiWindow* shown = imgui.Frame(); // sized by its first frame
    ASSERT_NE(shown, nullptr);
    // The upper edge is at 0.225 * 720 = 162, and the middle is half of the 1280 width.
    EXPECT_NEAR(shown->Pos.y, 0.225f * 720, 1.0f);
    EXPECT_NEAR(shown->Pos.x + shown->Size.x / 2, 640.0f, 1.0f);
    // The window that opens with the fight lasts through game frame 600 and is gone at 601.
    // Building several Dear ImGui frames in one game frame does not shorten it.
    while (GameFrame() < 600) {
        Frame();
    }
    EXPECT_NE(imgui.Frame(), nullptr);
    Frame();
    EXPECT_EQ(imgui.Frame(), nullptr);
    Frames(50);
    Press(11);
    // The key is handled by the next `Frame`, so its time counts from there: visible through `key`
    // + 179, which makes 180 game frames, and gone one later.
    const uint64_t key = GameFrame() + 1;
    while (GameFrame() < key + 179) {
        Frame();
    }
    EXPECT_NE(imgui.Frame(), nullptr);
    Frame();
    EXPECT_EQ(imgui.Frame(), nullptr);
    // Recording shows without a key window.
    Press(9);
    // More than the 180 frames a key press is good for, so only the recording itself can still
    // keep the window open.
    Frames(200);
    EXPECT_NE(imgui.Frame(), nullptr);
    EndFight();
    EXPECT_EQ(imgui.Frame(), nullptr);
}

} // namespace
