#pragma once

// Guest threads and host threads that call guest code. Each runs on a host thread of its own with
// a 64 MB reserved host stack (translated code runs on it), and has a guest stack, a guest thread
// block and a processor block whose guest address is the context's fs base:
//   processor block: +0x00 exception list, +0x04 stack base, +0x08 stack limit, +0x18 self,
//                    +0x1C self, +0x20 address of +0x28, +0x28 current thread block;
//   thread block:    +0x00 dispatcher header (type 6), +0x1C stack limit, +0x20 stack base,
//                    +0x28 TLS data, +0x120 exit status, +0x134 thread id.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/kernel/object.h"
#include "runtime/shell/x86_context.h"

namespace kernel {

struct WaitBlock;

inline constexpr size_t HOST_STACK_BYTES = 64u << 20;
inline constexpr uint32_t DEFAULT_GUEST_STACK_BYTES = 64u << 10;
inline constexpr uint32_t STILL_ACTIVE = 0x103;

inline constexpr uint32_t PCR_EXCEPTION_LIST = 0x00;
inline constexpr uint32_t PCR_STACK_BASE = 0x04;
inline constexpr uint32_t PCR_STACK_LIMIT = 0x08;
inline constexpr uint32_t PCR_SELF = 0x18;
inline constexpr uint32_t PCR_SELF_PCR = 0x1C;
inline constexpr uint32_t PCR_PRCB = 0x20;
inline constexpr uint32_t PCR_CURRENT_THREAD = 0x28;
inline constexpr uint32_t PCR_BYTES = 0x300;
inline constexpr uint32_t THREAD_STACK_LIMIT = 0x1C;
inline constexpr uint32_t THREAD_STACK_BASE = 0x20;
inline constexpr uint32_t THREAD_TLS_DATA = 0x28;
inline constexpr uint32_t THREAD_EXIT_STATUS = 0x120;
inline constexpr uint32_t THREAD_ID = 0x134;
inline constexpr uint32_t THREAD_BLOCK_BYTES = 0x140;
inline constexpr uint32_t EXCEPTION_LIST_END = 0xFFFFFFFF;

// An asynchronous procedure call: a guest routine called with up to three arguments, or a host
// function, run on the thread it was queued to.
struct Apc {
    uint32_t routine = 0;
    uint32_t arguments[3] = {};
    uint32_t argument_count = 0;
    std::function<void()> host;
};

class Thread : public Object {
public:
    Thread();
    ~Thread() override;

    // Runs the thread's queued APCs; only the thread itself can, on its own guest context.
    // True when at least one ran.
    static bool RunApcs(Thread* thread);

    uint32_t id = 0;
    X86Context* context = nullptr; // on the thread's host stack while it runs
    uint32_t block = 0;            // guest thread block, bound to this object
    uint32_t processor_block = 0;
    uint32_t stack_block = 0; // guest allocation holding the stack and the TLS data
    uint32_t stack_base = 0;  // top of the guest stack
    uint32_t stack_limit = 0;
    uint32_t tls_data = 0;
    bool guest = false; // made by the game; only such a thread may end itself

    // Under the dispatcher lock.
    std::deque<Apc> apcs;
    std::vector<std::shared_ptr<Object>> owned_mutants;
    WaitBlock* waiting = nullptr;
    bool wait_alertable = false;
    bool terminated = false;
    uint32_t exit_status = STILL_ACTIVE;
    int32_t suspend_count = 0;

    // The thread's own wake-up: bumped under the dispatcher lock by whoever wakes it, slept on by
    // the thread alone (`sleeping` is 1 while it may be asleep on the word).
    std::atomic<uint32_t> wake_word{0};
    std::atomic<uint32_t> sleeping{0};
};

// The kernel thread record of the calling thread; null for a host thread that has none.
Thread* CurrentThread();

// Whether APCs wait in the thread's queue (read under the dispatcher lock).
bool HasQueuedApcs(const Thread& thread);

// The record that owns mutants and queues APCs for the calling thread: its kernel thread, or for
// a plain host thread a record of its own made on first use.
Thread* WaitingThread();

struct GuestThreadStart {
    uint32_t routine = 0; // called with `context`
    uint32_t context = 0;
    uint32_t system_routine = 0; // when not 0, called with (routine, context) instead
    uint32_t stack_bytes = 0;    // guest stack; 0 takes the default
    uint32_t tls_bytes = 0;      // zeroed TLS data at the top of the stack
    bool suspended = false;
    const char* name = "game";
};

// Creates a guest thread; null when guest memory or the host refused.
std::shared_ptr<Thread> CreateGuestThread(const GuestThreadStart& start);

// The number of the game's own threads (CreateGuestThread) that run, told to one hook each time
// it changes: before a new thread runs guest code and after one has ended, in the order of the
// changes. Page tracking uses it to learn when writers other than the main thread run.
using GuestThreadHook = void (*)(uint32_t running);
GuestThreadHook SetGuestThreadHook(GuestThreadHook hook);
// Lock-free, so the hook's owner may read it under a lock its hook takes.
uint32_t RunningGuestThreads();

// Starts a named host thread with a guest context (guest stack, processor block and thread
// record of its own) and runs `body` on it; returns at once. Null when it could not start.
std::shared_ptr<Thread> StartHostThread(const char* name, std::function<void(X86Context&)> body);

// Ends the calling guest thread with `status`: its waiters wake, its mutants are abandoned. A
// kernel or host thread (the "dpc" thread, one from StartHostThread, a plain host thread) serves
// the whole runtime and cannot be ended by guest code: the call logs and traps.
[[noreturn]] void TerminateCurrentThread(uint32_t status);

// Suspend counts; each returns the count before. Host threads cannot be stopped from outside:
// a suspended thread stops at once when it suspended itself, else at the end of its next kernel
// wait, and a thread created suspended starts when the count reaches 0.
int32_t SuspendThread(Thread& thread);
int32_t ResumeThread(Thread& thread);

// Queues an APC to `thread` and wakes it when it waits alertably; an ended thread drops it.
void QueueApc(Thread& thread, Apc apc);
// The same under the dispatcher lock.
void QueueApcLocked(Thread& thread, Apc apc);

// STILL_ACTIVE while the thread runs, then its exit status.
uint32_t ThreadExitStatus(const Thread& thread);

} // namespace kernel
