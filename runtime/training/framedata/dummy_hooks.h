#pragma once

// The practice dummy's three game hooks, one body for every edition over its guest words: the
// attack routine (notes the frame an attack runs), the fighter decision (the dummy blocks or takes
// its tech roll) and the knockdown guard (reports whether the dummy rolled out of a knockdown).
// Each runs on the guest thread that calls the game function and forwards to the game's own
// function `own` unless it answers itself.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace framedata {

// An edition's guest words of the dummy.
struct DummyData {
    uint32_t currentFighter = 0;     // word naming the fighter record whose routine runs
    uint32_t fighterRecords[2] = {}; // words naming player 1's and player 2's fighter records
    uint32_t decisionWordOffset = 0; // the word of a fighter record a decision names it by
};

// While the measurement runs: notes the attack frame of the side whose fighter is current.
void AttackRoutineHook(X86Context& context, uint8_t* guest_base, const DummyData& data,
                       X86Func own);
// (fighter word, decision kind): the dummy's decisions answer at once (popping only the return
// address; the arguments are the caller's); every other decision is the game's.
void DecisionHook(X86Context& context, uint8_t* guest_base, const DummyData& data, X86Func own);
// Arms a tech-roll report when the dummy's fighter is current and reports it on every way out,
// also when the game's function is left by an exception.
void KnockdownHook(X86Context& context, uint8_t* guest_base, const DummyData& data, X86Func own);

} // namespace framedata
