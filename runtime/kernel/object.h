#pragma once

// Kernel objects: the host objects behind guest handles and guest dispatcher headers. Every field
// of the dispatcher state is guarded by the one dispatcher lock (dispatcher.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kernel {

enum class ObjectKind : uint32_t {
    Event = 0,
    Semaphore = 1,
    Mutant = 2,
    Timer = 3,
    Thread = 4,
    File = 5,
    SymbolicLink = 6,
    Other = 9,
};

class Thread;
struct WaitBlock;

class Object : public std::enable_shared_from_this<Object> {
public:
    explicit Object(ObjectKind kind, bool notification = false);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const ObjectKind kind;
    std::string name;

    // Dispatcher state, under the dispatcher lock.
    uint32_t header = 0;             // guest dispatcher header bound to this object, 0 when none
    int32_t signal_state = 0;        // events, timers, threads: 0 or 1; semaphores: the count;
                                     // mutants: 1 when free, 1 - recursion while owned
    int32_t limit = 0;               // semaphores: the highest count
    bool notification = false;       // a signal releases every waiter and stays until reset
    Thread* owner = nullptr;         // mutants: the owning thread, null when free
    uint32_t recursion = 0;          // mutants: how often the owner acquired it
    bool abandoned = false;          // mutants: the owner ended while holding it
    std::vector<WaitBlock*> waiters; // threads waiting on this object, oldest first
    uint64_t journal_mark = 0;       // journal generation in which the state was last recorded
};

} // namespace kernel
