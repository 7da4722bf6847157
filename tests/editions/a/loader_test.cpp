#include <gtest/gtest.h>

#include <thread>

#include "host/clock/clock.h"
#include "runtime/kernel/clock.h"
#include "runtime/kernel/journal.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/training/aio/loader.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
void sub_002911A0(X86Context&, uint8_t*);
void sub_002917B0(X86Context&, uint8_t*);
}

namespace {

using edition_a::LogLines;
using guesttest::Get;
using guesttest::Pops;
using guesttest::Put;

constexpr uint32_t MANAGER_WORD = 0x005F0E90;
constexpr uint32_t PENDING[2] = {0x005F0E70, 0x005F0F64};
constexpr uint32_t NOTED = 0x005F0E18;
constexpr uint32_t LOADER_STEP = 0x0028A750;
constexpr uint32_t WORKER_PASS = 0x002911A0;
constexpr uint32_t SERVICE = 0x002917B0;
constexpr uint64_t MS = 1'000'000;

// The manager and two schedulers in a page of their own.
constexpr uint32_t MANAGER = 0x00700000;
constexpr uint32_t SCHEDULER_WORDS = MANAGER + 0x100;
constexpr uint32_t SCHEDULERS[2] = {MANAGER + 0x200, MANAGER + 0x300};

// The loader step clears the pending work, as the game's does once its queue is empty.
void loaderStep(X86Context& context, uint8_t*) {
    Put<uint32_t>(PENDING[0], 0);
    Put<uint32_t>(PENDING[1], 0);
    guest::Pop(context, 0);
}

class LoaderTest : public edition_a::EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        Commit(MANAGER, 0x1000);
        Put<uint32_t>(MANAGER_WORD, MANAGER);
        setRange(SCHEDULER_WORDS, SCHEDULER_WORDS + 8);
        Put<uint32_t>(SCHEDULER_WORDS, SCHEDULERS[0]);
        Put<uint32_t>(SCHEDULER_WORDS + 4, SCHEDULERS[1]);
        fixture::SetFake(LOADER_STEP, loaderStep);
    }
    void TearDown() override {
        host::clock::RemoveManualClock();
        EditionATest::TearDown();
    }
    static void setRange(uint32_t first, uint32_t end) {
        Put<uint32_t>(MANAGER + 4, first);
        Put<uint32_t>(MANAGER + 8, end);
    }
    static void setBusy(int scheduler, bool busy) {
        Put<uint8_t>(SCHEDULERS[scheduler] + 36, busy ? 1 : 0);
    }
    bool drain(uint32_t limit_ms) { return GameAdapter::DrainLoader(guest.context, limit_ms); }
};

TEST_F(LoaderTest, ALimitOfZeroAnswersOnlyWhetherTheLoaderRestsNow) {
    struct Case {
        const char* name;
        uint32_t pending[2];
        bool busy;
        bool idle;
    };
    const Case cases[] = {
        {"at rest", {0, 0}, false, true},
        {"first pending word", {1, 0}, false, false},
        {"second pending word", {0, 0x40}, false, false},
        {"a busy scheduler", {0, 0}, true, false},
    };
    for (const Case& c : cases) {
        Put<uint32_t>(PENDING[0], c.pending[0]);
        Put<uint32_t>(PENDING[1], c.pending[1]);
        setBusy(1, c.busy);
        EXPECT_EQ(drain(0), c.idle) << c.name;
        EXPECT_EQ(fixture::Calls(LOADER_STEP), 0u) << c.name;
    }
}

TEST_F(LoaderTest, ADrainEndsAsSoonAsTheLoaderRestsOrWhenTheLimitPasses) {
    host::clock::InstallManualClock();
    // Pending work and no busy scheduler: the loader step runs here, once, without a sleep.
    Put<uint32_t>(PENDING[1], 1);
    uint64_t start = host::clock::SteadyNs();
    EXPECT_TRUE(drain(10000));
    EXPECT_EQ(fixture::Calls(LOADER_STEP), 1u);
    EXPECT_EQ(host::clock::SteadyNs(), start);

    // Without a manager the loader step moves the loader on.
    Put<uint32_t>(MANAGER_WORD, 0);
    Put<uint32_t>(PENDING[0], 1);
    EXPECT_TRUE(drain(10000));
    EXPECT_EQ(fixture::Calls(LOADER_STEP), 2u);
    Put<uint32_t>(MANAGER_WORD, MANAGER);

    // A scheduler that stays busy: 2 ms sleeps until 10 s passed, no loader step meanwhile.
    setBusy(0, true);
    start = host::clock::SteadyNs();
    EXPECT_FALSE(drain(10000));
    EXPECT_GE(host::clock::SteadyNs() - start, 10000 * MS);
    EXPECT_LE(host::clock::SteadyNs() - start, 10002 * MS);
    EXPECT_EQ(fixture::Calls(LOADER_STEP), 2u);
}

TEST_F(LoaderTest, OnlyATrustedSchedulerRangeIsRead) {
    setBusy(0, true);
    struct Case {
        const char* name;
        uint32_t first, end;
        bool counts;
    };
    const Case cases[] = {
        {"two words", SCHEDULER_WORDS, SCHEDULER_WORDS + 8, true},
        {"256 bytes", SCHEDULER_WORDS, SCHEDULER_WORDS + 256, true},
        {"260 bytes", SCHEDULER_WORDS, SCHEDULER_WORDS + 260, false},
        {"first at end", SCHEDULER_WORDS, SCHEDULER_WORDS, false},
        {"first above end", SCHEDULER_WORDS + 8, SCHEDULER_WORDS, false},
        {"first 0", 0, 8, false},
        {"words not committed", 0x00900000, 0x00900008, false},
    };
    for (const Case& c : cases) {
        setRange(c.first, c.end);
        // A busy scheduler in the range keeps the loader from rest; outside it, nothing does.
        EXPECT_EQ(drain(0), !c.counts) << c.name;
    }
    setRange(SCHEDULER_WORDS, SCHEDULER_WORDS + 8);
    Put<uint32_t>(SCHEDULER_WORDS, 0x00900000); // a scheduler that cannot be read is idle
    EXPECT_TRUE(drain(0));
    Put<uint32_t>(MANAGER_WORD, 0x00900000); // so is a manager that cannot be read
    EXPECT_TRUE(drain(0));
}

TEST_F(LoaderTest, TheWorkerPassIsSkippedOffTheJournalThread) {
    host::clock::InstallManualClock();
    struct Case {
        const char* name;
        bool journal;
        bool other_thread;
        bool runs;
    };
    const Case cases[] = {
        {"journal off, main thread", false, false, true},
        {"journal off, worker thread", false, true, true},
        {"journal on, journal thread", true, false, true},
        {"journal on, worker thread", true, true, false},
    };
    for (const Case& c : cases) {
        if (c.journal) {
            journal::Begin(1);
        }
        const uint32_t runs = fixture::Calls(WORKER_PASS);
        const uint64_t skipped = aio::SkippedWorkerPasses();
        auto pass = [] {
            GuestCall worker;
            worker.callHook(sub_002911A0, {}, Pops::AtOnce());
        };
        if (c.other_thread) {
            std::thread(pass).join();
        } else {
            pass();
        }
        journal::End();
        EXPECT_EQ(fixture::Calls(WORKER_PASS) - runs, c.runs ? 1u : 0u) << c.name;
        EXPECT_EQ(aio::SkippedWorkerPasses() - skipped, c.runs ? 0u : 1u) << c.name;
    }
}

TEST_F(LoaderTest, EveryFiveHundredthSkipIsTraced) {
    host::clock::InstallManualClock();
    journal::Begin(1);
    LogLines log;
    std::thread([] {
        GuestCall worker;
        for (int i = 0; i < 1000; ++i) {
            worker.callHook(sub_002911A0, {}, Pops::AtOnce());
        }
    }).join();
    journal::End();
    const auto lines = log.starting("aio: the worker's pass skipped");
    ASSERT_EQ(lines.size(), 2u);
    // Counted over the process: two of any thousand skips in a row are traced.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(0, 2), "1 ");
        EXPECT_NE(line.find("00 times)"), std::string::npos) << line;
    }
}

TEST_F(LoaderTest, WithTheJournalOffTheServiceOnlyForwards) {
    setBusy(0, true);
    guest.callHook(sub_002917B0, {}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(SERVICE), 1u);
    EXPECT_EQ(fixture::Calls(WORKER_PASS), 0u);
}

// The worker pass the service runs: it sees the manager in ecx, rewrites the loader's words and
// the manager's, and its scheduler rests after two passes.
uint32_t g_worker_ecx = 0;
int g_worker_runs = 0;
void rewritingWorker(X86Context& context, uint8_t*) {
    g_worker_ecx = context.ecx;
    ++g_worker_runs;
    for (uint32_t at = 0; at < 28; at += 4) {
        Put<uint32_t>(NOTED + at, 0xAA000000 + at);
    }
    Put<uint64_t>(MANAGER + 16, 0xBBBBBBBBBBBBBBBBull);
    Put<uint32_t>(MANAGER + 56, 0xCCCCCCCC);
    if (g_worker_runs == 2) {
        Put<uint8_t>(SCHEDULERS[0] + 36, 0);
    }
    guest::Pop(context, 0);
}

TEST_F(LoaderTest, TheServiceRunsTheWorkerHereAndARollbackBringsItsWordsBack) {
    for (uint32_t at = 0; at < 28; at += 4) {
        Put<uint32_t>(NOTED + at, 0x11000000 + at);
    }
    Put<uint64_t>(MANAGER + 16, 0x2222222222222222ull);
    Put<uint32_t>(MANAGER + 56, 0x33333333);
    fixture::SetFake(WORKER_PASS, rewritingWorker);
    setBusy(0, true);
    ASSERT_TRUE(rollback::Arm(guest.context, 1));
    guest.context.ecx = 0x0EC0FFEE;
    guest.callHook(sub_002917B0, {}, Pops::Forwarded(0));
    EXPECT_EQ(g_worker_runs, 2);
    EXPECT_EQ(g_worker_ecx, MANAGER);
    EXPECT_EQ(guest.context.ecx, 0x0EC0FFEEu) << "ecx is the manager for the pass only";
    EXPECT_EQ(fixture::Calls(SERVICE), 1u) << "the game's service runs after the passes";
    EXPECT_EQ(Get<uint32_t>(NOTED + 24), 0xAA000018u);

    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, guest.context));
    for (uint32_t at = 0; at < 28; at += 4) {
        EXPECT_EQ(Get<uint32_t>(NOTED + at), 0x11000000 + at) << at;
    }
    EXPECT_EQ(Get<uint64_t>(MANAGER + 16), 0x2222222222222222ull);
    EXPECT_EQ(Get<uint32_t>(MANAGER + 56), 0x33333333u);
    rollback::Disarm();
}

// The service notes the words once per journal session: the noted pages are taken into the
// frame's log before any pass has run, and only the first service of a session does so.
TEST_F(LoaderTest, TheWordsAreNotedAgainInEveryJournalSession) {
    // The 1 ms clock thread writes the time exports: stopped, so only the service's writes count.
    kernel::StopClock();
    ASSERT_TRUE(rollback::Arm(guest.context, 1));
    struct Step {
        const char* name;
        bool new_session;
        uint64_t pages_noted;
    };
    const Step steps[] = {
        {"first service of the session", false, 2},
        {"the next frame", false, 0},
        {"a new session", true, 2},
    };
    uint32_t frame = 1;
    for (const Step& step : steps) {
        if (step.new_session) {
            rollback::Disarm();
            frame = 1;
            ASSERT_TRUE(rollback::Arm(guest.context, frame));
        } else {
            rollback::CloseFrame();
            rollback::OpenFrame(++frame, guest.context);
        }
        // The call's own stack writes come first, so that only the service's notes are counted.
        const uint32_t before = guest.push({});
        const uint64_t faults = rollback::GetStats().faults;
        sub_002917B0(guest.context, guest.base());
        EXPECT_EQ(rollback::GetStats().faults - faults, step.pages_noted) << step.name;
        EXPECT_EQ(guest.context.esp, before);
        guest.context.esp = before;
    }
    rollback::Disarm();
    kernel::StartClock();
}

TEST_F(LoaderTest, AStillBusyLoaderIsWarnedAboutAndTheGameServiceStillRuns) {
    setBusy(0, true);
    LogLines log;
    journal::Begin(1);
    guest.callHook(sub_002917B0, {}, Pops::Forwarded(0));
    journal::End();
    EXPECT_EQ(fixture::Calls(WORKER_PASS), 16u);
    EXPECT_EQ(fixture::Calls(SERVICE), 1u);
    const auto lines = log.starting("aio: frame");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "2 ");
    EXPECT_NE(lines[0].find(": the loader is still busy after 16 passes"), std::string::npos);
}

} // namespace
