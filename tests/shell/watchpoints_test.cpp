// Write watchpoints on the real guest space, with the variables the program's CMake rule sets
// (TQT_WATCH, TQT_WATCH_MAX and, in the all-threads program, TQT_WATCH_ALL) read by the test
// edition's diagnostics start-up. The all-threads program runs with perf events refused, so it
// watches by page protection; the other takes what the machine gives.

#include "runtime/shell/watchpoints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/shell/diag.h"
#include "runtime/training/frame_hooks.h"
#include "tests/shell/log_capture.h"

#ifdef REFUSE_PERF_EVENTS
#include "tests/fixtures/no_debug_registers/refuse_perf_events.h"

namespace {
// Priority 102 runs this before main and before constructors without a priority, so perf events
// are already refused when the watch code first asks for them. If the refusal fails, the program
// traps rather than testing the wrong way of watching.
__attribute__((constructor(102))) void refusePerfEvents() {
    if (!RefusePerfEvents()) {
        __builtin_trap();
    }
}
} // namespace
#endif

namespace {

#ifdef REFUSE_PERF_EVENTS
constexpr bool ALL_THREADS = true;
#else
constexpr bool ALL_THREADS = false;
#endif

constexpr uint32_t WINDOW_WORD = 0x80100000; // console memory: always committed
constexpr uint32_t USER_PAGE = 0x00400000;   // committed by the test after the arming
// 0x00400010, which the log writes as 00400010.
constexpr uint32_t USER_WORD = USER_PAGE + 0x10;
constexpr uint32_t STACK = 0x80200000;
constexpr uint32_t MARKED_RETURN = 0x00012345;

void put(uint32_t address, uint32_t value) {
    // Writes straight to host memory and not through translated game code, which is why the hits
    // below are logged as "by the runtime".
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

void popReturn(X86Context& context, uint8_t*) {
    // Takes off the return address that frame() stored, as a guest function's return would.
    context.esp += 4;
}

// One frame of the game's main loop on this thread.
void frame(X86Context& context) {
    // The stack pointer is set anew on each call, so frames do not depend on what the one before
    // left.
    context.esp = STACK - 4;
    put(context.esp, MARKED_RETURN);
    hooks::FrameStartHook(context, memory::GuestBase(), MARKED_RETURN, &popReturn);
}

std::vector<std::string> watchLines(const LogCapture& log) {
    // Hits reach the log when the watchpoints are serviced, so this comes before the lines are
    // collected. The result holds the matching lines since the capture began, not just the new
    // ones.
    diag::ServiceWatchpoints();
    return log.containing("watch: ");
}

bool hasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(Watchpoints, EachBadValueIsRefusedByNameAndTheRestApply) {
    LogCapture log;
    // A range without a length is 4 bytes, so 0x1000 covers 0x1000 to 0x1003 and both 0x1002:2 and
    // 4096:2, the same address in decimal, overlap it. 0xFFFFFFFC:8 would end beyond 32 bits; it
    // is not a multiple of 8 either, but the bounds are checked first. The blank item is skipped
    // without a message. Four ranges are then taken, which leaves no room for 0x7000.
    const diag::WatchSettings settings = diag::ParseWatchSettings(
        " 0x1000 , zz, 0x2000:3, 0x2001:2, 0x100000000, 0xFFFFFFFC:8, 0x1002:2, 4096:2, 0x3000:8,"
        "0x4000:1, 0x5000:x, 0x6000, ,0x7000",
        "lots", "1");
    ASSERT_EQ(settings.ranges.size(), 4u);
    const uint32_t expected[][2] = {{0x1000, 4}, {0x3000, 8}, {0x4000, 1}, {0x6000, 4}};
    for (size_t i = 0; i < settings.ranges.size(); ++i) {
        EXPECT_EQ(settings.ranges[i].address, expected[i][0]) << i;
        EXPECT_EQ(settings.ranges[i].length, expected[i][1]) << i;
    }
    // The refused "lots" leaves the default of 100 hits.
    EXPECT_EQ(settings.max_hits, 100u);
    EXPECT_TRUE(settings.all_threads);
    // In the order of the list, with the hit limit last; a refused range does not use up one of
    // the four places.
    const std::vector<std::string> refused = {
        "TQT_WATCH \"zz\" is refused: not an address",
        "TQT_WATCH \"0x2000:3\" is refused: the length must be 1, 2, 4 or 8",
        "TQT_WATCH \"0x2001:2\" is refused: the address is not a multiple of the length",
        "TQT_WATCH \"0x100000000\" is refused: it lies outside guest memory",
        "TQT_WATCH \"0xFFFFFFFC:8\" is refused: it lies outside guest memory",
        "TQT_WATCH \"0x1002:2\" is refused: it overlaps a watchpoint given before it",
        "TQT_WATCH \"4096:2\" is refused: it overlaps a watchpoint given before it",
        "TQT_WATCH \"0x5000:x\" is refused: the length is not a number",
        "TQT_WATCH \"0x7000\" is refused: the machine has 4 watchpoints, and they are taken",
        "TQT_WATCH_MAX \"lots\" is refused: not a number of at least 1",
    };
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), refused.size());
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(lines[i].first, 3);
        EXPECT_EQ(lines[i].second.rfind("watch: " + refused[i], 0), 0u) << lines[i].second;
    }
    // Zero and negative counts are refused, and so is a number with text after it. The null
    // arguments stand for unset variables and add no line, so one line is left for each bad value.
    for (const char* max : {"0", "-1", "1x"}) {
        LogCapture again;
        EXPECT_EQ(diag::ParseWatchSettings(nullptr, max, nullptr).max_hits, 100u) << max;
        EXPECT_EQ(again.lines().size(), 1u) << max;
    }
    EXPECT_EQ(diag::ParseWatchSettings(nullptr, "7", nullptr).max_hits, 7u);
    EXPECT_FALSE(diag::ParseWatchSettings(nullptr, nullptr, "0").all_threads);
    EXPECT_FALSE(diag::ParseWatchSettings(nullptr, nullptr, nullptr).all_threads);
}

TEST(Watchpoints, WritesAreLoggedWithFrameThreadAndValuesUntilTheCap) {
    // The guest space must be reserved before GuestBase() is used for arming or for put().
    ASSERT_TRUE(memory::Reserve());
    diag::RegisterThread("test main", nullptr);
    diag::SetThreadKind(diag::ThreadKind::Game);
    // Starts before the arming, so that the lines announcing each watchpoint are caught too.
    LogCapture log;
    // IsCommitted lets the watch tell which pages exist; the page of the second watchpoint does
    // not yet.
    diag::ArmWatchpoints(memory::GuestBase(), &memory::IsCommitted);
    std::vector<std::string> lines = watchLines(log);
    const bool by_pages = hasLine(lines, "by page protection");
    EXPECT_EQ(by_pages, ALL_THREADS) << "perf events refused, the watch falls back to pages";
    const char* writers = ALL_THREADS ? "every thread" : "the game's main thread";
    EXPECT_TRUE(hasLine(lines, std::string("watch: 80100000 (4 bytes): writes by ") + writers));
    EXPECT_TRUE(hasLine(lines, std::string("watch: 00400010 (4 bytes): writes by ") + writers));

    // Before the first frame any game thread counts as the main thread; a host thread's write
    // only with every thread watched.
    put(WINDOW_WORD, 1);
    // This thread sets no kind, so it counts as a host thread. Each helper is joined before the
    // next write, which fixes the order of the hits and their old values.
    std::thread([] {
        diag::RegisterThread("helper", nullptr);
        put(WINDOW_WORD, 2);
        diag::UnregisterThread();
    }).join();
    X86Context context;
    // The first frame makes this thread the game's main thread and moves the frame number in the
    // log from 0 to 1. The game thread started next is therefore no longer taken for the main one.
    frame(context);
    std::thread([] {
        diag::SetThreadKind(diag::ThreadKind::Game);
        diag::RegisterThread("other game thread", nullptr);
        put(WINDOW_WORD, 3);
        diag::UnregisterThread();
    }).join();
    put(WINDOW_WORD, 4);
    lines = watchLines(log);
    std::vector<std::string> hits;
    for (const std::string& line : lines) {
        if (line.find("watch: frame ") == 0) {
            hits.push_back(line);
        }
    }
    struct Expected {
        const char* start;
        const char* values;
    };
    // With only the main thread watched, the writes of 2 and 3 are not logged but still happen.
    // That is why the second hit goes from 3 to 4 and not from 1 to 4.
    const std::vector<Expected> expected =
        ALL_THREADS
            ? std::vector<Expected>{{"watch: frame 0, thread \"test main\" t",
                                     "00000000 -> 00000001"},
                                    {"watch: frame 0, thread \"helper\" t", "00000001 -> 00000002"},
                                    {"watch: frame 1, thread \"other game thread\" t",
                                     "00000002 -> 00000003"},
                                    {"watch: frame 1, thread \"test main\" t",
                                     "00000003 -> 00000004"}}
            : std::vector<Expected>{
                  {"watch: frame 0, thread \"test main\" t", "00000000 -> 00000001"},
                  {"watch: frame 1, thread \"test main\" t", "00000003 -> 00000004"}};
    ASSERT_EQ(hits.size(), expected.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].rfind(expected[i].start, 0), 0u) << hits[i];
        EXPECT_NE(hits[i].find(std::string(": 80100000 (4 bytes) ") + expected[i].values +
                               " by the runtime ("),
                  std::string::npos)
            << hits[i];
    }
    // The cap of 4 (TQT_WATCH_MAX): the fourth hit says the watchpoint ends, and later writes
    // are not logged.
    for (uint32_t value = 5; value < 9; ++value) {
        put(WINDOW_WORD, value);
    }
    lines = watchLines(log);
    hits.clear();
    for (const std::string& line : lines) {
        if (line.find(": 80100000 (4 bytes) ") != std::string::npos) {
            hits.push_back(line);
        }
    }
    ASSERT_EQ(hits.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(
        hasLine(lines, "watch: 80100000: TQT_WATCH_MAX (4) hits logged, the watchpoint ends"));
    // With every thread watched, the four hits were used up by the values 1 to 4. Otherwise 1 and
    // 4 took two of them, and 5 and 6 take the rest.
    EXPECT_NE(hits.back().find(ALL_THREADS ? "-> 00000004" : "-> 00000006"), std::string::npos);

    // A page committed after the arming is watched from then on (by pages: from the side thread's
    // next round).
    ASSERT_TRUE(memory::Commit(USER_PAGE, memory::PAGE_BYTES, memory::PAGE_READWRITE));
    // The frame and the servicing come before the write, so that the watch has taken up the new
    // page by then.
    frame(context);
    diag::ServiceWatchpoints();
    put(USER_WORD, 0xAB);
    lines = watchLines(log);
    // The cap counts for each watchpoint by itself: this one still logs although the other has
    // ended.
    EXPECT_NE(lines.back().find("00400010 (4 bytes) 00000000 -> 000000AB by the runtime ("),
              std::string::npos)
        << lines.back();
    memory::Decommit(USER_PAGE, memory::PAGE_BYTES);
}

} // namespace
