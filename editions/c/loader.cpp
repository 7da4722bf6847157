// Edition C's asynchronous loader: the two kinds of scheduler, the drain the netplay session asks
// for, the hooks on the loader's step and its worker pass, and the manager's log.

#include "editions/c/loader.h"

#include <algorithm>
#include <atomic>

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/aio/loader.h"
#include "runtime/training/game_adapter.h"

namespace aio {

namespace {

// Kind 1: a list of jobs with their counts, and a word of its own.
constexpr uint32_t JOBS_START = 104;
constexpr uint32_t JOBS_END = 108;
constexpr uint32_t JOBS_MAX = 256;
constexpr uint32_t JOBS_HIGHEST_START = 0xFFFFFBFF;
constexpr uint32_t JOB_COUNT = 16;
constexpr uint32_t KIND_1_WORK = 96;
// Kind 2: a queue of 12-byte entries, and three objects of which the first named counts.
constexpr uint32_t QUEUE = 48;
constexpr uint32_t QUEUE_START = 8;
constexpr uint32_t QUEUE_END = 12;
constexpr uint32_t QUEUE_ENTRY_BYTES = 12;
constexpr uint32_t KIND_2_OBJECTS[3] = {36, 40, 44};
constexpr uint32_t OBJECT_COUNT = 16;
constexpr uint32_t KIND_WORD = 20; // in the method table
constexpr uint64_t LOG_EVERY = 300;
constexpr uint32_t LOGGED_SCHEDULERS = 16;

std::atomic<bool> g_unknown_logged{false};

bool countAboveZero(uint32_t object) {
    return static_cast<int32_t>(guest::Word(object + OBJECT_COUNT)) > 0;
}

bool jobsBusy(uint32_t scheduler) {
    const uint32_t start = guest::Word(scheduler + JOBS_START);
    const uint32_t end = guest::Word(scheduler + JOBS_END);
    if (start == 0 || start > JOBS_HIGHEST_START || end <= start) {
        return false;
    }
    const uint32_t jobs = std::min((end - start) / 4, JOBS_MAX);
    for (uint32_t i = 0; i < jobs; ++i) {
        const uint32_t job = guest::Word(start + 4 * i);
        if (job != 0 && static_cast<int32_t>(guest::Word(job + JOB_COUNT)) > 0) {
            return true;
        }
    }
    return false;
}

bool queueBusy(uint32_t scheduler) {
    const uint32_t queue = guest::Word(scheduler + QUEUE);
    if (queue == 0) {
        return false;
    }
    const uint32_t start = guest::Word(queue + QUEUE_START);
    const uint32_t end = guest::Word(queue + QUEUE_END);
    return start != 0 && start < end && end - start >= QUEUE_ENTRY_BYTES;
}

bool firstObjectBusy(uint32_t scheduler) {
    for (uint32_t offset : KIND_2_OBJECTS) {
        if (const uint32_t object = guest::Word(scheduler + offset)) {
            return countAboveZero(object);
        }
    }
    return false;
}

const LoaderData LOADER = {
    .manager_word = MANAGER_WORD,
    .pending_words = {DEFERRED_WORK, 0},
    .manager_pending = UNDELIVERED,
    .loader_step = COMPLETION_PUMP,
    .worker_pass = WORKER_PASS,
    .manager_noted = {{16, 28}, {44, 8}, {56, 4}},
    .scheduler_busy = SchedulerBusy,
};

} // namespace

bool SchedulerBusy(uint32_t scheduler) {
    const uint32_t table = guest::Word(scheduler);
    const uint32_t kind = guest::Word(table + KIND_WORD);
    if (kind == KIND_1) {
        return jobsBusy(scheduler) || guest::Word(scheduler + KIND_1_WORK) != 0;
    }
    if (kind == KIND_2) {
        return queueBusy(scheduler) || firstObjectBusy(scheduler);
    }
    if (!g_unknown_logged.exchange(true)) {
        logMessage(2, "aio: scheduler %08X of an unknown kind (vtable %08X), taken as idle",
                   scheduler, table);
    }
    return false;
}

bool SchedulersIdle() {
    return LoaderIdle(LOADER);
}

void LogManager(uint64_t frame) {
    const uint32_t manager = guest::Word(MANAGER_WORD);
    if (!LogOn() || frame % LOG_EVERY != 0 || manager == 0) {
        return;
    }
    const uint32_t first = guest::Word(manager + SCHEDULERS_FIRST);
    const uint32_t end = guest::Word(manager + SCHEDULERS_END);
    const bool usable = first != 0 && first < end && end - first <= SCHEDULERS_MAX_BYTES;
    const uint32_t count = usable ? (end - first) / 4 : 0;
    logMessage(1, "aio: frame %llu manager %08X schedulers %u, completions %u, deferred %u",
               static_cast<unsigned long long>(frame), manager, count,
               guest::Word(manager + UNDELIVERED), guest::Word(DEFERRED_WORK));
    for (uint32_t i = 0; i < std::min(count, LOGGED_SCHEDULERS); ++i) {
        const uint32_t scheduler = guest::Word(first + 4 * i);
        if (scheduler == 0) {
            logMessage(1,
                       "aio:   scheduler %08X vtable %08X (+8 %08X +0x10 %08X +0x14 %08X) busy %d",
                       0u, 0u, 0u, 0u, 0u, -1);
            continue;
        }
        const uint32_t table = guest::Word(scheduler);
        logMessage(1, "aio:   scheduler %08X vtable %08X (+8 %08X +0x10 %08X +0x14 %08X) busy %d",
                   scheduler, table, guest::Word(table + 8), guest::Word(table + 0x10),
                   guest::Word(table + 0x14), SchedulerBusy(scheduler) ? 1 : 0);
    }
}

} // namespace aio

bool GameAdapter::DrainLoader(X86Context& context, uint32_t limit_ms) {
    return aio::DrainLoader(aio::LOADER, context, limit_ms);
}

extern "C" {

// The loader's step, run by the main thread: while the journal is on, the schedulers' work and
// the completions are run here.
void sub_0038D7C0(X86Context& context, uint8_t* guest_base) {
    aio::Service(aio::LOADER, context, guest_base, OWN_FUNCTION(0038D7C0));
}

// The loader's worker pass (ecx: the manager).
void sub_0038CB20(X86Context& context, uint8_t* guest_base) {
    aio::WorkerPass(context, guest_base, OWN_FUNCTION(0038CB20));
}

} // extern "C"
