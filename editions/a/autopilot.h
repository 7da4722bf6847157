#pragma once

// Edition A's menu autopilot: drives the game from its attract screens or a finished match to the
// main menu, through a menu action into the select screen, and picks the requested fighters (or
// lets the players, or the netplay peer, pick) until the match begins. It presses only on the
// controller states the pad filter hands it and watches the game through its event counters and
// the select screen's guest words.

#include <cstdint>
#include <string_view>

#include "runtime/training/autopilot/autopilot.h"

namespace autopilot {

// The start-up variables, read once.
using StartUp = StartWords;

// From the edition's start-up: takes the variables and may set out for the main menu.
void Init();
// Sets out for the main menu with the start-up's request; false (with an error line, and the
// autopilot off) for a mode word that names no mode, also when it is not set.
bool Begin(const StartUp& start_up);
// Edition A's mode words: exact words, else a raw menu-action number, else -1.
int32_t ParseMode(std::string_view word);

// The request's character for a word: -1 for empty or "-", the leading decimal digits, else the
// first name of the game's table with the same key; -1 when none.
int32_t ResolveCharacter(std::string_view word);

void Restart(const Request& request);
void Reselect();
bool GetPick(int side, int32_t& character, int64_t& costume_flags, int32_t& arena);
bool ContentUnlocked();

// Tests: the autopilot's own state back to off, with these start-up flags.
void ResetForTests(const StartUp& start_up);
// Tests: the current phase.
int32_t CurrentPhase();

} // namespace autopilot

namespace colours {

// When both players have the same character in the same costume and colours, P2 takes the other
// colours.
void AvoidClash();

} // namespace colours
