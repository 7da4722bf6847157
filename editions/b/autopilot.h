#pragma once

// Edition B's menu autopilot: presses through the title screens to the main menu, walks the menu
// page to the requested mode's item and, on the 3-column select screen, drives both cursors to
// the requested fighters, mirrors the cursor of a player who picks on the other PC, and exchanges
// the picks with the peer. It presses only on the pad states the pad filter hands it and watches
// the game through its event counters and the select screen's guest words. Phases, the request
// and the hold-point queries are the common autopilot's (runtime/training/autopilot).

#include <cstdint>
#include <string_view>

#include "runtime/training/autopilot/autopilot.h"

struct X86Context;

namespace autopilot {

inline constexpr int32_t MODE_MENU = -2; // only to the main menu

// Start-up flags, read once from the environment.
struct StartUp : StartWords {
    int64_t test_costume = -1; // TQKO_TEST_COSTUME
};
// `edition_env` reads a TQKO_-prefixed variable, `plain_env` an unprefixed one.
StartUp ReadStartUp(const char* (*edition_env)(const char*), const char* (*plain_env)(const char*));

// At start-up: reads the environment and may set out for the main menu.
void Init();
// Sets out for the main menu with the start-up's request; false (with an error line, the
// autopilot staying off) for a word that names no mode; false without a word.
bool Begin(const StartUp& start_up);

// The mode below 8 that a word names, else -1.
int32_t ParseMode(std::string_view word);
// The character a typed name names: -1 for empty or "-", a leading number as it stands, else the
// one character whose name key equals the typed key, or failing that contains it or is contained
// in it; -1 for none or several.
int32_t FindCharacter(std::string_view name);

// Go, Start and BackToMenu are the common ones; an armed hold point also keeps port 0
// connected.
// Back onto the select screen with fresh picks (a rematch).
void Reselect();
// Under the lock: enters `phase` with the press slots cleared, logged.
void SetPhase(Phase phase);
// Picks, pending costume writes and cursor reports back to the request's start.
void ResetPicks();

// The settled pick of player 0 or 1 while a request is carried out.
bool GetPick(int player, int32_t& character, int64_t& costume, int32_t& arena);
// A request is carried out for a netplay player or a watcher: the select screen's own input
// stays away.
bool OwnsSelect();

// Tests: off, with fresh state and these start-up flags.
void ResetForTests(const StartUp& start_up);
int32_t CurrentPhase();

} // namespace autopilot

namespace colours {

// After a pick (player 0 or 1): a pick made holding LT takes the costume's other colours.
void PickedWithLt(X86Context& context, uint32_t player);
// At the hand-over: the picks' colours, and P2's other colours when both players would look the
// same.
void AvoidClash();

} // namespace colours
