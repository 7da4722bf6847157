/*
 * Runs the hooks of the registered parts as the journal begins, moves between frames and ends. The
 * on flag, owner thread, frame and session count are atomics, so queries need no lock, while
 * registering and running hooks share one mutex. That mutex is not recursive, so a hook that calls
 * back into Register or a frame change would deadlock.
 */
#include "runtime/kernel/journal.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace journal {
namespace {

struct Registry {
    std::mutex lock; // held while registering and while hooks run
    std::vector<Part> parts;
};

Registry& registry() {
    // A function-local static is built on first use, whatever the order of static initialisers.
    static Registry instance;
    return instance;
}

std::atomic<bool> enabled{false};
std::atomic<std::thread::id> owner{};
std::atomic<uint32_t> current_frame{0};
std::atomic<uint32_t> sessions{0};

void runOnFrame(const std::vector<Part>& parts) {
    for (const Part& part : parts) {
        if (part.onFrame) {
            part.onFrame();
        }
    }
}

} // namespace

void Register(Part part) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.parts.push_back(std::move(part));
}

void Begin(uint32_t frame) {
    // End takes the registry lock itself, so it must run before this function locks.
    if (enabled.load()) {
        End();
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    sessions.fetch_add(1);
    current_frame.store(frame);
    owner.store(std::this_thread::get_id());
    // Switched on after the owner and frame are set, and before the hooks run, so they already see
    // the journal as on.
    enabled.store(true);
    runOnFrame(r.parts);
}

void Advance(uint32_t frame) {
    if (!enabled.load()) {
        return;
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    current_frame.store(frame);
    runOnFrame(r.parts);
}

void Rollback(uint32_t frame) {
    if (!enabled.load()) {
        return;
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Later parts may build on earlier ones, so they are undone first. The current frame still has
    // its old value while the undo hooks run.
    for (auto part = r.parts.rbegin(); part != r.parts.rend(); ++part) {
        if (part->undo) {
            part->undo(frame);
        }
    }
    current_frame.store(frame);
    runOnFrame(r.parts);
}

void Commit(uint32_t frame) {
    if (!enabled.load()) {
        return;
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const Part& part : r.parts) {
        if (part.commit) {
            part.commit(frame);
        }
    }
}

void End() {
    if (!enabled.load()) {
        return;
    }
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Switched off first, so nothing the reset hooks do counts as journaled work.
    enabled.store(false);
    owner.store(std::thread::id{});
    for (const Part& part : r.parts) {
        if (part.reset) {
            part.reset();
        }
    }
}

bool IsEnabled() {
    return enabled.load(std::memory_order_relaxed);
}

namespace {
// A count rather than a flag, so nested guards work: the thread is journaled again only when the
// outermost one ends.
thread_local int t_unjournaled = 0;
}

Unjournaled::Unjournaled() {
    ++t_unjournaled;
}

Unjournaled::~Unjournaled() {
    --t_unjournaled;
}

bool IsJournalThread() {
    return t_unjournaled == 0 && enabled.load(std::memory_order_relaxed) &&
           owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

uint32_t CurrentFrame() {
    return current_frame.load(std::memory_order_relaxed);
}

uint32_t SessionCount() {
    return sessions.load(std::memory_order_relaxed);
}

} // namespace journal
