/*
 * Starts kernel threads and checks what they see, what they leave behind and how they run APCs.
 * Some start at a guest address, reached through the probe export, and others run a host function
 * with a guest context of its own. A thread is itself a dispatcher object that becomes signalled
 * when it ends, so the tests wait on it before reading its results. That wait also keeps the
 * locals captured by reference alive for as long as the thread uses them.
 */
#include "runtime/kernel/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/shell/diag.h"
#include "tests/kernel_objects/probe_export.h"

namespace kernel {
namespace {

uint32_t GuestWord(uint32_t address) {
    uint32_t value;
    // The address is an offset from the guest base; copying the bytes avoids any alignment demand.
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory::Reserve()); }
};

TEST_F(Threads, ExitStatusThroughItsHandle) {
    const auto go = MakeEvent(true, false);
    testing::InstallProbe([&](X86Context&, const std::array<uint32_t, 4>&) {
        // Holds the thread here so that the test can see it as still active; otherwise it might
        // end before the first checks.
        WaitForObjects({&go, 1}, false, nullptr, false);
        // Sets the exit status and ends the thread. The return after it is there for the probe's
        // signature, and its 0 is not what the test reads.
        TerminateCurrentThread(42);
        return 0u;
    });
    GuestThreadStart start;
    start.routine = testing::PROBE_ADDRESS;
    const auto thread = CreateGuestThread(start);
    ASSERT_TRUE(thread);
    const uint32_t handle = CreateHandle(thread);
    EXPECT_EQ(ThreadExitStatus(*thread), STILL_ACTIVE);
    const int64_t poll = 0;
    const auto object = ReferenceHandle(handle);
    EXPECT_EQ(WaitForObjects({&object, 1}, false, &poll, false), STATUS_TIMEOUT);

    SetEvent(go);
    EXPECT_EQ(WaitForObjects({&object, 1}, false, nullptr, false), STATUS_WAIT_0);
    EXPECT_EQ(ThreadExitStatus(*thread), 42u);
    // The status is also written to the thread's block in guest memory, where guest code can read
    // it.
    EXPECT_EQ(GuestWord(thread->block + THREAD_EXIT_STATUS), 42u);
    // An ended thread stays signalled for every later waiter.
    EXPECT_EQ(WaitForObjects({&object, 1}, false, &poll, false), STATUS_WAIT_0);
    EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(Threads, GuestContextStackAndProcessorBlock) {
    std::atomic<bool> done{false};
    // Collected on the new thread, because the current thread, its pseudo handle and its context
    // depend on who asks, and compared by the test thread afterwards.
    struct Seen {
        Thread* current = nullptr;
        std::shared_ptr<Object> by_handle;
        X86Context context;
        std::string kind;
    } seen;
    const auto thread = StartHostThread("context", [&](X86Context& context) {
        seen.current = CurrentThread();
        seen.by_handle = ReferenceHandle(CURRENT_THREAD_HANDLE);
        // A copy of the registers as they were on entry, kept for the checks after the thread has
        // ended.
        seen.context = context;
        seen.kind = diag::ThreadKindText();
        done = true;
    });
    ASSERT_TRUE(thread);
    const std::shared_ptr<Object> object = thread;
    WaitForObjects({&object, 1}, false, nullptr, false);
    ASSERT_TRUE(done.load());
    EXPECT_EQ(seen.current, thread.get());
    EXPECT_EQ(seen.by_handle, thread);
    EXPECT_EQ(seen.kind, "a host thread");
    // A host function that simply returns gives an exit status of 0.
    EXPECT_EQ(ThreadExitStatus(*thread), 0u);

    // The FS base points at the processor block, and a word in that block holds its own address,
    // so guest code can turn FS-relative access into a plain pointer.
    const uint32_t pcr = seen.context.fs_base;
    EXPECT_EQ(pcr, thread->processor_block);
    EXPECT_EQ(GuestWord(pcr + PCR_SELF), pcr);
    EXPECT_EQ(GuestWord(pcr + PCR_CURRENT_THREAD), thread->block);
    EXPECT_EQ(GuestWord(pcr + PCR_EXCEPTION_LIST), EXCEPTION_LIST_END);
    // The stack grows down from stack_base to stack_limit; esp equal to the base means nothing has
    // been pushed yet.
    EXPECT_EQ(seen.context.esp, thread->stack_base);
    EXPECT_GE(thread->stack_base - thread->stack_limit, DEFAULT_GUEST_STACK_BYTES);
    EXPECT_EQ(GuestWord(thread->block + THREAD_ID), thread->id);
    EXPECT_EQ(*(memory::GuestBase() + thread->block), 6);
}

TEST_F(Threads, HostStackIsLarge) {
    // Translated code keeps big frames on the host stack: 32 MB of it must be usable.
    std::atomic<bool> done{false};
    const auto thread = StartHostThread("deep stack", [&](X86Context&) {
        // Volatile keeps the compiler from dropping the two writes. They touch the first and last
        // byte, so both ends of the 33,554,432 bytes must be backed by real stack.
        volatile uint8_t* frame = static_cast<uint8_t*>(__builtin_alloca(32u << 20));
        frame[0] = 1;
        frame[(32u << 20) - 1] = 1;
        done = true;
    });
    ASSERT_TRUE(thread);
    const std::shared_ptr<Object> object = thread;
    WaitForObjects({&object, 1}, false, nullptr, false);
    EXPECT_TRUE(done.load());
}

TEST_F(Threads, HostThreadApcsRunThroughRunApcs) {
    const auto go = MakeEvent(true, false);
    std::atomic<int> ran{0};
    // Both start as the opposite of what is expected, so a thread that never got as far as RunApcs
    // fails the test.
    std::atomic<bool> first = false, second = true;
    const auto thread = StartHostThread("apcs", [&](X86Context&) {
        // Not alertable, so APCs queued meanwhile do not run here but stay for the explicit calls
        // below.
        WaitForObjects({&go, 1}, false, nullptr, false);
        first = Thread::RunApcs(CurrentThread());
        second = Thread::RunApcs(CurrentThread());
    });
    ASSERT_TRUE(thread);
    for (int i = 0; i < 2; ++i) {
        Apc apc;
        apc.host = [&] { ran.fetch_add(1); };
        QueueApc(*thread, std::move(apc));
    }
    // Set only after both APCs are queued, so the first RunApcs finds the two together, runs both
    // and leaves nothing for the second.
    SetEvent(go);
    const std::shared_ptr<Object> object = thread;
    WaitForObjects({&object, 1}, false, nullptr, false);
    EXPECT_TRUE(first.load());
    EXPECT_FALSE(second.load());
    EXPECT_EQ(ran.load(), 2);
}

} // namespace
} // namespace kernel
