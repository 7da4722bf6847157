/*
 * Plays each frame, rewinds it, plays it again and logs the memory pages that came out different.
 * Init registers the hooks, and from then on OnFrameStart drives a state machine: each call closes
 * the run that just ended and opens the next one. SaveInputs works between those calls, so that
 * both runs see the same input. The two captures in g_runs are what ComparePages reads, so it
 * gives a result only after both runs of a frame were captured. Report with its final flag undoes
 * what Arm switched on.
 */
#include "runtime/netplay/synctest/sync_test.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/tasks/scheduler.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/game_clock.h"

namespace synctest {
namespace {

// FirstRun and SecondRun name the run now in progress, which the next OnFrameStart will close.
// Stopped is final: no code here leaves it.
enum class State { Off, Waiting, FirstRun, SecondRun, Stopped };

constexpr uint32_t PAGE = 4096;
constexpr uint32_t INPUT_BYTES = 64;
constexpr uint32_t PROGRESS_FRAMES = 300;
// Mismatching frames beyond this number are still counted but get no line of their own.
constexpr uint32_t MISMATCH_LINES = 20;
constexpr uint32_t DETAIL_FRAMES = 8;
constexpr int DETAIL_PAGES = 12;

// Parallel lists: the contents of pages[i] start at byte i * PAGE in both buffers, so page 2
// starts at 8192.
struct Run {
    std::vector<uint32_t> pages;
    std::vector<uint8_t> after;
    std::vector<uint8_t> before;
};

State g_state = State::Off;
bool g_match_set_up = false;
// Moves on only after the comparison, so both runs of a frame carry the same number.
uint32_t g_frame = 0;
uint32_t g_frame_limit = 0;
uint32_t g_compared = 0;
uint32_t g_mismatching = 0;
double g_close_ms = 0;
double g_restore_ms = 0;
Run g_runs[2];
uint32_t g_inputs[2][INPUT_BYTES / 4];

void Report(const char* status, bool final) {
    const rollback::Stats stats = rollback::GetStats();
    // Stays 0 when the test stops before its first comparison; the averages below then print 0
    // instead of dividing by zero.
    const double frames = g_compared ? static_cast<double>(g_compared) : 0;
    logMessage(4,
               "synctest: %s after %u frames: %u mismatches; %llu faults, %llu foreign pages, "
               "%llu KB logged, close %.3f ms, restore %.3f ms per frame on average, %d task "
               "fibers",
               status, g_compared, g_mismatching, static_cast<unsigned long long>(stats.faults),
               static_cast<unsigned long long>(stats.foreign_pages),
               static_cast<unsigned long long>(stats.bytes_logged / 1024),
               frames ? g_close_ms / frames : 0, frames ? g_restore_ms / frames : 0,
               tasks::FiberCount());
    if (!final) {
        return;
    }
    rollback::Disarm();
    GameAdapter::StopDeterministicRandom();
    dsound::SetFrameClock(false);
    gclock::Stop();
    g_state = State::Stopped;
}

void Capture(Run& run) {
    rollback::GetFramePages(run.pages, run.after, &run.before);
}

// Page address -> its last position in the run's lists.
std::map<uint32_t, size_t> Index(const Run& run) {
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < run.pages.size(); ++i) {
        index[run.pages[i]] = i;
    }
    return index;
}

// Opens a run, be it the replay or the next frame. Random numbers and clock are set from g_frame
// alone, so both runs of a frame start from the same values. The replay passes audible as false.
void OpenAgain(X86Context& context, bool audible) {
    GameAdapter::StartDeterministicRandom(SEED, static_cast<int32_t>(g_frame));
    gclock::Resync(g_frame);
    rollback::OpenFrame(g_frame, context);
    dsound::AdvanceFrame(dsound::FRAMES_PER_SIMULATED_FRAME, audible);
}

// Starts the test at frame 0. Random numbers, clock and sound are switched to their frame-driven
// form before the rollback engine is armed; if arming fails, all three are switched back and the
// test stops for good.
void Arm(X86Context& context) {
    g_frame = 0;
    GameAdapter::NoteMatchMode();
    GameAdapter::StartDeterministicRandom(SEED, static_cast<int32_t>(g_frame));
    gclock::Start(g_frame, 0);
    dsound::SetFrameClock(true);
    if (!rollback::Arm(context, g_frame)) {
        logMessage(3, "synctest: cannot arm");
        dsound::SetFrameClock(false);
        gclock::Stop();
        GameAdapter::StopDeterministicRandom();
        g_state = State::Stopped;
        return;
    }
    dsound::AdvanceFrame(dsound::FRAMES_PER_SIMULATED_FRAME, true);
    g_state = State::FirstRun;
}

// Base 0 also takes hexadecimal, so 0x10 gives 16. An unset variable or one that is not a number
// gives 0.
uint32_t EnvNumber(const char* name) {
    const char* value = envValue(name);
    return value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 0)) : 0;
}

} // namespace

void OnMatchSetup(X86Context&) {
    if (g_state == State::Waiting) {
        g_match_set_up = true;
    }
}

void OnFrameStart(uint64_t) {
    if (g_state == State::Off || g_state == State::Stopped) {
        return;
    }
    X86Context* context = hooks::CurrentFrameHook();
    if (context == nullptr) {
        return;
    }
    if (g_state == State::Waiting) {
        // The loader is drained only once a match is set up, and this is tried at each frame start
        // until it succeeds.
        if (g_match_set_up && GameAdapter::DrainLoader(*context, 0)) {
            Arm(*context);
        }
        return;
    }
    rollback::CloseFrame();
    // Both runs of a frame add their close time, but g_compared counts the frame once: closes of
    // 0.2 and 0.3 ms report as 0.5 ms per frame.
    g_close_ms += rollback::GetStats().last_close_ms;
    if (g_state == State::FirstRun) {
        // Taken before the restore rewinds the frame.
        Capture(g_runs[0]);
        if (!rollback::RestoreFrame(g_frame, *context)) {
            Report("stopped (restore failed)", true);
            return;
        }
        g_restore_ms += rollback::GetStats().last_restore_ms;
        OpenAgain(*context, false);
        g_state = State::SecondRun;
        return;
    }
    Capture(g_runs[1]);
    ++g_compared;
    // This pass only counts. The second pass, which logs each page, is made just for the first few
    // mismatching frames.
    const int differing = ComparePages(g_frame, false);
    if (differing != 0) {
        ++g_mismatching;
        if (g_mismatching <= MISMATCH_LINES) {
            logMessage(3,
                       "synctest: frame %u differs on replay: %d pages (the first run wrote %zu, "
                       "the run again %zu)",
                       g_frame, differing, g_runs[0].pages.size(), g_runs[1].pages.size());
        }
        if (g_mismatching <= DETAIL_FRAMES) {
            ComparePages(g_frame, true);
        }
    }
    if (g_compared % PROGRESS_FRAMES == 0) {
        Report("progress", false);
    }
    // A limit of 0 means the test runs until the match is left. With a limit of 2, frames 0 and 1
    // are compared and the test ends.
    if ((g_frame_limit == 0 || g_compared < g_frame_limit) && !GameAdapter::MatchLeft()) {
        ++g_frame;
        OpenAgain(*context, true);
        g_state = State::FirstRun;
        return;
    }
    Report("done", true);
}

void SaveInputs(uint64_t) {
    if (g_state != State::FirstRun && g_state != State::SecondRun) {
        return;
    }
    for (uint32_t player = 0; player < 2; ++player) {
        uint32_t size = 0;
        const uint32_t address = GameAdapter::InputArea(player, size);
        if (size < 4) {
            continue;
        }
        // Whole words only, capped at the buffer: a size of 70 gives 16 words, a size of 10 gives
        // 2.
        const uint32_t words = std::min(size, INPUT_BYTES) / 4;
        for (uint32_t i = 0; i < words; ++i) {
            uint32_t& saved = g_inputs[player][i];
            if (g_state == State::FirstRun) {
                guest::Read32(address + 4 * i, saved);
            } else {
                // Overwrites whatever the game just read, so a button pressed between the two runs
                // cannot cause a difference.
                guest::Write32(address + 4 * i, saved);
            }
        }
    }
}

// A page written in both runs is compared by its final contents. One written in a single run is
// compared with its own contents before that run, so a write that changed nothing does not count.
int ComparePages(uint32_t frame, bool detail) {
    const Run& first = g_runs[0];
    const Run& second = g_runs[1];
    const auto first_index = Index(first);
    const auto second_index = Index(second);
    int differing = 0;
    int detailed = 0;
    uint8_t a[PAGE];
    uint8_t b[PAGE];
    const auto compare = [&](uint32_t page, const uint8_t* from_a, const uint8_t* from_b,
                             const char* kind) {
        // Masking alters the bytes, so it works on copies and the captures stay intact for a
        // second pass.
        std::memcpy(a, from_a, PAGE);
        std::memcpy(b, from_b, PAGE);
        rollback::MaskForeignBytes(page, a);
        rollback::MaskForeignBytes(page, b);
        if (std::memcmp(a, b, PAGE) == 0) {
            return;
        }
        ++differing;
        // The count goes on past the limit on detail lines, so the result is the same with or
        // without detail.
        if (!detail || detailed++ >= DETAIL_PAGES) {
            return;
        }
        int words = 0;
        uint32_t first_at = 0;
        uint32_t value_a = 0;
        uint32_t value_b = 0;
        for (uint32_t at = 0; at < PAGE; at += 4) {
            uint32_t wa = 0;
            uint32_t wb = 0;
            std::memcpy(&wa, a + at, 4);
            std::memcpy(&wb, b + at, 4);
            // Counts every differing word but keeps the offset and values of the first only.
            if (wa != wb && words++ == 0) {
                first_at = at;
                value_a = wa;
                value_b = wb;
            }
        }
        logMessage(3,
                   "synctest:   frame %u: page %08X %s: %d dwords, first at %08X: %08X then %08X",
                   frame, page, kind, words, page + first_at, value_a, value_b);
    };
    for (const auto& [page, i] : first_index) {
        const auto again = second_index.find(page);
        if (again != second_index.end()) {
            compare(page, first.after.data() + i * PAGE, second.after.data() + again->second * PAGE,
                    "differs");
        } else {
            compare(page, first.before.data() + i * PAGE, first.after.data() + i * PAGE,
                    "changed only the first time");
        }
    }
    for (const auto& [page, i] : second_index) {
        if (first_index.count(page) == 0) {
            compare(page, second.before.data() + i * PAGE, second.after.data() + i * PAGE,
                    "changed only on the run again");
        }
    }
    return differing;
}

void Init() {
    const char* on = envValue("SYNCTEST");
    // A value of 0 or one that is not a number leaves the test off, with no hook registered.
    if (on == nullptr || std::strtoul(on, nullptr, 0) == 0) {
        return;
    }
    g_frame_limit = EnvNumber("SYNCTEST_FRAMES");
    g_state = State::Waiting;
    rollback::SetCapture(true);
    // Only the presence of the variable matters: even a value of 0 lifts the address range.
    if (envValue("SYNCTEST_ALL") == nullptr) {
        rollback::SetCaptureRange(0x10000, 0x80000000);
    }
    GameAdapter::AddMatchSetupHook(&OnMatchSetup);
    hooks::AddFrameStart(&OnFrameStart);
    hooks::AddAfterInput(&SaveInputs);
}

} // namespace synctest
