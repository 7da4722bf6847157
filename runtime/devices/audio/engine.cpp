/*
 * Starts the audio output once and delivers completion callbacks to the game. Completions are
 * queued under the DirectSound lock, taken out as a batch under it, and run after it is released.
 * The "dsound" thread is the fallback runner, stepping in when the do-work stamp has grown old.
 * Completions of a single voice can instead be moved to a list private to the calling thread.
 */
#include "runtime/devices/audio/engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>

#include "runtime/devices/audio/audio_output.h"
#include "runtime/devices/audio/frame_clock.h"
#include "runtime/devices/audio/kernel_services.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/shell/env.h"
#include "runtime/shell/x86_context.h"

namespace dsound {

namespace {

constexpr auto THREAD_WAIT = std::chrono::milliseconds(50);
constexpr uint64_t DO_WORK_AGE_MS = 250;

bool output_started = false; // under the DirectSound lock
std::atomic<uint64_t> do_work_stamp{0};

std::deque<Completion>& Queue() {
    static auto* queue = new std::deque<Completion>;
    return *queue;
}

// The _any variant can wait on whatever mutex type Lock() returns, not just std::mutex.
std::condition_variable_any& WakeUp() {
    static auto* condition = new std::condition_variable_any;
    return *condition;
}

// Per thread, so MoveToPending and the matching TakePending must run on the same thread.
thread_local std::vector<Completion> pending;

// Runs completions when the game has not called do-work for a while.
void ThreadBody(X86Context& context) {
    for (;;) {
        std::vector<Completion> taken;
        {
            std::unique_lock lock(Lock());
            WakeUp().wait_for(lock, THREAD_WAIT);
            // A wake-up alone runs nothing. With the last stamp at 1000 ms, a check at 1200 leaves
            // the queue alone and one at 1250 empties it.
            if (SteadyMilliseconds() - DoWorkStamp() < DO_WORK_AGE_MS) {
                continue;
            }
            taken = TakeCompletions();
        }
        // The lock is already released here, so a callback can wait on other threads that need it.
        RunCompletions(context, taken);
    }
}

} // namespace

void Start() {
    Guard lock(Lock());
    if (output_started) {
        return;
    }
    output_started = true;
    audio::StartOutput(RenderOutput);
    StartGuestThread("dsound", ThreadBody);
}

bool OutputStarted() {
    Guard lock(Lock());
    return output_started;
}

void QueueCompletion(const Completion& completion) {
    Queue().push_back(completion);
    WakeUp().notify_all();
}

std::vector<Completion> TakeCompletions() {
    std::deque<Completion> taken;
    taken.swap(Queue());
    return {taken.begin(), taken.end()};
}

// Moving voice A out of A1, B1, A2 appends A1, A2 to pending and leaves B1 queued.
void MoveToPending(uint32_t voice_address) {
    auto& queue = Queue();
    std::deque<Completion> kept;
    for (const Completion& entry : queue) {
        if (entry.voice == voice_address) {
            pending.push_back(entry);
        } else {
            kept.push_back(entry);
        }
    }
    queue.swap(kept);
}

std::vector<Completion> TakePending() {
    std::vector<Completion> taken;
    taken.swap(pending);
    return taken;
}

void RunCompletions(X86Context& context, const std::vector<Completion>& completions) {
    for (const Completion& entry : completions) {
        X86Context::callGuest(context, entry.function, entry.args, 3);
    }
}

uint64_t SteadyMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void StampDoWork() {
    do_work_stamp.store(SteadyMilliseconds());
}

uint64_t DoWorkStamp() {
    return do_work_stamp.load();
}

// Read once, at the first use rather than among the static initialisers, so that nothing depends
// on their order.
bool TraceOn() {
    static const bool on = switchValue("DSOUND_TRACE") != nullptr;
    return on;
}

// Touching each accessor builds its static before other threads start. InspectRing is called just
// to create the ring.
void InitStatics() {
    Lock();
    Voices();
    Queue();
    WakeUp();
    InspectRing();
    RegisterJournal();
}

namespace {
// The comma expression runs InitStatics during this file's static initialisation.
const bool INITIALISED = (InitStatics(), true);
}

} // namespace dsound
