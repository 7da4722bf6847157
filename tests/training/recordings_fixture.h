/*
 * Drives the recordings one game frame at a time, with a dummy that is plain memory in place of
 * the game's own. A test changes `fake()`, presses keys and calls `Frame`, which lets the fighters
 * be read before the recordings step. What the step does to the dummy is appended to
 * `fake().drives`, and what it logs is kept as "level text" lines. Keys take effect in the next
 * `Frame`, so a press without one shows nothing. The dummy is shared by the whole process and is
 * put back to its defaults before each test.
 */
#pragma once

// The recordings over a fake dummy and the scripted frame-data fighters, with files in a
// temporary folder and the "record: " lines of the log collected.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "host/window/window_messages.h"
#include "runtime/shell/log.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/recordings/recordings.h"
#include "tests/training/framedata_fixture.h"

namespace recordings_fixture {

using record::DummyInput;

// `given` is what the dummy ended up with, not what the step passed in; the two differ when player
// one drives it.
struct Drive {
    int op = 0;
    DummyInput given;
};

// What the fake dummy reports and what it was driven with.
struct FakeDummy {
    // Runs apart from the fixture's game frame, so a test can make it skip, stand or jump.
    uint32_t frame = 1000;
    bool held = false;
    bool facesLeft = true;
    bool facesAway = false;
    int32_t style = -1;
    uint32_t styleButton = 0x40;
    DummyInput playerOne{0x10, 0x11223344}; // what op 1 gives the dummy
    std::vector<Drive> drives;
};

// One static object for all files that include this, which lets the callbacks below reach it
// without captures.
inline FakeDummy& fake() {
    static FakeDummy state;
    return state;
}

inline record::RecordDummy FakeRecord() {
    record::RecordDummy d;
    d.frame = [] { return fake().frame; };
    d.held = [] { return fake().held; };
    d.facesLeft = [] { return fake().facesLeft; };
    d.facesAway = [] { return fake().facesAway; };
    d.style = [] { return fake().style; };
    d.styleButton = [] { return fake().styleButton; };
    // Each call is logged, releases included, so the length of `drives` marks a point in time.
    d.drive = [](int op, const DummyInput& in, DummyInput& out) {
        out = op == record::DRIVE_PLAYER_ONE ? fake().playerOne : in;
        fake().drives.push_back({op, out});
    };
    return d;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes by length, so zero bytes survive. The parent folder must exist already.
inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Recordings : public framedata_fixture::FrameData {
protected:
    void SetUp() override {
        FrameData::SetUp();
        m_folder = std::filesystem::temp_directory_path() /
                   ("brux-record-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        fake() = {};
        record::SetDummy(FakeRecord());
        // The test folder is set after the reset, so the reset cannot undo it and send the saves
        // elsewhere.
        record::ResetForTests();
        record::SetBaseFolderForTests(m_folder);
        setLogSink([this](int level, std::string_view text) {
            if (text.rfind("record: ", 0) == 0) {
                std::lock_guard guard(m_lock);
                m_record_lines.push_back(std::to_string(level) + " " + std::string(text));
            }
        });
        framedata_fixture::scripted().fighters[1] = framedata_fixture::Sample('A');
    }
    void TearDown() override {
        // First of all, so that nothing logged during the clean-up reaches this object through the
        // sink.
        setLogSink({});
        record::ResetForTests();
        std::filesystem::remove_all(m_folder);
        FrameData::TearDown();
    }

    // One game frame in the practice fight (or out of it): the fighters read, then the step.
    // The dummy's own counter moves by `dummy_frames`.
    void Frame(uint32_t dummy_frames = 1) {
        ++m_game_frame;
        // Unsigned, so 0xFFFFFFFB moves the counter back by five.
        fake().frame += dummy_frames;
        framedata::StepFrameStart({});
        record::Step(m_game_frame);
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            Frame();
        }
    }
    // A single frame with unreadable fighters ends the fight. They are readable again afterwards,
    // so the next `Frame` begins a new one.
    void EndFight() {
        framedata_fixture::scripted().readable = false;
        Frame();
        framedata_fixture::scripted().readable = true;
    }
    void Press(uint32_t fkey) {
        int64_t result = -1;
        // Keys are counted from 1: 9 gives VK_F1 + 8, which is F9. No key-up is sent.
        record::OnKey(nullptr, host::window::WM_KEYDOWN, host::window::VK_F1 + fkey - 1, 0,
                      &result);
    }
    std::vector<std::string> RecordLines() {
        // Returns a copy made under the lock, so callers can walk it while more lines arrive.
        std::lock_guard guard(m_lock);
        return m_record_lines;
    }
    // Matches whole lines, the level in front included.
    bool Logged(const std::string& line) {
        for (const std::string& l : RecordLines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    void ClearRecordLines() {
        std::lock_guard guard(m_lock);
        m_record_lines.clear();
    }
    std::filesystem::path DummyFile() const { return m_folder / "practice" / "TQT-dummy.rec"; }
    const std::filesystem::path& Folder() const { return m_folder; }
    uint64_t GameFrame() const { return m_game_frame; }

private:
    std::filesystem::path m_folder;
    uint64_t m_game_frame = 0;
    std::mutex m_lock;
    std::vector<std::string> m_record_lines;
};

} // namespace recordings_fixture
