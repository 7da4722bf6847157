#include "runtime/netplay/tasks/fiber.h"

#include <cstring>
#include <cxxabi.h>
#include <exception>

#include "host/memory/memory.h"
#include "host/signals/signals.h"
#include "runtime/shell/log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define SFIBER_ASAN 1
#endif

extern "C" void sfiber_Start();
extern "C" void sfiber_Enter(void* argument, sfiber::Function function);

namespace sfiber {
namespace {

inline constexpr uint64_t REGION_BYTES = MAX_FIBERS * SLOT_BYTES;
// The initial switch frame: seven words below the start routine's return address, which sits
// 24 bytes under the stack base so that the start routine calls with a 16-byte aligned stack.
inline constexpr uint64_t START_RETURN_OFFSET = 24;
inline constexpr uint64_t FRAME_WORDS = 7;

// A new fiber starts with the creating thread's floating-point control state (on this host the
// x87 default is 0x37F), so that switches between them need not reload it.
uint32_t ThreadMxcsr() {
    uint32_t value = 0;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value & ~0x3Fu;
}

uint16_t ThreadFpuControl() {
    uint16_t value = 0;
    asm volatile("fnstcw %0" : "=m"(value));
    return value;
}

struct Slot {
    bool alive = false;
    bool committed = false;
    void* saved_sp = nullptr;
};

uint8_t* g_region = nullptr;
Slot g_slots[MAX_FIBERS];
void* g_thread_sp = nullptr;
int g_current = -1;
bool g_reported_catch = false;

uint8_t* SlotStart(int index) {
    return g_region + static_cast<uint64_t>(index) * SLOT_BYTES;
}

bool ValidIndex(int index) {
    return index >= 0 && index < MAX_FIBERS;
}

// True inside a catch handler: the C++ ABI's per-thread globals start with the list of caught
// exceptions (std::current_exception would take a reference on every switch).
bool InsideCatch() {
    return *reinterpret_cast<void* const*>(abi::__cxa_get_globals()) != nullptr;
}

void** SavedPointerOf(int index) {
    return index < 0 ? &g_thread_sp : &g_slots[index].saved_sp;
}

// Under AddressSanitizer every switch is announced, or it takes the fiber stacks for overflows
// of the thread's stack. The thread's own stack is learnt at the first switch away from it.
#if SFIBER_ASAN
const void* g_thread_stack_bottom = nullptr;
size_t g_thread_stack_size = 0;
int g_switched_from = -1;
#endif

void BeginSwitch([[maybe_unused]] void** fake_stack, [[maybe_unused]] int target) {
#if SFIBER_ASAN
    g_switched_from = g_current;
    if (target < 0) {
        __sanitizer_start_switch_fiber(fake_stack, g_thread_stack_bottom, g_thread_stack_size);
    } else {
        __sanitizer_start_switch_fiber(fake_stack, SlotStart(target) + GUARD_BYTES, STACK_BYTES);
    }
#endif
}

void EndSwitch([[maybe_unused]] void* fake_stack) {
#if SFIBER_ASAN
    const void* from_bottom = nullptr;
    size_t from_size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &from_bottom, &from_size);
    if (g_switched_from < 0 && g_thread_stack_bottom == nullptr) {
        g_thread_stack_bottom = from_bottom;
        g_thread_stack_size = from_size;
    }
#endif
}

// Suspended stacks are copied out and written back whole (rollback); the sanitizer's marks for
// the frames on them would not match the bytes written back, so they are cleared.
void ForgetStackMarks([[maybe_unused]] const uint8_t* from, [[maybe_unused]] uint64_t size) {
#if SFIBER_ASAN
    __asan_unpoison_memory_region(from, size);
#endif
}

} // namespace

int Create(Function function, void* argument) {
    if (!g_region) {
        g_region = host::memory::Reserve(REGION_BYTES);
        if (!g_region) {
            logMessage(3, "sfiber: cannot reserve %zu MB for fiber stacks",
                       static_cast<size_t>(REGION_BYTES >> 20));
            return -1;
        }
        // A fault on a guard page must still find a stack for the crash filter.
        host::signals::UseAlternateStack();
    }
    int index = 0;
    while (index < MAX_FIBERS && g_slots[index].alive) {
        ++index;
    }
    if (index == MAX_FIBERS) {
        logMessage(3, "sfiber: all %d fiber slots in use", MAX_FIBERS);
        return -1;
    }
    Slot& slot = g_slots[index];
    if (!slot.committed) {
        if (!host::memory::Protect(SlotStart(index) + GUARD_BYTES, STACK_BYTES,
                                   host::memory::Access::ReadWrite)) {
            logMessage(3, "sfiber: cannot commit fiber stack %d", index);
            return -1;
        }
        slot.committed = true;
    }
    auto* frame = reinterpret_cast<uint64_t*>(StackBase(index) - START_RETURN_OFFSET) - FRAME_WORDS;
    std::memset(frame, 0, (FRAME_WORDS + 1) * sizeof(uint64_t));
    const uint32_t mxcsr = ThreadMxcsr();
    const uint16_t fpu_control = ThreadFpuControl();
    std::memcpy(frame, &mxcsr, sizeof(mxcsr));
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + 4, &fpu_control, sizeof(fpu_control));
    frame[3] = reinterpret_cast<uint64_t>(function); // r13
    frame[4] = reinterpret_cast<uint64_t>(argument); // r12
    frame[7] = reinterpret_cast<uint64_t>(&sfiber_Start);
    slot.saved_sp = frame;
    slot.alive = true;
    return index;
}

void Destroy(int index) {
    if (!ValidIndex(index)) {
        return;
    }
    if (index == g_current) {
        logMessage(3, "sfiber: a fiber cannot destroy itself");
        return;
    }
    g_slots[index].alive = false;
    g_slots[index].saved_sp = nullptr;
}

void SwitchTo(int index) {
    if (index == g_current) {
        return;
    }
    if (!g_reported_catch && InsideCatch()) {
        g_reported_catch = true;
        logMessage(3, "sfiber: switch to fiber %d inside a catch block", index);
    }
    void* target = nullptr;
    if (index < 0) {
        index = -1;
        target = g_thread_sp;
    } else {
        if (index >= MAX_FIBERS || !g_slots[index].alive) {
            logMessage(3, "sfiber: switch to dead fiber %d", index);
            return;
        }
        target = g_slots[index].saved_sp;
    }
    void** save = SavedPointerOf(g_current);
    void* fake_stack = nullptr;
    BeginSwitch(&fake_stack, index);
    g_current = index;
    SwitchContext(save, target);
    EndSwitch(fake_stack);
}

int Current() {
    return g_current;
}

bool IsAlive(int index) {
    return ValidIndex(index) && g_slots[index].alive;
}

int Count() {
    int count = 0;
    for (const Slot& slot : g_slots) {
        count += slot.alive ? 1 : 0;
    }
    return count;
}

uint64_t StackBytes() {
    uint64_t bytes = 0;
    for (int i = 0; i < MAX_FIBERS; ++i) {
        if (g_slots[i].alive && g_slots[i].saved_sp && i != g_current) {
            bytes += StackBase(i) - static_cast<uint8_t*>(g_slots[i].saved_sp);
        }
    }
    return bytes;
}

void Save(std::vector<uint8_t>& out) {
    out.clear();
    const auto append = [&out](const void* bytes, size_t size) {
        const auto* from = static_cast<const uint8_t*>(bytes);
        out.insert(out.end(), from, from + size);
    };
    const uint32_t n = static_cast<uint32_t>(Count());
    out.reserve(sizeof(n) + StackBytes() + n * 12);
    append(&n, sizeof(n));
    for (int i = 0; i < MAX_FIBERS; ++i) {
        if (!g_slots[i].alive) {
            continue;
        }
        const auto* sp = static_cast<const uint8_t*>(g_slots[i].saved_sp);
        const uint32_t slot = static_cast<uint32_t>(i);
        const uint64_t size = StackBase(i) - sp;
        ForgetStackMarks(sp, size);
        append(&slot, sizeof(slot));
        append(&size, sizeof(size));
        append(sp, size);
    }
}

void Load(const std::vector<uint8_t>& in) {
    if (g_current != -1) {
        logMessage(3, "sfiber: load while fiber %d runs", g_current);
        return;
    }
    for (Slot& slot : g_slots) {
        slot.alive = false;
        slot.saved_sp = nullptr;
    }
    uint32_t n = 0;
    if (in.size() < sizeof(n)) {
        return;
    }
    std::memcpy(&n, in.data(), sizeof(n));
    size_t at = sizeof(n);
    for (uint32_t record = 0; record < n; ++record) {
        uint32_t slot = 0;
        uint64_t size = 0;
        std::memcpy(&slot, in.data() + at, sizeof(slot));
        std::memcpy(&size, in.data() + at + sizeof(slot), sizeof(size));
        at += sizeof(slot) + sizeof(size);
        uint8_t* sp = StackBase(static_cast<int>(slot)) - size;
        ForgetStackMarks(sp, size);
        std::memcpy(sp, in.data() + at, size);
        at += size;
        g_slots[slot].alive = true;
        g_slots[slot].saved_sp = sp;
    }
}

uint8_t* StackBase(int index) {
    return SlotStart(index) + SLOT_BYTES;
}

} // namespace sfiber

// Runs a fiber's function. The start routine beneath ends the unwind information, so an
// exception the function does not catch stops here.
extern "C" void sfiber_Enter(void* argument, sfiber::Function function) {
    sfiber::EndSwitch(nullptr);
    try {
        function(argument);
    } catch (...) {
        logMessage(3, "sfiber: an exception left fiber %d", sfiber::Current());
        std::terminate();
    }
    logMessage(3, "sfiber: the function of fiber %d returned", sfiber::Current());
}
