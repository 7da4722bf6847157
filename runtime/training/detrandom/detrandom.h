#pragma once

// Random numbers that agree on both PCs of a netplay match: while on, the game's random calls
// draw from SplitMix64 keyed by where they come from (a call site, or the thread's key set by
// the key wrappers) with a counter per key, instead of from the game's generator. The session
// begins them anew every simulated frame with the frame number as salt, so a frame run again
// draws the same numbers. Begin, End and the draws belong to the thread that began them; the
// key wrappers may run on any thread.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace detrandom {

// Constant of the call-site draws: any fixed value both PCs share.
inline constexpr uint32_t CALL_SITE_CONSTANT = 0x43525452;

// Stores seed and salt, empties the counters, remembers the calling thread, then turns on.
void Begin(uint32_t seed, int32_t salt);
// Turns off, then empties the counters.
void End();
bool Active();
// True while on and called from the thread that began the numbers.
bool OnBeginningThread();

// The 64-bit draw for `key` with counter `counter` under (seed, salt) and the constant.
uint64_t Mix(uint32_t seed, int32_t salt, uint32_t constant, uint32_t key, uint32_t counter);
// The C library's rand() value of a draw (15 bits), and the game generator's (32 bits).
uint32_t CallSiteValue(uint64_t draw);
uint32_t ThreadKeyValue(uint64_t draw);

// The next draws of the current numbers (counters move on); the beginning thread only.
uint32_t NextCallSite(uint32_t return_address);
uint32_t NextThreadKey(uint32_t key);

// The calling thread's nesting depth in the key wrappers, and its key.
uint32_t Depth();
uint32_t ThreadKey();

// The hook bodies. The C library's rand(): drawn by call site on the beginning thread, else the
// game's own, whose result goes to `note_own`. The game's generator: drawn by thread key on the
// beginning thread inside a key wrapper, else the game's own. A key wrapper: the outermost call
// names the thread's key (its return address) while `own` runs.
void CallSiteRandom(X86Context& context, uint8_t* guest_base, X86Func own,
                    void (*note_own)(uint32_t));
void ThreadKeyRandom(X86Context& context, uint8_t* guest_base, X86Func own);
void KeyWrapper(X86Context& context, uint8_t* guest_base, X86Func own);

} // namespace detrandom
