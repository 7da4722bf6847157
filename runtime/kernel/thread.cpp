/*
 * Runs guest code on host threads and keeps the kernel record that other threads wait on, suspend
 * or send APCs to. Launch allocates the guest stack and blocks, binds the record to its guest
 * thread block and starts RunThread, which builds the CPU context, sleeps while the thread is
 * suspended, runs the body and then finishes the record. A guest thread that ends itself throws
 * ThreadExit, which RunThread catches. The dispatcher lock guards APC queues, suspend counts and
 * exit state, while a separate lock orders changes to the running count and the hook's calls.
 */
#include "runtime/kernel/thread.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "host/threads/threads.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/trap.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

// Unwinds a guest thread's host stack back to its body when the guest ends the thread.
struct ThreadExit {
    uint32_t status;
};

// Set by RunThread just for the time its body runs, so it is null on plain host threads and again
// during teardown.
thread_local Thread* t_current = nullptr;

void FinishThread(Thread& thread, uint32_t status);

// The record of a plain host thread, ended with the thread so that its mutants are abandoned.
struct AnonymousRecord {
    std::shared_ptr<Thread> thread;
    ~AnonymousRecord() {
        if (thread) {
            FinishThread(*thread, 0);
        }
    }
};

thread_local AnonymousRecord t_anonymous;

// Guest threads are numbered in the order the game creates them, so that both players' runtimes
// give a thread the same id; host threads count apart.
std::atomic<uint32_t> g_next_guest_id{1};
// Starting at 0x10000 keeps host ids clear of guest ids for the first 65,535 guest threads.
std::atomic<uint32_t> g_next_host_id{0x10000};

// The game's running threads and the hook told of them; the lock keeps the hook's calls in the
// order of the changes, the count is read without it.
std::mutex g_running_lock;
std::atomic<uint32_t> g_running_guest{0};
GuestThreadHook g_guest_thread_hook = nullptr;

void CountGuestThread(bool started) {
    // The hook runs with this lock held, so it must not start a game thread or call
    // SetGuestThreadHook, which would lock the same mutex again. It may call RunningGuestThreads.
    std::lock_guard hold(g_running_lock);
    const uint32_t running = started ? g_running_guest.load() + 1 : g_running_guest.load() - 1;
    g_running_guest.store(running);
    if (g_guest_thread_hook != nullptr) {
        g_guest_thread_hook(running);
    }
}

void FreeGuestBlocks(Thread& thread) {
    // Clearing the field lets both RunThread and the destructor call this. Only the stack goes
    // here: the thread block has to outlive it, since FinishThread still writes the exit status
    // there.
    if (thread.stack_block != 0) {
        memory::FreeSystem(thread.stack_block);
        thread.stack_block = 0;
    }
}

bool SetUpGuestBlocks(Thread& thread, uint32_t stack_bytes, uint32_t tls_bytes) {
    if (memory::GuestBase() == nullptr) {
        return false;
    }
    // Rounds up to whole pages in 64 bits, so that a guest size close to 4 GB cannot wrap to a
    // small number before the 256 MB limit below is checked.
    const uint64_t stack = (uint64_t{stack_bytes == 0 ? DEFAULT_GUEST_STACK_BYTES : stack_bytes} +
                            memory::PAGE_BYTES - 1) &
                           ~uint64_t{memory::PAGE_BYTES - 1};
    const uint64_t tls = (uint64_t{tls_bytes} + 15) & ~uint64_t{15};
    if (stack + tls > (256u << 20)) {
        return false;
    }
    thread.stack_block =
        memory::AllocateSystem(static_cast<uint32_t>(stack + tls), memory::PAGE_BYTES);
    thread.block = memory::AllocateSystem(THREAD_BLOCK_BYTES, 16);
    thread.processor_block = memory::AllocateSystem(PCR_BYTES, 16);
    // Any one failure gives back all three. The fields are cleared because the destructor frees
    // them too, once Launch drops the record.
    if (thread.stack_block == 0 || thread.block == 0 || thread.processor_block == 0) {
        logMessage(3, "kernel: no guest memory for a thread's stack of %llu bytes",
                   static_cast<unsigned long long>(stack + tls));
        FreeGuestBlocks(thread);
        memory::FreeSystem(thread.block);
        memory::FreeSystem(thread.processor_block);
        thread.block = 0;
        thread.processor_block = 0;
        return false;
    }
    // TLS data lies above the stack in the same allocation, and the stack grows down from
    // stack_base. With stack_block 0x100000, a 64 KB stack and 20 TLS bytes rounded to 32, top is
    // 0x110020 and both stack_base and tls_data are 0x110000.
    const uint32_t top = thread.stack_block + static_cast<uint32_t>(stack + tls);
    thread.stack_base = top - static_cast<uint32_t>(tls);
    thread.stack_limit = thread.stack_block;
    thread.tls_data = tls != 0 ? thread.stack_base : 0;

    const uint32_t block = thread.block;
    guest::Write<uint8_t>(block, HEADER_THREAD);
    // The header holds its size in 32-bit words: 0x140 bytes are 80.
    guest::Write<uint8_t>(block + 2, THREAD_BLOCK_BYTES / 4);
    guest::Write32(block + THREAD_STACK_LIMIT, thread.stack_limit);
    guest::Write32(block + THREAD_STACK_BASE, thread.stack_base);
    guest::Write32(block + THREAD_TLS_DATA, thread.tls_data);
    guest::Write32(block + THREAD_EXIT_STATUS, STILL_ACTIVE);
    guest::Write32(block + THREAD_ID, thread.id);

    const uint32_t pcr = thread.processor_block;
    guest::Write32(pcr + PCR_EXCEPTION_LIST, EXCEPTION_LIST_END);
    guest::Write32(pcr + PCR_STACK_BASE, thread.stack_base);
    guest::Write32(pcr + PCR_STACK_LIMIT, thread.stack_limit);
    guest::Write32(pcr + PCR_SELF, pcr);
    guest::Write32(pcr + PCR_SELF_PCR, pcr);
    // Points back into this same block, at the field that holds the current thread, so guest code
    // that follows the pointer finds the thread block in its first word.
    guest::Write32(pcr + PCR_PRCB, pcr + PCR_CURRENT_THREAD);
    guest::Write32(pcr + PCR_CURRENT_THREAD, block);
    return true;
}

// Ends the thread's record: its waiters wake. Whatever the host thread still had to do is done
// before this, since a waiter may end the process as soon as it wakes.
void FinishThread(Thread& thread, uint32_t status) {
    std::vector<std::shared_ptr<Object>> dropped; // released after the lock
    std::deque<Apc> apcs;
    {
        std::lock_guard guard(DispatcherLock());
        // Set under the lock that QueueApcLocked is called with, so no APC can enter the queue
        // after it is emptied below.
        thread.terminated = true;
        thread.exit_status = status;
        if (thread.block != 0) {
            guest::Write32(thread.block + THREAD_EXIT_STATUS, status);
        }
        dropped = AbandonMutantsLocked(thread);
        // Pending APCs are dropped without running. Swapping them into a local declared outside
        // the locked scope destroys their host functions after the lock is released.
        apcs.swap(thread.apcs);
        // The context is a local of RunThread and is about to go away.
        thread.context = nullptr;
        thread.signal_state = 1;
        SignalObjectLocked(thread);
    }
}

void RunThread(const std::shared_ptr<Thread>& thread, const std::function<void(X86Context&)>& body,
               diag::ThreadKind kind) {
    X86Context context{};
    context.esp = thread->stack_base;
    context.fs_base = thread->processor_block;
    t_current = thread.get();
    diag::SetThreadKind(kind);
    diag::RegisterThread(thread->name.c_str(), &context);
    {
        std::unique_lock guard(DispatcherLock());
        thread->context = &context;
        // A loop, because SuspendThread and QueueApcLocked can also wake the thread while its
        // count is still above 0.
        while (thread->suspend_count > 0) {
            SleepLocked(guard, *thread, -1);
        }
    }
    uint32_t status = 0;
    try {
        // A body that returns normally ends with status 0.
        body(context);
    } catch (const ThreadExit& exit) {
        status = exit.status;
    }
    // The order matters: the context is unregistered while it still exists, the guest stack is
    // freed once no guest code runs on it, and waiters wake last. The running count drops after
    // that, so a woken waiter may still find this thread counted.
    diag::UnregisterThread();
    t_current = nullptr;
    FreeGuestBlocks(*thread);
    FinishThread(*thread, status);
    if (kind == diag::ThreadKind::Game) {
        CountGuestThread(false);
    }
}

std::shared_ptr<Thread> Launch(const char* name, uint32_t stack_bytes, uint32_t tls_bytes,
                               bool suspended, diag::ThreadKind kind,
                               std::function<void(X86Context&)> body) {
    auto thread = std::make_shared<Thread>();
    // The id is taken before anything can fail, so a failed creation uses one up.
    thread->id = (kind == diag::ThreadKind::Game ? g_next_guest_id : g_next_host_id).fetch_add(1);
    thread->name = name ? name : "";
    thread->guest = kind == diag::ThreadKind::Game;
    if (!SetUpGuestBlocks(*thread, stack_bytes, tls_bytes)) {
        return nullptr;
    }
    // Lets a guest pointer to the thread block be turned back into this record, as
    // KeInsertQueueApc needs.
    BindHeader(thread->block, thread);
    thread->suspend_count = suspended ? 1 : 0;
    if (kind == diag::ThreadKind::Game) {
        // Counted before the host thread starts, so the hook hears of it before any guest code
        // runs; if the start is refused, the count is taken back below.
        CountGuestThread(true);
    }
    // The lambda holds a shared reference, so the record outlives its run even when the creator
    // drops the returned pointer at once.
    const bool started =
        host::threads::Start(name, HOST_STACK_BYTES, [thread, kind, body = std::move(body)] {
            RunThread(thread, body, kind);
        });
    if (!started) {
        logMessage(3, "kernel: the host refused a thread for \"%s\"", thread->name.c_str());
        FreeGuestBlocks(*thread);
        FinishThread(*thread, STATUS_THREAD_IS_TERMINATING);
        if (kind == diag::ThreadKind::Game) {
            CountGuestThread(false);
        }
        return nullptr;
    }
    return thread;
}

} // namespace

Thread::Thread() : Object(ObjectKind::Thread, true) {}

Thread::~Thread() {
    if (memory::GuestBase() != nullptr) {
        FreeGuestBlocks(*this);
        memory::FreeSystem(block);
        memory::FreeSystem(processor_block);
    }
}

bool Thread::RunApcs(Thread* thread) {
    // Compares with WaitingThread rather than t_current, so a plain host thread can run the APCs
    // of its own record as well.
    if (thread == nullptr || thread != WaitingThread()) {
        return false;
    }
    bool ran = false;
    for (;;) {
        Apc apc;
        {
            // The lock is held just to take one APC off the front, since the routine may itself
            // queue APCs or wait. APCs it queues to this thread run in the same pass, in order.
            std::lock_guard guard(DispatcherLock());
            if (thread->apcs.empty()) {
                break;
            }
            apc = std::move(thread->apcs.front());
            thread->apcs.pop_front();
        }
        ran = true;
        // A host function takes precedence over a guest routine. The guest routine needs a
        // context, which a plain host thread's record lacks; there it leaves the queue without
        // running.
        if (apc.host) {
            apc.host();
        } else if (thread->context != nullptr) {
            X86Context::callGuest(*thread->context, apc.routine, apc.arguments, apc.argument_count);
        }
    }
    return ran;
}

bool HasQueuedApcs(const Thread& thread) {
    std::lock_guard guard(DispatcherLock());
    return !thread.apcs.empty();
}

Thread* CurrentThread() {
    return t_current;
}

Thread* WaitingThread() {
    if (t_current != nullptr) {
        return t_current;
    }
    if (!t_anonymous.thread) {
        // This record gets no guest stack or blocks, so its guest addresses and context stay 0 and
        // null.
        t_anonymous.thread = std::make_shared<Thread>();
        t_anonymous.thread->id = g_next_host_id.fetch_add(1);
    }
    return t_anonymous.thread.get();
}

std::shared_ptr<Thread> CreateGuestThread(const GuestThreadStart& start) {
    // Copied because the body runs on another thread, perhaps after the caller's `start` is gone.
    const GuestThreadStart copy = start;
    return Launch(start.name, start.stack_bytes, start.tls_bytes, start.suspended,
                  diag::ThreadKind::Game, [copy](X86Context& context) {
                      if (copy.system_routine != 0) {
                          const uint32_t arguments[2] = {copy.routine, copy.context};
                          X86Context::callGuest(context, copy.system_routine, arguments, 2);
                      } else {
                          X86Context::callGuest(context, copy.routine, &copy.context, 1);
                      }
                  });
}

GuestThreadHook SetGuestThreadHook(GuestThreadHook hook) {
    // Hook calls hold this lock, so once this returns no call of the previous hook is still
    // running. The new hook is not told the present count.
    std::lock_guard hold(g_running_lock);
    const GuestThreadHook previous = g_guest_thread_hook;
    g_guest_thread_hook = hook;
    return previous;
}

uint32_t RunningGuestThreads() {
    return g_running_guest.load();
}

std::shared_ptr<Thread> StartHostThread(const char* name, std::function<void(X86Context&)> body) {
    return Launch(name, 0, 0, false, diag::ThreadKind::Host, std::move(body));
}

void TerminateCurrentThread(uint32_t status) {
    if (t_current == nullptr) {
        Trap("kernel: a host thread without a guest thread asked to end (status %08X)", status);
    }
    if (!t_current->guest) {
        Trap("kernel: the kernel thread \"%s\" cannot end as a guest thread (status %08X)",
             t_current->name.c_str(), status);
    }
    // Unwinds through the guest's calls up to RunThread; a handler on the way that swallowed it
    // would keep the thread alive.
    throw ThreadExit{status};
}

int32_t SuspendThread(Thread& thread) {
    std::unique_lock guard(DispatcherLock());
    const int32_t previous = thread.suspend_count++;
    if (&thread == t_current) {
        while (thread.suspend_count > 0) {
            SleepLocked(guard, thread, -1);
        }
    } else {
        // Wakes the target so that it can notice the new count; one still in RunThread's start
        // loop goes back to sleep.
        WakeThreadLocked(thread);
    }
    return previous;
}

int32_t ResumeThread(Thread& thread) {
    std::lock_guard guard(DispatcherLock());
    const int32_t previous = thread.suspend_count;
    // The count never drops below 0. From 2, the first call returns 2 and leaves the thread
    // suspended; the second returns 1, reaches 0 and wakes it.
    if (thread.suspend_count > 0) {
        thread.suspend_count -= 1;
        if (thread.suspend_count == 0) {
            WakeThreadLocked(thread);
        }
    }
    return previous;
}

void QueueApc(Thread& thread, Apc apc) {
    std::lock_guard guard(DispatcherLock());
    QueueApcLocked(thread, std::move(apc));
}

void QueueApcLocked(Thread& thread, Apc apc) {
    if (thread.terminated) {
        return;
    }
    thread.apcs.push_back(std::move(apc));
    // A thread that is not waiting alertably is left alone; the APC stays queued until RunApcs.
    if (thread.wait_alertable) {
        WakeThreadLocked(thread);
    }
}

uint32_t ThreadExitStatus(const Thread& thread) {
    std::lock_guard guard(DispatcherLock());
    return thread.exit_status;
}

} // namespace kernel
