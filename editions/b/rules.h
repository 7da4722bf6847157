#pragma once

// Edition B's gameplay rule fixes: specials held back against long combos, combos that end at a
// tech-rollable knockdown, string inputs and recoveries repaired, hit spheres enlarged, a special
// that reaches a fighter who slid off its spot, the puddle slip and the acid arena. Both PCs of a
// match run the same fixes on the same guest state; their own state lives in a guest scratch
// block, so a rollback takes it back with the rest of the game.
//
// Everything here runs on the game's main guest thread (hooks and frame-start callbacks).

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace rules {

// The scratch's words; pairs are player 1's then player 2's.
enum ScratchWord : uint32_t {
    CARRIED_HITS = 0,     // hits carried across the game's own count
    SEEN_HITS = 2,        // the game's count last seen
    LAST_MOVE_VALUE = 4,  // the move-record call's last result
    MOVE_VALUE_FRAME = 6, // the frame it changed
    STYLE_MARK = 8,       // the frame of a repaired style change
    HALDO_MARK = 10,
    HALDO_FRAME = 12,
    HIDDEN_HITS = 14, // one word: a hit count kept from the game's hit state
    ILKA_FRAME = 15,
};
inline constexpr uint32_t SCRATCH_WORDS = 17;

// The scratch's guest address, allocated in console memory and zeroed on first use (the first
// frame start), outside the guest-state journal: a rollback must not free what the host keeps.
// 0 while no guest memory was free.
uint32_t Scratch();
uint32_t ScratchWordAt(uint32_t scratch, uint32_t word);
void SetScratchWordAt(uint32_t scratch, uint32_t word, uint32_t value);

// The hits a defender counts for: the game's count, raised by the hits carried for its player
// when that is more; a defender slipping in a puddle counts at least 1.
uint32_t EffectiveHits(uint32_t defender);

// "rules:" lines, 200 in the whole run.
void LogRule(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "combos:" lines of the hit spheres (16) and of the puddle's block check (8).
void LogStringHit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPuddleBlock(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every frame start: the string marks, the style-change repair of the input rings and the hits
// carried per player.
void TrackCombos(uint64_t frame);
// Player 0's or 1's string marks: Haldo's and Ilka's strings leave their recovery early.
void StringMarks(int player);

// At start-up: registers the combo tracking.
void Init();

// Tests: the scratch given back, the line counts from 0.
void ResetForTests();

} // namespace rules

namespace combos {

// On each fighter update, with the hook's context at its entry: enlarges the spheres of chosen
// string hits (the f32 at esp + 8).
void ScaleHitSpheres(X86Context& context);

} // namespace combos

namespace stages {

// At start-up: reads BRUX_TEST_ACID and, when it is set, registers the acid test.
void Init();
// BRUX_TEST_ACID's text (null: unset): "keep" leaves the acid where the game has it.
void ApplyAcidOption(const char* value);
// Every frame start with BRUX_TEST_ACID: on the acid arena, player 1 stands on the acid's
// trigger.
void AcidTest(uint64_t frame);
// Tests: no spot noted, no line logged.
void ResetForTests();

} // namespace stages
