/*
 * Routes process signals to registered callbacks and captures thread stacks and registers for
 * reports. onFault turns a hardware fault into a Fault and walks g_chain until a handler accepts
 * it; if none does, RaiseDefault ends the process. Changes to the chain are serialised by
 * g_chain_lock, but the signal side takes no lock and relies on atomic slots. Stack capture works
 * the other way round: ThreadBacktrace signals the target thread, onCapture fills the shared
 * buffer there, and the requester polls for the count. Alternate stacks are per thread, so each
 * thread that needs one must set it up itself.
 */
#include "host/signals/signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace host::signals {

namespace {

constexpr size_t MAX_HANDLERS = 16;
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t ALTERNATE_STACK_BYTES = 256 * 1024;
constexpr int MAX_CAPTURED_FRAMES = 64;

// Handlers are packed from slot 0 in calling order, with null in the slots after them. The slots
// are atomic because onFault reads them while another thread may be changing the chain.
std::array<std::atomic<FaultHandler>, MAX_HANDLERS> g_chain{};
std::mutex g_chain_lock;
bool g_installed = false;

std::atomic<void (*)(uintptr_t)> g_abort_handler{nullptr};
std::atomic<bool> g_close_requested{false};

// One capture of another thread's stack at a time.
std::mutex g_capture_lock;
void* g_captured[MAX_CAPTURED_FRAMES];
// -1 means that the capture is still pending; a value of 0 or more says that g_captured is filled.
std::atomic<int> g_captured_count{-1};

// A function and not a constant, because SIGRTMIN is looked up at run time in glibc.
int captureSignal() {
    return SIGRTMIN + 4;
}

void onFault(int signal, siginfo_t* info, void* context) {
    Fault fault;
    fault.signal = signal;
    fault.code = info->si_code;
    fault.address = reinterpret_cast<uintptr_t>(info->si_addr);
    fault.context = context;
    const auto* uc = static_cast<const ucontext_t*>(context);
    fault.pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    // Bit 1 of the x86 page fault error code is set for a write: code 6 gives 6 & 2 = 2, so true,
    // while code 4 gives 0, a read.
    fault.write = signal == SIGSEGV && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    for (auto& slot : g_chain) {
        FaultHandler handler = slot.load(std::memory_order_acquire);
        if (handler && handler(fault)) {
            // Returning resumes the thread from its saved context. Unless the handler changed the
            // cause or the context, the same instruction faults again.
            return;
        }
    }
    RaiseDefault(signal);
}

void onAbort(int, siginfo_t*, void*) {
    void* frames[8];
    const int count = backtrace(frames, 8);
    // Frame 0 is this handler, then the signal trampoline, raise and abort.
    uintptr_t caller = 0;
    // Stops at frame 4, or at the last one captured when there are fewer: a count of 3 yields
    // frame 2, and a count of 1 leaves caller at 0.
    for (int i = 1; i < count; ++i) {
        caller = reinterpret_cast<uintptr_t>(frames[i]);
        if (i >= 4) {
            break;
        }
    }
    if (auto handler = g_abort_handler.load()) {
        handler(caller);
    }
    RaiseDefault(SIGABRT);
}

void onClose(int) {
    g_close_requested.store(true);
}

void onCapture(int) {
    // The interrupted code may be about to read errno, so the handler must leave it unchanged.
    const int saved = errno;
    // The count is stored after backtrace has filled the buffer, so a waiting thread that sees it
    // can read the frames.
    g_captured_count.store(backtrace(g_captured, MAX_CAPTURED_FRAMES));
    errno = saved;
}

bool install(int signal, void (*action)(int, siginfo_t*, void*)) {
    struct sigaction handler {};
    handler.sa_sigaction = action;
    // SA_ONSTACK gives the handler room after a stack overflow when the thread has an alternate
    // stack. SA_NODEFER leaves the signal unblocked, so a second fault inside a handler enters
    // onFault again.
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&handler.sa_mask);
    return sigaction(signal, &handler, nullptr) == 0;
}

} // namespace

bool AddFaultHandler(FaultHandler handler, Position position) {
    std::lock_guard guard(g_chain_lock);
    if (!g_installed) {
        // backtrace loads its unwinder on first use; do that outside signal context.
        void* warm[2];
        backtrace(warm, 2);
        for (int signal : FAULT_SIGNALS) {
            // g_installed stays false on failure, so the next call tries all the signals again.
            if (!install(signal, onFault)) {
                return false;
            }
        }
        g_installed = true;
    }
    std::array<FaultHandler, MAX_HANDLERS> order{};
    size_t count = 0;
    for (auto& slot : g_chain) {
        if (FaultHandler existing = slot.load()) {
            // Leaving out the handler being added makes a repeated add a move, not a duplicate:
            // with A, B in the chain, adding B first gives B, A.
            if (existing != handler) {
                order[count++] = existing;
            }
        }
    }
    // Only other handlers are counted, so one that is already present can still be moved when all
    // 16 slots are in use.
    if (count == MAX_HANDLERS) {
        return false;
    }
    if (position == Position::First) {
        // Shifts the handlers up by one to free slot 0. The ranges overlap, so the copy has to run
        // from the back.
        std::move_backward(order.begin(), order.begin() + count, order.begin() + count + 1);
        order[0] = handler;
    } else {
        order[count] = handler;
    }
    ++count;
    for (size_t i = 0; i < MAX_HANDLERS; ++i) {
        g_chain[i].store(i < count ? order[i] : nullptr, std::memory_order_release);
    }
    return true;
}

void RemoveFaultHandler(FaultHandler handler) {
    std::lock_guard guard(g_chain_lock);
    std::array<FaultHandler, MAX_HANDLERS> order{};
    size_t count = 0;
    for (auto& slot : g_chain) {
        FaultHandler existing = slot.load();
        if (existing && existing != handler) {
            order[count++] = existing;
        }
    }
    // Writing every slot closes the gap and clears the old last entry.
    for (size_t i = 0; i < MAX_HANDLERS; ++i) {
        g_chain[i].store(i < count ? order[i] : nullptr, std::memory_order_release);
    }
}

void SetAbortHandler(void (*handler)(uintptr_t caller)) {
    // Stored before the signal action is installed, so an abort caught by onAbort finds the
    // handler in place.
    g_abort_handler.store(handler);
    install(SIGABRT, onAbort);
}

void CatchCloseSignals() {
    std::signal(SIGINT, onClose);
    std::signal(SIGTERM, onClose);
}

bool CloseRequested() {
    return g_close_requested.load();
}

thread_local void* t_alternate_stack = nullptr;

void UseAlternateStack() {
    if (t_alternate_stack) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = std::malloc(ALTERNATE_STACK_BYTES);
    stack.ss_size = ALTERNATE_STACK_BYTES;
    // The block is remembered only once the kernel has accepted it; otherwise it is freed and a
    // later call may try again.
    if (stack.ss_sp && sigaltstack(&stack, nullptr) == 0) {
        t_alternate_stack = stack.ss_sp;
    } else {
        std::free(stack.ss_sp);
    }
}

void ReleaseAlternateStack() {
    if (!t_alternate_stack) {
        return;
    }
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    // The stack is disabled before it is freed, or a later signal would run on freed memory. If
    // the kernel refuses, as it does while the thread is running on that stack, the block is kept.
    if (sigaltstack(&stack, nullptr) == 0) {
        std::free(t_alternate_stack);
        t_alternate_stack = nullptr;
    }
}

void RaiseDefault(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A blocked signal would stay pending and raise would return, so it is unblocked first.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Reached only if raise returns; the status follows the shell convention, such as 128 + 11 =
    // 139 for SIGSEGV.
    _exit(128 + signal);
}

uint64_t ThreadId() {
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

int Backtrace(void** frames, int capacity) {
    return backtrace(frames, capacity);
}

int ThreadBacktrace(uint64_t thread_id, void** frames, int capacity) {
    // The calling thread needs no signal, so this path also avoids the capture lock and the wait.
    if (thread_id == ThreadId()) {
        return backtrace(frames, capacity);
    }
    std::lock_guard guard(g_capture_lock);
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction handler {};
        handler.sa_handler = onCapture;
        handler.sa_flags = SA_RESTART;
        sigemptyset(&handler.sa_mask);
        sigaction(captureSignal(), &handler, nullptr);
    });
    // Reset before the signal is sent; a count left by an earlier capture would end the wait at
    // once with old frames.
    g_captured_count.store(-1);
    // tgkill also takes the process id, so a thread id that belongs to another process is refused.
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread_id), captureSignal()) != 0) {
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (g_captured_count.load() < 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Keeps the innermost frames when the caller's array is smaller: 30 captured with a capacity
    // of 10 copies the first 10.
    const int count = std::min(g_captured_count.load(), capacity);
    std::memcpy(frames, g_captured, sizeof(void*) * static_cast<size_t>(count));
    return count;
}

std::string RegisterText(const void* context) {
    if (!context) {
        return {};
    }
    const auto& r = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    // Four lines of 84 characters and one of 63 make 399, so the text and its terminator fit.
    char text[512];
    std::snprintf(text, sizeof text,
                  "rax %016llx rbx %016llx rcx %016llx rdx %016llx\n"
                  "rsi %016llx rdi %016llx rbp %016llx rsp %016llx\n"
                  "r8  %016llx r9  %016llx r10 %016llx r11 %016llx\n"
                  "r12 %016llx r13 %016llx r14 %016llx r15 %016llx\n"
                  "rip %016llx efl %016llx err %016llx\n",
                  (unsigned long long)r[REG_RAX], (unsigned long long)r[REG_RBX],
                  (unsigned long long)r[REG_RCX], (unsigned long long)r[REG_RDX],
                  (unsigned long long)r[REG_RSI], (unsigned long long)r[REG_RDI],
                  (unsigned long long)r[REG_RBP], (unsigned long long)r[REG_RSP],
                  (unsigned long long)r[REG_R8], (unsigned long long)r[REG_R9],
                  (unsigned long long)r[REG_R10], (unsigned long long)r[REG_R11],
                  (unsigned long long)r[REG_R12], (unsigned long long)r[REG_R13],
                  (unsigned long long)r[REG_R14], (unsigned long long)r[REG_R15],
                  (unsigned long long)r[REG_RIP], (unsigned long long)r[REG_EFL],
                  (unsigned long long)r[REG_ERR]);
    return text;
}

} // namespace host::signals
