// The object, wait, thread, timer and exception exports, called the way translated code calls
// them, and guest code reached from threads, DPCs, APCs and exception handlers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/dpc.h"
#include "runtime/kernel/exception_dispatch.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/diag.h"
#include "tests/fixtures/edition/guest_memory.h"
#include "tests/kernel_objects/probe_export.h"
#include "tests/kernel_objects/test_support.h"

namespace kernel {
namespace {

using testing::InstallProbe;
using testing::PROBE_ADDRESS;

// Gives an export an address that can be passed where guest code is expected, such as a start
// routine. Each ordinal takes four bytes, so ordinal 3 lies at the base plus 12.
uint32_t Pseudo(const char* name) {
    return KERNEL_PSEUDO_BASE + 4 * ExportOrdinal(name);
}

// Each test gets its own 64-byte block of guest memory. Results go to the low offsets and the
// time-out word takes bytes 32 to 39, so a test that calls timeout() must keep its other data out
// of that range.
class Exports : public ::testing::Test {
protected:
    void SetUp() override { out = memory::AllocateSystem(64, 16); }
    void TearDown() override { memory::FreeSystem(out); }

    // A 64-bit time-out word in guest memory.
    uint32_t timeout(int64_t value) {
        // There is one slot, and each call overwrites the previous value. Values count 100 ns
        // units: zero polls, a negative value is relative and a positive one is an absolute system
        // time.
        std::memcpy(call.base() + out + 32, &value, 8);
        return out + 32;
    }
    // Takes the guest address where a handle was stored, not the handle itself.
    std::shared_ptr<Object> handle_object(uint32_t at) { return ReferenceHandle(call.read32(at)); }

    GuestCall call;
    uint32_t out = 0;
};

TEST_F(Exports, EventsThroughHandles) {
    // Type 1 is a synchronization event, and the last argument leaves it unsignalled, so the first
    // poll has to time out.
    ASSERT_EQ(call.call("NtCreateEvent", {out, 0, 1, 0}), STATUS_SUCCESS);
    const uint32_t event = call.read32(out);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {event, 0, timeout(0)}), STATUS_TIMEOUT);
    EXPECT_EQ(call.call("NtSetEvent", {event, out + 4}), STATUS_SUCCESS);
    // The previous state comes back through the second argument: the event was not signalled
    // before this call.
    EXPECT_EQ(call.read32(out + 4), 0u);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {event, 0, timeout(0)}), STATUS_WAIT_0);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {event, 0, timeout(0)}), STATUS_TIMEOUT)
        << "a synchronization event is taken by the wait";
    EXPECT_EQ(call.call("NtClose", {event}), STATUS_SUCCESS);
    EXPECT_EQ(call.call("NtClose", {event}), STATUS_INVALID_HANDLE);
    EXPECT_EQ(call.call("NtSetEvent", {event, 0}), STATUS_INVALID_HANDLE);
    // Event types are 0 and 1, so 7 is refused.
    EXPECT_EQ(call.call("NtCreateEvent", {out, 0, 7, 0}), STATUS_INVALID_PARAMETER);
}

TEST_F(Exports, SemaphoreAndMutantThroughHandles) {
    // Count 1 with limit 2. The first release raises the count to 2 and reports the old value 1;
    // the next would make it 3 and is refused.
    ASSERT_EQ(call.call("NtCreateSemaphore", {out, 0, 1, 2}), STATUS_SUCCESS);
    const uint32_t semaphore = call.read32(out);
    EXPECT_EQ(call.call("NtReleaseSemaphore", {semaphore, 1, out + 4}), STATUS_SUCCESS);
    EXPECT_EQ(call.read32(out + 4), 1u);
    EXPECT_EQ(call.call("NtReleaseSemaphore", {semaphore, 1, 0}), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    // An initial count of 3 already exceeds the limit of 2.
    EXPECT_EQ(call.call("NtCreateSemaphore", {out, 0, 3, 2}), STATUS_INVALID_PARAMETER);

    // Created as owned by the calling thread, which is why the release below succeeds without a
    // wait first. The second release then finds no owner.
    ASSERT_EQ(call.call("NtCreateMutant", {out + 8, 0, 1}), STATUS_SUCCESS);
    const uint32_t mutant = call.read32(out + 8);
    EXPECT_EQ(call.call("NtReleaseMutant", {mutant, out + 12}), STATUS_SUCCESS);
    EXPECT_EQ(call.read32(out + 12), 0u);
    EXPECT_EQ(call.call("NtReleaseMutant", {mutant, 0}), STATUS_MUTANT_NOT_OWNED);
    // The handle is valid but names a mutant, so the error concerns the type and not the handle.
    EXPECT_EQ(call.call("NtReleaseSemaphore", {mutant, 1, 0}), STATUS_OBJECT_TYPE_MISMATCH);

    // Wait-all through a handle array: both are free, both are taken.
    call.write32(out + 16, semaphore);
    call.write32(out + 20, mutant);
    // The fourth argument, 0 in the third place from the start, selects wait-all. The refused
    // release left the semaphore at 2, so it is still free.
    EXPECT_EQ(call.call("NtWaitForMultipleObjectsEx", {2, out + 16, 0, 1, 0, timeout(0)}),
              STATUS_WAIT_0);
    // The release succeeds only for the owner, which shows that the wait-all really took the
    // mutant.
    EXPECT_EQ(call.call("NtReleaseMutant", {mutant, 0}), STATUS_SUCCESS);
    call.call("NtClose", {semaphore});
    call.call("NtClose", {mutant});
}

TEST_F(Exports, DuplicateAndReferenceByHandle) {
    // Type 0 is a notification event, created signalled, so the two waits below can both succeed
    // on it.
    ASSERT_EQ(call.call("NtCreateEvent", {out, 0, 0, 1}), STATUS_SUCCESS);
    const uint32_t event = call.read32(out);
    // Option 1 closes the source handle as part of the duplication.
    EXPECT_EQ(call.call("NtDuplicateObject", {event, out + 4, 1}), STATUS_SUCCESS);
    const uint32_t copy = call.read32(out + 4);
    EXPECT_NE(copy, event);
    EXPECT_FALSE(ReferenceHandle(event)) << "the source was closed with the duplicate";

    // The guest gets a header for the object, and waits on it reach the same object.
    EXPECT_EQ(call.call("ObReferenceObjectByHandle", {copy, 0, out + 8}), STATUS_SUCCESS);
    const uint32_t header = call.read32(out + 8);
    // The word at offset 4 of the header is the signal state, and it already shows the event's
    // initial 1.
    EXPECT_EQ(call.read32(header + 4), 1u);
    EXPECT_EQ(call.call("KeWaitForSingleObject", {header, 0, 0, 0, timeout(0)}), STATUS_WAIT_0);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {copy, 0, timeout(0)}), STATUS_WAIT_0)
        << "a notification event stays signalled";
    // A handle value that this test was not given must fail the lookup.
    EXPECT_EQ(call.call("ObReferenceObjectByHandle", {0x7FFFFFF0, 0, out + 8}),
              STATUS_INVALID_HANDLE);
    call.call("NtClose", {copy});
}

TEST_F(Exports, NamedObjectsAreShared) {
    const char name[] = "Shared";
    const uint32_t text = out + 40;
    std::memcpy(call.base() + text, name, sizeof(name));
    const uint32_t string = out + 48; // {length, maximum, buffer}
    // Length in the low half and maximum in the high half: six characters, seven bytes with the
    // terminator, giving 0x00070006.
    call.write32(string, 6 | (7 << 16));
    call.write32(string + 4, text);
    const uint32_t attributes = memory::AllocateSystem(16, 16);
    // The word at offset 4 of the attributes points to the name string.
    call.write32(attributes + 4, string);

    ASSERT_EQ(call.call("NtCreateEvent", {out, attributes, 0, 0}), STATUS_SUCCESS);
    // The second create opens the existing event. Its status differs from plain success, yet it
    // still stores a usable handle, which has to be closed as well.
    EXPECT_EQ(call.call("NtCreateEvent", {out + 4, attributes, 0, 0}), STATUS_OBJECT_NAME_EXISTS);
    // Compares the objects behind the two handles, since the handle values say nothing about
    // sharing.
    EXPECT_EQ(handle_object(out), handle_object(out + 4));
    call.call("NtClose", {call.read32(out)});
    call.call("NtClose", {call.read32(out + 4)});
    memory::FreeSystem(attributes);
}

TEST_F(Exports, KernelHeadersAndTimeouts) {
    const uint32_t event = out;
    // The event lives directly in guest memory with no handle. Type 1 makes it a synchronization
    // event, and it starts unsignalled.
    call.call("KeInitializeEvent", {event, 1, 0});
    EXPECT_EQ(call.call("KeWaitForSingleObject", {event, 0, 0, 0, timeout(-10)}), STATUS_TIMEOUT);
    // The return value is the previous signal state, 0 here, while the header word read next holds
    // the new one.
    EXPECT_EQ(call.call("KeSetEvent", {event, 0, 0}), 0u);
    EXPECT_EQ(call.read32(event + 4), 1u);
    // A null time-out pointer waits without limit, but the event is already set. The wait takes
    // the signal, so the header word falls back to 0.
    EXPECT_EQ(call.call("KeWaitForSingleObject", {event, 0, 0, 0, 0}), STATUS_WAIT_0);
    EXPECT_EQ(call.read32(event + 4), 0u);

    // An absolute time-out already past ends the wait at once.
    const int64_t past = static_cast<int64_t>(SystemTime()) - 10'000;
    EXPECT_EQ(call.call("KeWaitForSingleObject", {event, 0, 0, 0, timeout(past)}), STATUS_TIMEOUT);
    EXPECT_EQ(call.call("KeDelayExecutionThread", {0, 0, timeout(-10'000)}), STATUS_SUCCESS);
    // The time-out pointer itself is bad here. The call must report that as a status instead of
    // faulting.
    EXPECT_EQ(call.call("KeWaitForSingleObject", {event, 0, 0, 0, 0x10}), STATUS_ACCESS_VIOLATION);
}

TEST_F(Exports, CriticalSectionIsRecursiveAndExclusive) {
    const uint32_t section = memory::AllocateSystem(32, 16);
    call.call("RtlInitializeCriticalSection", {section});
    call.call("RtlEnterCriticalSection", {section});
    call.call("RtlEnterCriticalSection", {section});
    // Offset 20 counts how often the owner has entered, so two enters by one thread give 2 and
    // need two leaves.
    EXPECT_EQ(call.read32(section + 20), 2u);
    std::thread other([&] {
        // A GuestCall carries a context, so the second thread uses its own instead of sharing the
        // fixture's.
        GuestCall other_call;
        // The result is a byte-sized boolean, so the upper bits of the register are masked off.
        EXPECT_EQ(other_call.call("RtlTryEnterCriticalSection", {section}) & 0xFF, 0u);
        other_call.call("RtlEnterCriticalSection", {section}); // blocks until both leaves
        EXPECT_EQ(other_call.read32(section + 20), 1u);
        other_call.call("RtlLeaveCriticalSection", {section});
    });
    // Offset 16 starts at -1 and rises with each enter, including one that blocks: -1 plus the
    // owner's two and the other thread's one is 2. Leaving before that would not test the blocking
    // path.
    ASSERT_TRUE(testing::EventuallyLocked([&] { return call.read32(section + 16) == 2; }));
    call.call("RtlLeaveCriticalSection", {section});
    call.call("RtlLeaveCriticalSection", {section});
    other.join();
    // Every enter has been matched by a leave, so the count is back at -1, the free state.
    EXPECT_EQ(call.read32(section + 16), 0xFFFFFFFFu);
    memory::FreeSystem(section);
}

TEST_F(Exports, GuestThreadExitStatusThroughItsHandle) {
    // The start routine is the terminate export itself: the thread ends with its start context.
    ASSERT_EQ(call.call("PsCreateSystemThreadEx",
                        {out, 0, 0, 16, out + 4, Pseudo("PsTerminateSystemThread"), 42, 0, 0, 0}),
              STATUS_SUCCESS);
    const uint32_t thread = call.read32(out);
    EXPECT_NE(call.read32(out + 4), 0u);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, 0}), STATUS_WAIT_0);
    // The static cast checks nothing at run time; it holds because this handle came from thread
    // creation.
    const auto object = std::static_pointer_cast<Thread>(ReferenceHandle(thread));
    EXPECT_EQ(ThreadExitStatus(*object), 42u);
    EXPECT_EQ(call.call("NtClose", {thread}), STATUS_SUCCESS);
}

// The runtime's own threads run guest code (DPCs, sound callbacks) but serve everyone: guest code
// on them that asks to end its thread is an impossible call and traps instead of stopping them.
TEST_F(Exports, ThreadsTheGameDidNotMakeCannotBeEndedByIt) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the statement in a freshly started child process, so the threads
    // started inside and the trap itself stay out of this process. The wait at the end keeps the
    // child alive until the mixer thread traps.
    EXPECT_DEATH(
        {
            const auto thread = StartHostThread("mixer", [](X86Context& context) {
                GuestCall on_thread;
                // Borrows the host thread's processor block, so the export runs as that thread and
                // can name it in the message.
                on_thread.context.fs_base = context.fs_base;
                on_thread.call("PsTerminateSystemThread", {7});
            });
            const std::shared_ptr<Object> object = thread;
            WaitForObjects({&object, 1}, false, nullptr, false);
        },
        "kernel thread \"mixer\" cannot end as a guest thread \\(status 00000007\\)");
    // The wait is bounded at 50,000,000 units, or 5 s. If the DPC did not trap, the statement
    // would finish and the death check would fail instead of hanging.
    EXPECT_DEATH(
        {
            // The DPC's routine is the terminate export itself; it runs on the "dpc" thread.
            const uint32_t dpc = memory::AllocateSystem(DPC_BYTES, 16);
            call.call("KeInitializeDpc", {dpc, Pseudo("PsTerminateSystemThread"), 0});
            call.call("KeInsertQueueDpc", {dpc, 0, 0});
            const auto never = MakeEvent(true, false);
            const int64_t five_seconds = -50'000'000;
            WaitForObjects({&never, 1}, false, &five_seconds, false);
        },
        "kernel thread \"dpc\" cannot end as a guest thread");
    // The test's own thread was not started through the kernel, which gives a different message
    // from the two cases above.
    EXPECT_DEATH(call.call("PsTerminateSystemThread", {0}),
                 "a host thread without a guest thread asked to end");
}

TEST_F(Exports, SystemRoutineGetsRoutineAndContextOnAGameThread) {
    std::atomic<uint32_t> seen_routine{0}, seen_context{0};
    std::atomic<bool> game_thread{false};
    // The probe stands in for the system routine. It records the start routine's address without
    // calling it, so 0x00011000 need not hold any code.
    InstallProbe([&](X86Context& context, const std::array<uint32_t, 4>& arguments) {
        seen_routine = arguments[0];
        seen_context = arguments[1];
        // Checks three things on the new thread: its diagnostic kind, that it has a kernel thread
        // record, and that the context's fs base is that record's processor block.
        game_thread = std::string(diag::ThreadKindText()) == "a game thread" &&
                      CurrentThread() != nullptr &&
                      context.fs_base == CurrentThread()->processor_block;
        return 0u;
    });
    // The eighth argument creates the thread suspended, and the last one is the system routine
    // that receives the start routine and context.
    ASSERT_EQ(call.call("PsCreateSystemThreadEx",
                        {out, 0, 0, 0, 0, 0x00011000, 0x1234, 1, 0, PROBE_ADDRESS}),
              STATUS_SUCCESS);
    const uint32_t thread = call.read32(out);
    // A thread that ran would finish almost at once, so a 1 ms wait that times out shows it is
    // held.
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, timeout(-10'000)}), STATUS_TIMEOUT)
        << "created suspended";
    EXPECT_EQ(call.call("NtResumeThread", {thread, out + 4}), STATUS_SUCCESS);
    // The count before the resume: one suspension, from creation.
    EXPECT_EQ(call.read32(out + 4), 1u);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, 0}), STATUS_WAIT_0);
    EXPECT_EQ(seen_routine.load(), 0x00011000u);
    EXPECT_EQ(seen_context.load(), 0x1234u);
    EXPECT_TRUE(game_thread.load());
    call.call("NtClose", {thread});
}

TEST_F(Exports, QueuedApcRunsInAnAlertableWaitOfTheGuestThread) {
    const auto never = MakeEvent(true, false);
    std::atomic<uint32_t> wait_status{0};
    std::atomic<uint32_t> apc_context{0};
    std::atomic<Thread*> apc_thread{nullptr};
    // One probe serves as both the start routine and the APC routine. The thread starts with
    // context 0, so the first argument tells the two apart.
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>& arguments) {
        if (arguments[0] == 0xA9C) { // the APC: (context, status block, reserved)
            apc_context = arguments[0];
            apc_thread = CurrentThread();
            return 0u;
        }
        // Nothing signals this event, so the APC is what ends the wait and lets the thread finish.
        wait_status = WaitForObjects({&never, 1}, false, nullptr, true);
        return 0u;
    });
    ASSERT_EQ(call.call("PsCreateSystemThread", {out, 0, PROBE_ADDRESS, 0, 0}), STATUS_SUCCESS);
    const uint32_t thread = call.read32(out);
    // Queue the APC only once the thread is blocked, so the test covers waking a wait in progress.
    ASSERT_TRUE(testing::WaitersReach(never, 1));
    EXPECT_EQ(call.call("NtQueueApcThread", {thread, PROBE_ADDRESS, 0xA9C, 0, 0}), STATUS_SUCCESS);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, 0}), STATUS_WAIT_0);
    EXPECT_EQ(wait_status.load(), STATUS_USER_APC);
    EXPECT_EQ(apc_context.load(), 0xA9Cu);
    // The handle must still be open here, as it is used to find the thread object for the
    // comparison.
    EXPECT_EQ(apc_thread.load(), ReferenceHandle(thread).get());
    call.call("NtClose", {thread});
}

TEST_F(Exports, KernelApcRunsItsKernelThenItsNormalRoutine) {
    const auto never = MakeEvent(true, false);
    const uint32_t apc = memory::AllocateSystem(40, 16);
    // Needs no lock: the guest thread alone appends, and the test reads after waiting for that
    // thread to end.
    std::vector<std::array<uint32_t, 4>> calls;
    std::atomic<uint32_t> wait_status{0};
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>& arguments) {
        // Start context 0 marks the thread's start. The kernel routine gets the record's address
        // and the normal routine gets 0x51, both non-zero, so those calls are recorded.
        if (arguments[0] == 0) { // the thread's start: wait alertably
            wait_status = WaitForObjects({&never, 1}, false, nullptr, true);
        } else {
            calls.push_back(arguments);
        }
        return 0u;
    });
    ASSERT_EQ(call.call("PsCreateSystemThread", {out, 0, PROBE_ADDRESS, 0, 0}), STATUS_SUCCESS);
    const uint32_t thread = call.read32(out);
    ASSERT_TRUE(testing::WaitersReach(never, 1));
    // KeInitializeApc takes the address of the guest thread block, so the handle is first turned
    // into the thread object.
    const uint32_t block = std::static_pointer_cast<Thread>(ReferenceHandle(thread))->block;
    // The same probe address is given as kernel routine and as normal routine, with no rundown
    // routine between them. The order of recorded calls then shows which ran first.
    call.call("KeInitializeApc", {apc, block, PROBE_ADDRESS, 0, PROBE_ADDRESS, 0, 0x51});
    EXPECT_EQ(call.call("KeInsertQueueApc", {apc, 0x61, 0x62, 0}) & 0xFF, 1u);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, 0}), STATUS_WAIT_0);
    EXPECT_EQ(wait_status.load(), STATUS_USER_APC);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][0], apc); // kernel routine: the record and pointers into it
    // The second argument is the address of the field that holds the normal routine, at offset 24
    // of the record.
    EXPECT_EQ(calls[0][1], apc + 24);
    EXPECT_EQ(calls[1][0], 0x51u); // normal routine: context and the two arguments
    EXPECT_EQ(calls[1][1], 0x61u);
    EXPECT_EQ(calls[1][2], 0x62u);
    call.call("NtClose", {thread});
    memory::FreeSystem(apc);
}

TEST_F(Exports, TimerApcGoesToTheThreadThatSetIt) {
    std::atomic<uint32_t> wait_status{0};
    std::atomic<uint32_t> apc_context{0};
    std::atomic<Thread*> apc_thread{nullptr}, setter{nullptr};
    ASSERT_EQ(call.call("NtCreateTimer", {out, 0, 0}), STATUS_SUCCESS);
    const uint32_t timer = call.read32(out);
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>& arguments) {
        // The APC context separates this call from the thread's start, which arrives with context
        // 0.
        if (arguments[0] == 0xCAFE) {
            apc_context = arguments[0];
            apc_thread = CurrentThread();
            return 0u;
        }
        // Remembers which thread sets the timer, so that the APC's thread can be compared with it
        // at the end.
        setter = CurrentThread();
        GuestCall on_thread;
        const uint32_t due = memory::AllocateSystem(8, 16);
        // 20,000 units of 100 ns, relative: the timer is due in 2 ms.
        const int64_t two_ms = -20'000;
        std::memcpy(on_thread.base() + due, &two_ms, 8);
        on_thread.call("NtSetTimerEx", {timer, due, PROBE_ADDRESS, 1, 0xCAFE, 0, 0, 0});
        const int64_t long_wait = -100'000'000; // 10 s: the APC ends it
        // The delay must be alertable, or the APC could not end it early.
        wait_status = DelayExecution(&long_wait, true);
        memory::FreeSystem(due);
        return 0u;
    });
    // The thread's handle goes to the next word because the first still holds the timer's.
    ASSERT_EQ(call.call("PsCreateSystemThread", {out + 4, 0, PROBE_ADDRESS, 0, 0}), STATUS_SUCCESS);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {call.read32(out + 4), 0, 0}), STATUS_WAIT_0);
    EXPECT_EQ(wait_status.load(), STATUS_USER_APC);
    EXPECT_EQ(apc_context.load(), 0xCAFEu);
    EXPECT_EQ(apc_thread.load(), setter.load());
    call.call("NtClose", {call.read32(out + 4)});
    call.call("NtClose", {timer});
}

TEST_F(Exports, SuspendedThreadStopsAtItsNextWait) {
    const auto go = MakeEvent(true, false);
    std::atomic<bool> after_wait{false};
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>&) {
        WaitForObjects({&go, 1}, false, nullptr, false);
        after_wait = true;
        return 0u;
    });
    ASSERT_EQ(call.call("PsCreateSystemThread", {out, 0, PROBE_ADDRESS, 0, 0}), STATUS_SUCCESS);
    const uint32_t thread = call.read32(out);
    // The thread must already be blocked on the event, so that the suspension meets it inside a
    // wait.
    ASSERT_TRUE(testing::WaitersReach(go, 1));
    EXPECT_EQ(call.call("NtSuspendThread", {thread, out + 4}), STATUS_SUCCESS);
    // The count before this suspension was 0; the resume further down reports 1.
    EXPECT_EQ(call.read32(out + 4), 0u);
    // The event is set while the thread is suspended. The wait is now satisfied, but the thread
    // may not go on until it is resumed.
    SetEvent(go);
    // Gives the thread 20 ms in which it could wrongly run on and end.
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, timeout(-200'000)}), STATUS_TIMEOUT);
    EXPECT_FALSE(after_wait.load());
    EXPECT_EQ(call.call("NtResumeThread", {thread, out + 4}), STATUS_SUCCESS);
    EXPECT_EQ(call.read32(out + 4), 1u);
    EXPECT_EQ(call.call("NtWaitForSingleObject", {thread, 0, 0}), STATUS_WAIT_0);
    EXPECT_TRUE(after_wait.load());
    call.call("NtClose", {thread});
}

TEST_F(Exports, TimerWithDpcFiresOnTheDpcThread) {
    const uint32_t timer = out;
    const uint32_t dpc = memory::AllocateSystem(DPC_BYTES, 16);
    const auto fired = MakeEvent(true, false);
    std::atomic<uint32_t> dpc_context{0};
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>& arguments) {
        // A DPC routine receives the DPC itself first and its context second.
        dpc_context = arguments[1];
        SetEvent(fired);
        return 0u;
    });
    // Type 1 makes a synchronization timer, so the wait below takes its signal.
    call.call("KeInitializeTimerEx", {timer, 1});
    call.call("KeInitializeDpc", {dpc, PROBE_ADDRESS, 0xD9C});
    const int64_t one_ms = -10'000;
    // The due time is passed by value as two words, low then high: -10,000 becomes 0xFFFFD8F0 and
    // 0xFFFFFFFF. The zero result means the timer was not already set.
    EXPECT_EQ(call.call("KeSetTimer", {timer, static_cast<uint32_t>(one_ms),
                                       static_cast<uint32_t>(one_ms >> 32), dpc}) &
                  0xFF,
              0u);
    EXPECT_EQ(call.call("KeWaitForSingleObject", {timer, 0, 0, 0, 0}), STATUS_WAIT_0);
    // The timer's signal does not show that the DPC has run, since that happens on another thread.
    // This second wait must come before the context is read and the DPC's memory is freed.
    EXPECT_EQ(WaitForObjects({&fired, 1}, false, nullptr, false), STATUS_WAIT_0);
    EXPECT_EQ(dpc_context.load(), 0xD9Cu);
    EXPECT_EQ(call.call("KeCancelTimer", {timer}) & 0xFF, 0u) << "a one-shot timer disarms";
    memory::FreeSystem(dpc);
}

TEST_F(Exports, PeriodicTimerThroughHandles) {
    ASSERT_EQ(call.call("NtCreateTimer", {out, 0, 1}), STATUS_SUCCESS);
    const uint32_t timer = call.read32(out);
    const uint32_t due = timeout(-10'000);
    // The seventh argument is the period, 1 ms; the first expiry is also 1 ms away.
    EXPECT_EQ(call.call("NtSetTimerEx", {timer, due, 0, 0, 0, 0, 1, out + 4}), STATUS_SUCCESS);
    // Each wait takes the signal of this synchronization timer, so three successes need three
    // expiries. A timer that fired once would leave the second wait blocked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call.call("NtWaitForSingleObject", {timer, 0, 0}), STATUS_WAIT_0);
    }
    EXPECT_EQ(call.call("NtCancelTimer", {timer, 0}), STATUS_SUCCESS);
    call.call("NtClose", {timer});
}

// Exception registrations form a list whose head is the first word of the processor block, so
// these tests have to run on a kernel thread that owns one.
class Exceptions : public Exports {
protected:
    // Runs `body` with the call's context on a thread that has a processor block.
    void OnKernelThread(const std::function<void(GuestCall&)>& body) {
        // The lambda captures `body` by reference, which is valid because this function waits for
        // the thread before it returns.
        const auto thread = StartHostThread("exceptions", [&](X86Context& context) {
            GuestCall on_thread;
            on_thread.context.fs_base = context.fs_base;
            body(on_thread);
        });
        ASSERT_TRUE(thread);
        const std::shared_ptr<Object> object = thread;
        // Also lets the tests read what their probes collected without a lock, as the thread has
        // ended by then.
        WaitForObjects({&object, 1}, false, nullptr, false);
    }
};

TEST_F(Exceptions, HandlersAreAskedNewestFirstUntilOneContinues) {
    std::vector<uint32_t> asked;
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>& arguments) {
        asked.push_back(arguments[1]);      // the registration
        // A handler result of 1 passes the exception to the next registration, and 0 resumes
        // execution.
        return asked.size() == 1 ? 1u : 0u; // search on, then continue
    });
    OnKernelThread([&](GuestCall& c) {
        // A registration is two words, the next registration and the handler, so two of them fit
        // at offsets 0 and 8.
        const uint32_t outer = out, inner = out + 8, record = memory::AllocateSystem(80, 16);
        c.write32(outer, EXCEPTION_LIST_END);
        c.write32(outer + 4, PROBE_ADDRESS);
        c.write32(inner, outer);
        c.write32(inner + 4, PROBE_ADDRESS);
        // Makes the inner registration the head, giving the order inner, outer, end of list.
        c.write32(c.context.fs_base, inner);
        c.write32(record, 0xE0001234);
        c.call("RtlRaiseException", {record});
        // Raising fills in the exception address at offset 12 with the place the call returns to.
        EXPECT_EQ(c.read32(record + 12), GuestCall::RETURN_ADDRESS);
        memory::FreeSystem(record);
    });
    ASSERT_EQ(asked.size(), 2u);
    // The inner registration was linked last, so it is asked first.
    EXPECT_EQ(asked[0], out + 8);
    EXPECT_EQ(asked[1], out);
}

TEST_F(Exceptions, UnwindCallsTheFramesAboveTheTarget) {
    std::vector<uint32_t> flags;
    InstallProbe([&](X86Context&, const std::array<uint32_t, 4>& arguments) {
        uint32_t value = 0;
        // The first argument is the exception record, and its flags are the second word.
        guest::Read32(arguments[0] + 4, value);
        flags.push_back(value);
        return 1u;
    });
    OnKernelThread([&](GuestCall& c) {
        const uint32_t outer = out, inner = out + 8;
        c.write32(outer, EXCEPTION_LIST_END);
        c.write32(outer + 4, PROBE_ADDRESS);
        c.write32(inner, outer);
        c.write32(inner + 4, PROBE_ADDRESS);
        c.write32(c.context.fs_base, inner);
        // Unwinds to the outer registration. The inner one is called and unlinked, the target is
        // not called, and 77 is handed back as the return value.
        EXPECT_EQ(c.call("RtlUnwind", {outer, 0, 0, 77}), 77u);
        // The target stays registered and becomes the new head of the list.
        EXPECT_EQ(c.read32(c.context.fs_base), outer);
    });
    ASSERT_EQ(flags.size(), 1u);
    // The flag tells a handler that it is being asked to clean up, not to handle the exception.
    EXPECT_NE(flags[0] & EXCEPTION_UNWINDING, 0u);
}

TEST_F(Exceptions, UnhandledExceptionLogsAndTraps) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The body links no registration of its own before raising, so no handler takes the status.
    // The trap ends the child process of the death test, and the log text is matched there.
    EXPECT_DEATH(OnKernelThread([&](GuestCall& c) { c.call("ExRaiseStatus", {0xC0000005}); }),
                 "unhandled guest exception C0000005 at 00012345");
}

} // namespace
} // namespace kernel
