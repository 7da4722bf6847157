/*
 * Keeps a host-side queue of guest record addresses and runs their routines one at a time on a
 * thread that the first successful queueing starts. Queueing stores the arguments in the guest
 * record and appends its address; the thread pops the address, copies the fields out and calls the
 * guest with the lock released. One mutex guards the queue, the started flag and the inserted-flag
 * changes made along the way.
 */
#include "runtime/kernel/dpc.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/thread.h"

namespace kernel {
namespace {

struct DpcQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<uint32_t> records;
    bool started = false;
};

DpcQueue& Queue() {
    static auto* queue = new DpcQueue; // never destroyed: detached threads use it to the end
    return *queue;
}

// The upper bound keeps dpc + DPC_BYTES from wrapping: with 28 bytes, the highest address it lets
// through is 0xFFFFFFE3.
bool Reachable(uint32_t dpc) {
    return dpc != 0 && dpc <= 0xFFFFFFFF - DPC_BYTES && memory::IsCommitted(dpc, DPC_BYTES);
}

void DpcThreadBody(X86Context& context) {
    auto& queue = Queue();
    for (;;) {
        uint32_t arguments[4];
        uint32_t routine;
        {
            std::unique_lock guard(queue.lock);
            queue.wake.wait(guard, [&] { return !queue.records.empty(); });
            const uint32_t dpc = queue.records.front();
            queue.records.pop_front();
            // Tested again because the guest may have released the memory since queueing; the
            // record is then dropped without a call.
            if (!Reachable(dpc)) {
                continue;
            }
            guest::Write<uint8_t>(dpc + DPC_INSERTED, 0);
            // Copied under the lock, so a QueueDpc that reuses the record afterwards cannot change
            // the arguments of this call.
            routine = guest::ReadOr<uint32_t>(dpc + DPC_ROUTINE);
            arguments[0] = dpc;
            arguments[1] = guest::ReadOr<uint32_t>(dpc + DPC_CONTEXT);
            arguments[2] = guest::ReadOr<uint32_t>(dpc + DPC_ARGUMENT1);
            arguments[3] = guest::ReadOr<uint32_t>(dpc + DPC_ARGUMENT2);
        }
        if (routine != 0) {
            X86Context::callGuest(context, routine, arguments, 4);
        }
    }
}

} // namespace

void InitializeDpc(uint32_t dpc, uint32_t routine, uint32_t context) {
    if (!Reachable(dpc)) {
        return;
    }
    guest::FillBytes(dpc, 0, DPC_BYTES);
    guest::Write(dpc, DPC_TYPE);
    guest::Write32(dpc + DPC_ROUTINE, routine);
    guest::Write32(dpc + DPC_CONTEXT, context);
}

bool QueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
    if (!Reachable(dpc)) {
        return false;
    }
    auto& queue = Queue();
    bool start = false;
    {
        std::lock_guard guard(queue.lock);
        // A set flag counts only when the address is queued too, so a stray nonzero byte there
        // does not block the record.
        if (guest::ReadOr<uint8_t>(dpc + DPC_INSERTED) != 0 &&
            std::find(queue.records.begin(), queue.records.end(), dpc) != queue.records.end()) {
            return false;
        }
        guest::Write<uint8_t>(dpc + DPC_INSERTED, 1);
        guest::Write32(dpc + DPC_ARGUMENT1, argument1);
        guest::Write32(dpc + DPC_ARGUMENT2, argument2);
        queue.records.push_back(dpc);
        // Decided under the lock, so that of several first callers just one starts the thread.
        start = !queue.started;
        queue.started = true;
    }
    if (start) {
        StartHostThread("dpc", DpcThreadBody);
    }
    queue.wake.notify_one();
    return true;
}

// Once the thread has popped a record this returns false, although its routine may still be about
// to run.
bool RemoveDpc(uint32_t dpc) {
    auto& queue = Queue();
    std::lock_guard guard(queue.lock);
    const auto found = std::find(queue.records.begin(), queue.records.end(), dpc);
    if (found == queue.records.end()) {
        return false;
    }
    queue.records.erase(found);
    if (Reachable(dpc)) {
        guest::Write<uint8_t>(dpc + DPC_INSERTED, 0);
    }
    return true;
}

size_t QueuedDpcCount() {
    auto& queue = Queue();
    std::lock_guard guard(queue.lock);
    return queue.records.size();
}

} // namespace kernel
