/*
 * Moves a game's asynchronous loading onto the journal's thread while the journal is on, and lets
 * a caller wait for loading to rest. WorkerPass turns the other threads away, and Service makes up
 * for it by running the guest's worker pass and the thread's completions before the game's own
 * service. DrainLoader steps the loader until LoaderIdle agrees, and both of them, like Service,
 * judge the schedulers through SchedulersBusy. The counters and the log switch are atomics because
 * the hooks run on several threads.
 */
#include "runtime/training/aio/loader.h"

#include <atomic>
#include <cstring>

#include "host/clock/clock.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/thread.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace aio {

namespace {

constexpr uint64_t NS_PER_MS = 1'000'000;
constexpr int SERVICE_PASSES = 16;
constexpr uint32_t SKIPS_PER_TRACE = 500;
constexpr uint32_t STILL_BUSY_WARNINGS = 8;

std::atomic<bool> g_log{false};
std::atomic<uint32_t> g_last_session{0};
std::atomic<uint64_t> g_main_passes{0};
std::atomic<uint64_t> g_skipped{0};
std::atomic<uint32_t> g_still_busy_warnings{0};

uint32_t manager(const LoaderData& data) {
    return guest::ReadOr<uint32_t>(data.manager_word);
}

// Restores the context's ecx when the guest call is left, also by an exception.
struct EcxFor {
    X86Context& context;
    uint32_t saved;
    EcxFor(X86Context& c, uint32_t ecx) : context(c), saved(c.ecx) { c.ecx = ecx; }
    ~EcxFor() { context.ecx = saved; }
};

void step(const LoaderData& data, X86Context& context) {
    X86Context::callGuest(context, data.loader_step, nullptr, 0);
}

} // namespace

// A false result means idle only when `usable` is true; otherwise the list could not be examined.
// The scan stops at the first busy scheduler and skips empty slots.
bool SchedulersBusy(const LoaderData& data, bool& usable) {
    usable = false;
    const uint32_t m = manager(data);
    uint32_t first = 0, end = 0;
    if (m == 0 || !guest::Read(m + SCHEDULERS_FIRST, first) ||
        !guest::Read(m + SCHEDULERS_END, end)) {
        return false;
    }
    // Testing the order first keeps end - first from wrapping to a huge size. The limit of 256
    // bytes allows 64 scheduler words.
    if (first == 0 || first >= end || end - first > SCHEDULERS_MAX_BYTES) {
        return false;
    }
    const uint8_t* words = guest::ReadableBytes(first, end - first);
    if (!words) {
        return false;
    }
    usable = true;
    // A trailing partial word is left out: a 10-byte range is read at 0 and 4 only.
    for (uint32_t at = 0; at + 4 <= end - first; at += 4) {
        uint32_t scheduler;
        std::memcpy(&scheduler, words + at, 4);
        if (scheduler == 0) {
            continue;
        }
        const bool busy = data.scheduler_busy
                              ? data.scheduler_busy(scheduler)
                              : guest::ReadOr<uint8_t>(scheduler + SCHEDULER_BUSY) != 0;
        if (busy) {
            return true;
        }
    }
    return false;
}

// An unusable scheduler list does not count as busy here, so the pending words alone then decide.
bool LoaderIdle(const LoaderData& data) {
    bool usable = false;
    if (SchedulersBusy(data, usable)) {
        return false;
    }
    for (uint32_t pending : data.pending_words) {
        if (pending != 0 && guest::ReadOr<uint32_t>(pending) != 0) {
            return false;
        }
    }
    const uint32_t m = manager(data);
    return data.manager_pending == 0 || m == 0 ||
           guest::ReadOr<uint32_t>(m + data.manager_pending) == 0;
}

// The idle test comes before the time test, so a limit of 0 gives one answer without stepping.
// Time is checked only between steps, so a long guest step can overrun the limit.
bool DrainLoader(const LoaderData& data, X86Context& context, uint32_t limit_ms) {
    const uint64_t start = host::clock::SteadyNs();
    const uint64_t limit_ns = uint64_t(limit_ms) * NS_PER_MS;
    for (;;) {
        if (LoaderIdle(data)) {
            return true;
        }
        if (host::clock::SteadyNs() - start >= limit_ns) {
            return false;
        }
        bool usable = false;
        const bool busy = SchedulersBusy(data, usable);
        if (usable && busy) {
            host::clock::SleepNs(2 * NS_PER_MS); // the schedulers run on other threads
        } else {
            // Also taken when the scheduler list is unusable, since queued work may still need the
            // loader's own step to move on.
            step(data, context);
        }
    }
}

void WorkerPass(X86Context& context, uint8_t* guest_base, X86Func own) {
    if (journal::IsEnabled() && !journal::IsJournalThread()) {
        // fetch_add returns the count before this skip, so adding 1 includes it and the trace
        // comes at 500, 1000 and so on.
        const uint64_t skipped = g_skipped.fetch_add(1) + 1;
        if (skipped % SKIPS_PER_TRACE == 0) {
            logMessage(1, "aio: the worker's pass skipped (%llu times)",
                       static_cast<unsigned long long>(skipped));
        }
        host::clock::SleepNs(NS_PER_MS);
        // `own` does not run, so the guest return it would have made is done here.
        guest::Pop(context, 0);
        return;
    }
    own(context, guest_base);
}

void Service(const LoaderData& data, X86Context& context, uint8_t* guest_base, X86Func own) {
    if (!journal::IsJournalThread()) {
        own(context, guest_base);
        return;
    }
    const uint32_t m = manager(data);
    const uint32_t session = journal::SessionCount();
    // exchange stores the new session number while comparing the old one, so later frames of the
    // same session do not note the words again.
    if (g_last_session.exchange(session) != session) {
        // The passes below change these words on the main thread: their contents before the
        // passes are kept for a rollback.
        rollback::OnHostWrite(data.noted_block, data.noted_block_bytes);
        if (m != 0) {
            for (const auto& [offset, bytes] : data.manager_noted) {
                if (bytes != 0) {
                    rollback::OnHostWrite(m + offset, bytes);
                }
            }
        }
    }
    bool usable = false;
    int pass = 1;
    for (; pass <= SERVICE_PASSES; ++pass) {
        // Both are evaluated on every pass, so completions run even when no scheduler is busy. The
        // loop ends early only when neither had work, because a completion may give the schedulers
        // more to do.
        const bool busy = SchedulersBusy(data, usable);
        const bool ran = kernel::Thread::RunApcs(kernel::CurrentThread());
        if (!busy && !ran) {
            break;
        }
        if (g_log.load(std::memory_order_relaxed)) {
            logMessage(1, "aio: frame %llu pass %d: %s%s",
                       static_cast<unsigned long long>(game::FrameCounter()), pass,
                       busy ? "schedulers busy " : "", ran ? "completions ran" : "");
        }
        if (busy) {
            // The worker pass expects the manager in ecx; the guard's scope puts the old value
            // back before the next pass and before `own`.
            EcxFor manager_in_ecx(context, m);
            X86Context::callGuest(context, data.worker_pass, nullptr, 0);
            g_main_passes.fetch_add(1);
        }
    }
    // `pass` reaches 17 only when no pass found the loader at rest. The schedulers are asked again
    // because the last pass may have finished the work, and firstFew comes last so that only real
    // cases use up a warning.
    if (pass > SERVICE_PASSES && SchedulersBusy(data, usable) &&
        firstFew(g_still_busy_warnings, STILL_BUSY_WARNINGS)) {
        logMessage(2, "aio: frame %llu: the loader is still busy after %d passes",
                   static_cast<unsigned long long>(game::FrameCounter()), SERVICE_PASSES);
    }
    own(context, guest_base);
}

// The content is not looked at, so an empty value or "0" also turns the log on.
bool ParseLogSwitch(const char* value) {
    return value != nullptr;
}

void Init() {
    g_log.store(ParseLogSwitch(envValue("AIO_LOG")));
}

bool LogOn() {
    return g_log.load(std::memory_order_relaxed);
}

uint64_t SkippedWorkerPasses() {
    return g_skipped.load();
}

uint64_t MainThreadPasses() {
    return g_main_passes.load();
}

} // namespace aio
