#pragma once

// The game middleware's server lock, replaced by one host recursive mutex whose holder is known:
// a thread may nest lock entries and balances them with unlock entries. An unlock on a thread
// that holds nothing releases nothing. Failing to take the mutex ends the program.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace cri {

void Lock();
void Unlock();
// True when the calling thread holds the lock.
bool HeldHere();
// The host thread id of the holder, 0 while it is free (informative only).
unsigned long Holder();

// The hook bodies over the game's own function `own`: the lock entry takes the lock and runs
// `own`; the unlock entry runs `own` and releases; the locked entry brackets `own` with both,
// releasing also when `own` is left by an exception.
void LockEntry(X86Context& context, uint8_t* guest_base, X86Func own);
void UnlockEntry(X86Context& context, uint8_t* guest_base, X86Func own);
void LockedEntry(X86Context& context, uint8_t* guest_base, X86Func own);
// eax = 1 when the calling thread holds the lock, else 0; pops its return address.
void HeldEntry(X86Context& context, uint8_t* guest_base);

// The middleware's wait for its start flag: polls the word every 2 ms on the host clock until it
// is non-zero, sets `started` to 1 and returns what the guest function `start` answers for
// `start_argument`.
struct StartFlag {
    uint32_t flag = 0;
    uint32_t started = 0;
    uint32_t start = 0;
    uint32_t start_argument = 0;
};
void WaitForStart(const StartFlag& words, X86Context& context);

} // namespace cri
