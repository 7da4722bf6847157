/*
 * Builds a loader manager with its schedulers, jobs and queue in guest memory, and checks when
 * they count as busy. A scheduler's kind comes from the word at 20 in its method table, and each
 * kind keeps its work in different words. The first tests set those words and ask for the answer.
 * The later ones run the drain and the loader step, with fakes for the completion pump or worker
 * pass that change the same words. The rollback tests arm the journal before the step and disarm
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "editions/c/loader.h"
#include "host/clock/clock.h"
#include "runtime/kernel/clock.h"
#include "runtime/kernel/journal.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/c/edition_c_fixture.h"

extern "C" void sub_0038D7C0(X86Context&, uint8_t*);

namespace {

using edition_c::LogLines;
using guesttest::Get;
using guesttest::Pops;
using guesttest::Put;

// The manager, its scheduler list, three schedulers and their method tables in pages of their
// own; the jobs, the queue and the counted objects after them.
constexpr uint32_t MANAGER = 0x00600000;
constexpr uint32_t LIST = MANAGER + 0x100;
constexpr uint32_t JOBS_SCHEDULER = MANAGER + 0x200;  // kind 1
constexpr uint32_t QUEUE_SCHEDULER = MANAGER + 0x400; // kind 2
constexpr uint32_t OTHER_SCHEDULER = MANAGER + 0x600; // of no known kind
constexpr uint32_t TABLES[3] = {MANAGER + 0x800, MANAGER + 0x900, MANAGER + 0xA00};
// 300 words take 0x4B0 bytes, so the list ends well before JOBS.
constexpr uint32_t JOB_LIST = MANAGER + 0x1000; // up to 300 words
// Room for 32 jobs: 32 times 32 bytes is 0x400, which ends exactly at QUEUE.
constexpr uint32_t JOBS = MANAGER + 0x1800;     // 32 bytes each
constexpr uint32_t QUEUE = MANAGER + 0x1C00;
constexpr uint32_t OBJECTS = MANAGER + 0x1D00; // 32 bytes each

void put(uint32_t address, uint32_t value) {
    Put(address, value);
}

// Gives each test a manager whose list holds one idle scheduler of each known kind. The third
// scheduler is set up but stays out of the list.
class EditionCLoader : public edition_c::EditionCTest {
protected:
    void SetUp() override {
        EditionCTest::SetUp();
        Commit(MANAGER, 0x2000);
        put(aio::MANAGER_WORD, MANAGER);
        put(JOBS_SCHEDULER, TABLES[0]);
        put(QUEUE_SCHEDULER, TABLES[1]);
        put(OTHER_SCHEDULER, TABLES[2]);
        put(TABLES[0] + 20, aio::KIND_1);
        put(TABLES[1] + 20, aio::KIND_2);
        // Matches neither KIND_1 nor KIND_2.
        put(TABLES[2] + 20, 0x0038D000);
        list({JOBS_SCHEDULER, QUEUE_SCHEDULER});
    }
    void TearDown() override {
        // Only one test installs the manual clock, but removing it here also covers a test that
        // stops early.
        host::clock::RemoveManualClock();
        EditionCTest::TearDown();
    }
    // Writes the schedulers one after another and sets the manager's range. The end is the address
    // after the last entry: LIST + 8 for two schedulers.
    static void list(std::initializer_list<uint32_t> schedulers) {
        uint32_t end = LIST;
        for (uint32_t scheduler : schedulers) {
            put(end, scheduler);
            end += 4;
        }
        put(MANAGER + 4, LIST);
        put(MANAGER + 8, end);
    }
    // Job i of the jobs list, with its count.
    static void job(uint32_t i, int32_t count) {
        // List entries 32 apart share a job: entry 256 uses job 0 and entry 255 uses job 31. A
        // test that sets two such entries would overwrite the first one's count.
        put(JOB_LIST + 4 * i, JOBS + 32 * (i % 32));
        put(JOBS + 32 * (i % 32) + 16, static_cast<uint32_t>(count));
    }
    static void jobRange(uint32_t start, uint32_t end) {
        put(JOBS_SCHEDULER + 104, start);
        put(JOBS_SCHEDULER + 108, end);
    }
    // The guest context is handed over because a drain may run the game's completion pump on it.
    bool drain(uint32_t limit_ms) { return GameAdapter::DrainLoader(guest.context, limit_ms); }
};

// The scheduler is busy if its word at 96 is set or if a job among the first 256 has a count above
// 0. The list's start and end are its words at 104 and 108.
TEST_F(EditionCLoader, ASchedulerOfTheFirstKindWorksWhileAJobCountsOrItsWordIsSet) {
    struct Case {
        const char* name;
        void (*set)();
        bool busy;
    };
    const Case cases[] = {
        {"idle", [] {}, false},
        {"its own word", [] { put(JOBS_SCHEDULER + 96, 1); }, true},
        {"a job counts",
         [] {
             // Entry 0 stays null and is passed over; entry 1 has the count that makes the
             // scheduler busy.
             job(1, 2);
             jobRange(JOB_LIST, JOB_LIST + 8);
         },
         true},
        {"jobs at 0",
         [] {
             job(1, 2);
             jobRange(JOB_LIST, JOB_LIST + 8);
             // Lowers the same job's count from 2 to 0, so the list still holds a job but no work.
             job(1, 0);
         },
         false},
        {"a negative count",
         [] {
             // Counts are signed: -1 is not work, though its bits would make a large unsigned
             // number.
             job(0, -1);
             jobRange(JOB_LIST, JOB_LIST + 4);
         },
         false},
        {"no start",
         [] {
             job(0, 1);
             jobRange(0, 8);
         },
         false},
        {"a start too high",
         [] {
             // 256 words are 0x400 bytes, and from 0xFFFFFC00 they would reach 2^32, beyond the
             // last 32-bit address. The list is not looked at.
             job(0, 1);
             jobRange(0xFFFFFC00, 0xFFFFFC04);
         },
         false},
        {"an empty list",
         [] {
             job(0, 1);
             jobRange(JOB_LIST, JOB_LIST);
         },
         false},
        // Only the first 256 jobs are looked at.
        {"the 257th job",
         [] {
             // Index 256 is one past the last entry looked at; the case after this one uses index
             // 255, which still counts.
             job(256, 1);
             jobRange(JOB_LIST, JOB_LIST + 4 * 257);
         },
         false},
        {"the 256th job",
         [] {
             job(255, 1);
             jobRange(JOB_LIST, JOB_LIST + 4 * 257);
         },
         true},
    };
    for (const Case& c : cases) {
        // Starts at + 4 to keep the method table's address at + 0, without which the scheduler
        // would have no kind.
        std::memset(guesttest::At(JOBS_SCHEDULER + 4), 0, 0x1FC);
        // 0xC00 bytes from JOB_LIST reach up to QUEUE, so this clears the list and the jobs
        // together.
        std::memset(guesttest::At(JOB_LIST), 0, 0xC00);
        c.set();
        EXPECT_EQ(aio::SchedulerBusy(JOBS_SCHEDULER), c.busy) << c.name;
    }
}

// The queue is found through the word at 48, with its start and end at + 8 and + 12. The objects
// are named by the words at 36, 40 and 44, and the first word that is not null decides.
TEST_F(EditionCLoader, ASchedulerOfTheSecondKindWorksWhileItsQueueOrFirstObjectHoldsWork) {
    struct Case {
        const char* name;
        void (*set)();
        bool busy;
    };
    const Case cases[] = {
        {"idle", [] {}, false},
        {"one entry",
         [] {
             // An entry is 12 bytes, so this range holds exactly one. The next case is a byte
             // shorter and holds none. Only the distance counts: nothing is committed at these
             // addresses.
             put(QUEUE + 8, 0x00700000);
             put(QUEUE + 12, 0x0070000C);
         },
         true},
        {"less than an entry",
         [] {
             put(QUEUE + 8, 0x00700000);
             put(QUEUE + 12, 0x0070000B);
         },
         false},
        {"entries from 0",
         [] {
             put(QUEUE + 8, 0);
             put(QUEUE + 12, 0x20);
         },
         false},
        {"no queue",
         [] {
             put(QUEUE + 8, 0x00700000);
             put(QUEUE + 12, 0x00700020);
             // The range would hold two entries, but without the queue's address it is never
             // reached.
             put(QUEUE_SCHEDULER + 48, 0);
         },
         false},
        {"the second object",
         [] {
             put(QUEUE_SCHEDULER + 40, OBJECTS);
             put(OBJECTS + 16, 1);
         },
         true},
        // Only the first object named counts.
        {"the first of two",
         [] {
             // The word at 36 names an object with a count of 0, which settles the answer. The
             // object at 44 has work but is not asked.
             put(QUEUE_SCHEDULER + 36, OBJECTS + 32);
             put(QUEUE_SCHEDULER + 44, OBJECTS);
             put(OBJECTS + 16, 1);
         },
         false},
    };
    for (const Case& c : cases) {
        std::memset(guesttest::At(QUEUE_SCHEDULER + 4), 0, 0x1FC);
        // 0x200 bytes from QUEUE take in OBJECTS too, so no count is left over from an earlier
        // case.
        std::memset(guesttest::At(QUEUE), 0, 0x200);
        // The clearing above also removed the queue's address. It is put back before the case
        // runs, because "no queue" takes it away again.
        put(QUEUE_SCHEDULER + 48, QUEUE);
        c.set();
        EXPECT_EQ(aio::SchedulerBusy(QUEUE_SCHEDULER), c.busy) << c.name;
    }
}

TEST_F(EditionCLoader, ASchedulerOfAnUnknownKindIsIdleAndLoggedOnce) {
    // Would mean busy for the first kind; for an unknown kind it is not looked at.
    put(OTHER_SCHEDULER + 96, 1);
    LogLines log;
    EXPECT_FALSE(aio::SchedulerBusy(OTHER_SCHEDULER));
    // Makes a second scheduler unknown, with a table of its own. The log still holds one line, so
    // the warning comes once for all schedulers and not once for each.
    put(TABLES[1] + 20, 0x0038D004);
    EXPECT_FALSE(aio::SchedulerBusy(QUEUE_SCHEDULER));
    const auto lines = log.starting("aio: scheduler");
    ASSERT_EQ(lines.size(), 1u);
    char line[96];
    std::snprintf(line, sizeof line,
                  "2 aio: scheduler %08X of an unknown kind (vtable %08X), taken as idle",
                  OTHER_SCHEDULER, TABLES[2]);
    EXPECT_EQ(lines[0], line);
}

// With a limit of 0 the drain only looks: it gives the same answer as SchedulersIdle and never
// calls the completion pump, even with a completion waiting.
TEST_F(EditionCLoader, ADrainOfZeroAnswersWhetherTheLoaderRestsNow) {
    struct Case {
        const char* name;
        void (*set)();
        bool rests;
    };
    const Case cases[] = {
        {"at rest", [] {}, true},
        {"deferred work", [] { put(aio::DEFERRED_WORK, 1); }, false},
        {"an undelivered completion", [] { put(MANAGER + aio::UNDELIVERED, 1); }, false},
        {"a busy scheduler",
         [] {
             put(QUEUE_SCHEDULER + 40, OBJECTS);
             put(OBJECTS + 16, 1);
         },
         false},
        // A list of more than 256 bytes is not looked at: its busy scheduler does not count.
        {"a busy scheduler in a list too long",
         [] {
             put(JOBS_SCHEDULER + 96, 1);
             // 260 bytes are 65 entries, one more than the 64 that fit in 256 bytes.
             put(MANAGER + 8, LIST + 260);
         },
         true},
        {"a list ending at its start",
         [] {
             put(JOBS_SCHEDULER + 96, 1);
             put(MANAGER + 8, LIST);
         },
         true},
        {"no manager",
         [] {
             put(JOBS_SCHEDULER + 96, 1);
             put(aio::MANAGER_WORD, 0);
         },
         true},
        {"no manager, deferred work",
         [] {
             put(aio::MANAGER_WORD, 0);
             // Deferred work has a word outside the manager, so it keeps the loader busy even when
             // there is no manager.
             put(aio::DEFERRED_WORK, 1);
         },
         false},
    };
    for (const Case& c : cases) {
        // Puts back the words the cases change. The object's count may stay at 1, since no
        // scheduler names it once the word at 40 is 0.
        put(aio::MANAGER_WORD, MANAGER);
        list({JOBS_SCHEDULER, QUEUE_SCHEDULER});
        put(aio::DEFERRED_WORK, 0);
        put(MANAGER + aio::UNDELIVERED, 0);
        put(JOBS_SCHEDULER + 96, 0);
        put(QUEUE_SCHEDULER + 40, 0);
        c.set();
        EXPECT_EQ(aio::SchedulersIdle(), c.rests) << c.name;
        EXPECT_EQ(drain(0), c.rests) << c.name;
        EXPECT_EQ(fixture::Calls(aio::COMPLETION_PUMP), 0u) << c.name;
    }
}

TEST_F(EditionCLoader, ADrainPumpsCompletionsUntilTheLoaderRests) {
    // The drain's sleeps move this clock, so the test can measure the wait without spending it.
    host::clock::InstallManualClock();
    put(MANAGER + aio::UNDELIVERED, 3);
    fixture::SetFake(aio::COMPLETION_PUMP, [](X86Context& context, uint8_t*) {
        // Each call delivers one completion. The count goes from 3 to 0 in three calls, and the
        // drain returns before any time has passed.
        put(MANAGER + aio::UNDELIVERED, Get<uint32_t>(MANAGER + aio::UNDELIVERED) - 1);
        guest::Pop(context, 0);
    });
    const uint64_t start = host::clock::SteadyNs();
    EXPECT_TRUE(drain(10000));
    EXPECT_EQ(fixture::Calls(aio::COMPLETION_PUMP), 3u);
    EXPECT_EQ(host::clock::SteadyNs(), start);
    // A scheduler that keeps working: 2 ms sleeps until the limit.
    put(JOBS_SCHEDULER + 96, 1);
    EXPECT_FALSE(drain(100));
    // The limit of 100 ms is 100,000,000 ns. With no completion waiting, the pump is not called
    // again during the wait.
    EXPECT_GE(host::clock::SteadyNs() - start, 100'000'000u);
    EXPECT_EQ(fixture::Calls(aio::COMPLETION_PUMP), 3u);
}

// The worker pass the loader step runs: it rewrites the manager's three noted ranges, and its
// scheduler rests after two passes.
int g_worker_runs = 0;
// Overwrites the bytes 16 to 43, 44 to 51 and 56 to 59 of the manager. The second pass also clears
// the scheduler's busy word, which ends the loader step's loop.
void rewritingWorker(X86Context& context, uint8_t*) {
    ++g_worker_runs;
    for (uint32_t at = 16; at < 44; at += 4) {
        put(MANAGER + at, 0xAA000000 + at);
    }
    Put<uint64_t>(MANAGER + 44, 0xBBBBBBBBBBBBBBBBull);
    put(MANAGER + 56, 0xCCCCCCCC);
    if (g_worker_runs == 2) {
        put(JOBS_SCHEDULER + 96, 0);
    }
    guest::Pop(context, 0);
}

// Fills the three ranges with known values, lets the step's passes overwrite them, and expects the
// old values after the rollback. The restored ranges are the ones rewritingWorker writes.
TEST_F(EditionCLoader, TheLoaderStepsPassesAreUndoneByARollback) {
    for (uint32_t at = 16; at < 44; at += 4) {
        put(MANAGER + at, 0x11000000 + at);
    }
    Put<uint64_t>(MANAGER + 44, 0x2222222222222222ull);
    put(MANAGER + 56, 0x33333333);
    // The step runs worker passes only while a scheduler is busy, so this starts them.
    put(JOBS_SCHEDULER + 96, 1);
    fixture::SetFake(aio::WORKER_PASS, rewritingWorker);
    // The journal must be on before the step runs, or there would be no old values to restore.
    ASSERT_TRUE(rollback::Arm(guest.context, 1));
    guest.callHook(sub_0038D7C0, {}, Pops::Forwarded(0));
    EXPECT_EQ(g_worker_runs, 2);
    EXPECT_EQ(fixture::Calls(aio::LOADER_STEP), 1u) << "the game's step runs after the passes";
    // Shows that the passes did change the manager; otherwise the checks after the restore would
    // prove nothing.
    EXPECT_EQ(Get<uint32_t>(MANAGER + 56), 0xCCCCCCCCu);

    rollback::CloseFrame();
    ASSERT_TRUE(rollback::RestoreFrame(1, guest.context));
    for (uint32_t at = 16; at < 44; at += 4) {
        EXPECT_EQ(Get<uint32_t>(MANAGER + at), 0x11000000 + at) << at;
    }
    EXPECT_EQ(Get<uint64_t>(MANAGER + 44), 0x2222222222222222ull);
    EXPECT_EQ(Get<uint32_t>(MANAGER + 56), 0x33333333u);
    // Leaves the journal off for the tests that follow, one of which depends on that.
    rollback::Disarm();
}

// The first step of a journal session takes the manager's page into the frame's log before any
// pass has run.
TEST_F(EditionCLoader, TheManagersWordsAreNotedAtTheFirstStepOfASession) {
    kernel::StopClock();
    ASSERT_TRUE(rollback::Arm(guest.context, 1));
    for (uint32_t frame : {1u, 2u}) {
        // Arm has already opened frame 1, so only frame 2 needs the earlier frame closed and its
        // own opened.
        if (frame > 1) {
            rollback::CloseFrame();
            rollback::OpenFrame(frame, guest.context);
        }
        // The call's own stack write comes first, so that only the step's notes are counted.
        const uint32_t before = guest.push({});
        const uint64_t faults = rollback::GetStats().faults;
        // Called directly instead of through callHook, so that the stack write can be made before
        // the fault count is read.
        sub_0038D7C0(guest.context, guest.base());
        // The noted words all lie in the manager's first page, so the first step costs one fault.
        // The step in frame 2 adds none.
        EXPECT_EQ(rollback::GetStats().faults - faults, frame == 1 ? 1u : 0u) << frame;
        guest.context.esp = before;
    }
    rollback::Disarm();
    kernel::StartClock();
}

// A busy scheduler alone does not start the passes: with no journal armed, the hook calls the
// game's step once and nothing else.
TEST_F(EditionCLoader, WithTheJournalOffTheLoaderStepOnlyForwards) {
    put(JOBS_SCHEDULER + 96, 1);
    guest.callHook(sub_0038D7C0, {}, Pops::Forwarded(0));
    EXPECT_EQ(fixture::Calls(aio::LOADER_STEP), 1u);
    EXPECT_EQ(fixture::Calls(aio::WORKER_PASS), 0u);
}

} // namespace
