#pragma once

// Edition C's menu autopilot: drives the game from its title screens to the main menu, through
// its menus to the character select grid or the kart race select, and walks the cursors there to
// the requested fighters or karts (or lets the players, or the netplay peer, pick). It presses
// only on the controller states the pad filter hands it, and in netplay it exchanges the picks
// made by hand with the other PC so that both games show the same ones.

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/training/autopilot/autopilot.h"

namespace autopilot {

// Edition C's phases; 0 to 5 are the shared ones.
inline constexpr int32_t PHASE_KART_SELECT = 6;
inline constexpr int32_t PHASE_DONE = 7;
inline constexpr int32_t MODE_KART_RACE = 7;

// The start-up variables, read once.
struct StartUp : StartWords {
    std::string_view track; // TQN_TRACK
};
StartUp ReadStartUp();

// From the edition's start-up: takes the variables and may set out for the main menu.
void Init();
// Sets out for the main menu with the start-up's request; false (with an error line, and the
// autopilot off) for a mode word that names no mode, also when it is not set.
bool Begin(const StartUp& start_up);

// The mode words, compared exactly; a word that begins with a digit is a number in automatic
// base (a raw menu action); -1 for anything else.
int32_t ModeByWord(std::string_view word);
int32_t ParseMode(std::string_view word);

// A character for a word: -1 for empty or "-", the leading decimal digits, else the character
// table's entry whose name has the word's key (after the alias table); -1 when none.
int32_t FindCharacter(std::string_view word);

// A typed full name and the game's short name for the same character.
struct Alias {
    std::string_view full;
    std::string_view short_name;
};
// Tests: the alias pairs in force (the product's table is empty).
void SetAliasesForTests(std::span<const Alias> aliases);

// Under the lock: the kart race's track counter (the start's seed) and word.
void SetTrack(uint32_t counter, std::string_view word);
// The picks again for a rematch: the kart select for a kart race, else the select grid.
void Reselect();
// Under the lock: enters `phase` with its set-up, time stamp and log line.
void EnterPhase(int32_t phase);
// Under the lock: the pick state of both players back to the request's.
void ResetPicks();

// A kart race's track word the kart select offers (or empty: the seed's).
bool KnownTrack(std::string_view word);
// The player's (0 or 1) known pick: character and costume word (bit 0 costume, bit 1 colours).
bool GetPick(int player, int32_t& character, uint32_t& costume);
// The player's picked arena, -1 for none.
int32_t RequestedArena(int player);
// The character select screen is up and its cursors take presses.
bool CursorReady();

// Helpers of the step, under the lock.
void UnlockAll();
void UnlockForPractice();
void LogPorts(const char* label);
void SyncPicks();
// The player (0 or 1) a port drives on the select grid, -1 for none.
int32_t SlotPlayer(int32_t port);
// The first grid direction (0 left, 1 right, 2 up, 3 down) on the game's cursor path from one
// slot to another; -1 for none, for the same slot or for a target of 64 or more.
int32_t GridPath(int32_t from, int32_t to);
void ReadyKart();

// The character in a grid slot, and whether a character can be picked.
uint32_t SlotCharacter(uint32_t slot);
bool Selectable(uint32_t character);

// Tests: the autopilot's own state back to off, with these start-up flags.
void ResetForTests(const StartUp& start_up);
// Tests: the current phase and the target (character or kart) of a player.
int32_t CurrentPhase();
int32_t Target(int player);
// Tests: the kart select's wanted track.
uint32_t WantedTrack();

} // namespace autopilot

namespace colours {

// When both players have the same character in the same costume and colours, P2 takes the other
// colours.
void AvoidClash();

} // namespace colours
