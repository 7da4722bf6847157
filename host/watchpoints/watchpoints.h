#pragma once

// Write watchpoints on this process's memory, reported on the writing thread. Two mechanisms:
// the processor's debug registers, as one data breakpoint per watch on every thread of the
// process (those running when it is added and every thread started after), through
// perf_event_open; or page protection: the watched page is read-only, a write to it faults, the
// page opens for one single step of the writing instruction and closes again. A hit handler runs
// in signal context: it may only make calls that are safe there.

#include <cstdint>
#include <string>

#include "host/signals/signals.h"

namespace host::watchpoints {

// As many as the processor has debug registers.
inline constexpr uint32_t MAX_WATCHES = 4;

struct Hit {
    uint32_t watch = 0;     // the index it was added under
    uint64_t old_value = 0; // the watched bytes before and after the write (little-endian)
    uint64_t new_value = 0;
    uintptr_t pc = 0;              // an address inside the writing instruction
    uint64_t thread = 0;           // kernel thread id
    const void* context = nullptr; // the writing thread's ucontext
};
using HitHandler = void (*)(const Hit& hit);

// A watched range: 1, 2, 4 or 8 bytes at a multiple of the length, and optionally the same bytes
// mapped at a second address (written there too, never watched with debug registers).
struct Range {
    uint8_t* at = nullptr;
    uint32_t length = 4;
    uint8_t* alias = nullptr;
};

// Installs the trap handler and keeps `handler`; once, before the first watch. False when the
// host refused the handler.
bool Start(HitHandler handler);

enum class Added { Yes, NoRoom, Unavailable };

// Watch `index` (below MAX_WATCHES) with a debug register, holding `current` now. NoRoom when a
// thread has no free debug register, Unavailable when the kernel gives no breakpoints (with its
// reason in `why`).
Added AddDebugRegisterWatch(uint32_t index, const Range& range, uint64_t current, std::string* why);

// Watch `index` by page protection; the range's page must be mapped and readable. False when
// its protection cannot be changed.
bool AddPageWatch(uint32_t index, const Range& range);
// Closes the page (and alias page) of page watch `index` again: another owner of their
// protection may have opened them since.
void ProtectPage(uint32_t index);

// Ends watch `index` for good: no more hits. A page watch's page opens at its next write.
void Remove(uint32_t index);

// The fault handler of the page watches, for the process's fault chain: takes write faults on
// their pages. Must come after every handler that owns page protection of its own.
bool OnPageFault(const host::signals::Fault& fault);

} // namespace host::watchpoints
