#pragma once

// Edition C's random numbers that agree on both PCs of a netplay match: while on, the game's
// random function, called inside one of six wrapped game functions on the thread that began the
// numbers, draws from SplitMix64 keyed by the outermost wrapper's return address, with a count
// per key. The counts live in a fixed table whose entries belong to a generation: every begin and
// end starts a new one, so the table is never cleared and a draw allocates nothing.
// Begin has the other editions' signature on purpose: a program cannot link both kinds.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace detrandom {

inline constexpr uint32_t TABLE_SLOTS = 2048;

// Remembers the calling thread, stores seed, generation and salt, then turns on.
void Begin(uint32_t seed, int32_t salt);
// Turns off, then starts a new generation.
void End();
bool Active();

// The draw for key `key` with count `count` under (seed, salt).
uint32_t Value(uint32_t seed, uint32_t salt, uint32_t key, uint32_t count);
// The count of `key` in the current generation, moving it on; 0 and nothing kept when every
// slot holds another key. The seeding thread's table: no lock.
uint32_t TakeCount(uint32_t key);
// The slot holding `key` in the current generation, or -1.
int32_t SlotOf(uint32_t key);

// The next value for the calling thread: only while on, inside a wrapper, on the seeding thread.
bool Next(uint32_t& value);

// The calling thread's nesting depth in the wrappers, and its key.
uint32_t Depth();
uint32_t ThreadKey();

// The hook bodies. The random function returns a drawn value without running the game's own
// code; a wrapper names the thread's key at its outermost call while `own` runs.
void RandomHook(X86Context& context, uint8_t* guest_base, X86Func own);
void KeyWrapper(X86Context& context, uint8_t* guest_base, X86Func own);

} // namespace detrandom
