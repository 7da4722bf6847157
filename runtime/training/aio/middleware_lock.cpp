/*
 * Puts a host recursive mutex around the game's middleware functions and tracks who holds it. Each
 * thread counts its own nesting, which lets HeldHere answer and Unlock refuse without touching the
 * mutex, while the atomic holder id is there for other threads to read. The entry hooks combine
 * Lock and Unlock with the game's own function, and WaitForStart polls guest memory without taking
 * the lock itself.
 */
#include "runtime/training/aio/middleware_lock.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "host/clock/clock.h"
#include "host/threads/threads.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"

namespace cri {

namespace {

std::recursive_mutex g_mutex;
thread_local uint32_t t_depth = 0;
thread_local const unsigned long t_id = host::threads::CurrentId(); // asked once per thread
std::atomic<unsigned long> g_holder{0};

constexpr uint64_t POLL_NS = 2'000'000;

// Releases the lock when the locked entry is left, also by an exception.
struct UnlockOnExit {
    ~UnlockOnExit() { Unlock(); }
};

} // namespace

void Lock() {
    try {
        g_mutex.lock();
    } catch (const std::system_error& error) {
        fatalError("The game's middleware lock failed.", error.what());
    }
    ++t_depth;
    g_holder.store(t_id);
}

void Unlock() {
    // Unlocking a recursive_mutex that the thread does not own is undefined behaviour, so an
    // unbalanced call has to stop here.
    if (t_depth == 0) {
        LOG_FIRST_FEW(4, 1, "cri: SVM unlock on a thread that does not hold the lock");
        return;
    }
    // The holder is cleared while the mutex is still held; done after the release, it could wipe
    // the id of the next owner.
    if (--t_depth == 0) {
        g_holder.store(0);
    }
    g_mutex.unlock();
}

bool HeldHere() {
    return t_depth > 0;
}

unsigned long Holder() {
    return g_holder.load();
}

void LockEntry(X86Context& context, uint8_t* guest_base, X86Func own) {
    Lock();
    own(context, guest_base);
}

void UnlockEntry(X86Context& context, uint8_t* guest_base, X86Func own) {
    own(context, guest_base);
    Unlock();
}

void LockedEntry(X86Context& context, uint8_t* guest_base, X86Func own) {
    Lock();
    // Declared after Lock has succeeded, so its destructor gives back exactly the level taken
    // here.
    UnlockOnExit unlock;
    own(context, guest_base);
}

void HeldEntry(X86Context& context, uint8_t*) {
    guest::Return(context, HeldHere() ? 1 : 0, 0);
}

void WaitForStart(const StartFlag& words, X86Context& context) {
    while (guest::ReadOr<uint32_t>(words.flag) == 0) {
        host::clock::SleepNs(POLL_NS);
    }
    // `started` is set before the guest function runs, so that function already sees it as 1.
    guest::Write<uint32_t>(words.started, 1);
    const uint32_t argument = words.start_argument;
    const uint32_t result = X86Context::callGuest(context, words.start, &argument, 1);
    guest::Return(context, result, 0);
}

} // namespace cri
