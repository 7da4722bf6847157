#pragma once

// Fibers: up to 256 host stacks of 1 MB in one reserved region, entered from the game's main
// guest thread only (no lock), with a context switch of our own that makes no system call. A
// suspended fiber's whole state lies on its stack from its saved stack pointer up, so Save and
// Load can take every suspended fiber out and put it back exactly (the rollback of suspended
// guest tasks). The thread's own stack is fiber -1.

#include <cstdint>
#include <vector>

namespace sfiber {

inline constexpr int MAX_FIBERS = 256;
inline constexpr uint64_t GUARD_BYTES = 0x1000;
inline constexpr uint64_t STACK_BYTES = 0x100000;
inline constexpr uint64_t SLOT_BYTES = GUARD_BYTES + STACK_BYTES;

using Function = void (*)(void* argument);

// Prepares the lowest free slot to run function(argument) on its first switch; the slot, or -1
// (logged) when no address space, slot or memory is left. The function must never return.
int Create(Function function, void* argument);
// Frees a suspended slot; its stack stays committed for the next Create.
void Destroy(int index);
// Suspends the running fiber and resumes `index` (-1: the thread's own stack).
void SwitchTo(int index);
int Current();
bool IsAlive(int index);
int Count();
// Bytes of every suspended fiber's used stack.
uint64_t StackBytes();

// Every alive fiber's stack, host byte order: u32 n, then n times {u32 slot, u64 size, bytes}.
void Save(std::vector<uint8_t>& out);
// Makes exactly the fibers of `in` alive again (trusted: only lists from Save); refused while a
// fiber runs.
void Load(const std::vector<uint8_t>& in);

// The bottom of slot `index`'s stack (its highest address), for tests and diagnostics.
uint8_t* StackBase(int index);

// The low-level switch: pushes the callee-saved state, stores the stack pointer at `save`, loads
// `resume` and pops the state found there.
extern "C" void sfiber_SwitchContext(void** save, void* resume);
inline void SwitchContext(void** save, void* resume) {
    sfiber_SwitchContext(save, resume);
}

} // namespace sfiber
