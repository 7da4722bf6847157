#pragma once

// The menu autopilot's common part: its phases, the request a start makes, and the operations
// every edition's autopilot shares. All autopilot state of a program lives in one data record
// under one mutex; the pad callback's step and the launcher link thread both take it, always
// before the netplay picks mutex. Times are on the host's steady clock.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "runtime/training/autopilot_steps.h"
#include "runtime/training/game_adapter.h"

namespace autopilot {

enum class Phase : int32_t {
    Off = 0,    // nothing is pressed
    ToMenu = 1, // waiting for the game to enter its main menu
    Settle = 2, // at the main menu with a request to carry out
    Hold = 3,   // at the main menu, waiting for a start
    Choose = 4, // pressing through the main menu until a menu action
    Select = 5, // on the select screen
    Done = 6,   // nothing is pressed until a new phase is entered
};

// The logged name ("off", "to menu", ...); "?" for a number outside the table.
const char* PhaseName(int32_t phase);

// A character value: none given (or picked by hand by the local player), or picked by the other
// player and sent over netplay.
inline constexpr int32_t ANY_CHARACTER = -1;
inline constexpr int32_t PEER_PICKS = -2;

// What a start asks of an autopilot.
struct Request {
    int32_t mode = -1;
    std::string words[2];                // per player: empty, "-", digits or a name
    int32_t characters[2] = {-1, -1};    // resolved; ANY_CHARACTER or PEER_PICKS
    bool unlock = false;                 // open all built-in content before picking
    int32_t side = -1;                   // this player's side for netplay, else -1
    bool watch = false;                  // only watching; both sides' picks come from the feed
    bool hand_pick[2] = {};              // per player: picks by hand on the select screen
    int64_t costume_flags[2] = {-1, -1}; // per player, forced with a given character; -1 none
};

// A start mode whose players, in a netplay match, pick by hand when their character word is
// empty; with `costumes`, the start's extra numbers are their costume flags.
struct HandPickedMode {
    std::string_view word;
    bool costumes = false;
};
// How an edition's starts become requests: its mode number for a word, and its hand-picked modes.
struct StartModes {
    int32_t (*mode)(std::string_view word) = nullptr;
    std::span<const HandPickedMode> hand_picked;
};
// The edition's, defined once by it.
extern const StartModes START_MODES;

// The request of a launcher start: the edition's mode, both character words, content unlocked,
// the start's watch flag and, online and not watching, its side (else -1); in a netplay match of
// a hand-picked mode, each player with an empty word picks by hand.
Request RequestFrom(const StartRequest& start);

// The shared state. The edition's part keeps its own further state under the same `lock` and
// names its counters and guest words once, from its start-up.
struct Data {
    std::mutex lock;
    int32_t phase = 0;
    uint64_t phase_ns = 0;
    bool go = false;      // the hold point is armed
    bool pending = false; // a request waits to be carried out
    uint32_t menu_visits_at = 0;
    Request request;
    // The game's main-menu entry count.
    uint32_t (*main_menu_visits)() = nullptr;
    // The one-hit test's words: the game mode word and both players' float health.
    uint32_t mode_word = 0;
    uint32_t health[2] = {};
    // The edition's "done" phase: not busy, like off and hold; the numbers above it are busy.
    int32_t done_phase = static_cast<int32_t>(Phase::Done);
};

// The program's record.
Data& Shared();

// Under the lock: enters `phase` with the time stamp, logging "autopilot: <name>" when `logged`.
void Enter(Data& data, Phase phase, bool logged);
// Under the lock: seconds since the phase was entered.
double Elapsed(const Data& data);

// An edition's steps of the common phases that press; each gets the seconds since its phase was
// entered.
struct PhaseSteps {
    void (*toMenu)(Data& data, uint32_t port, input::PadState& pad, double elapsed) = nullptr;
    void (*settle)(Data& data, double elapsed) = nullptr;
    void (*choose)(Data& data, uint32_t port, input::PadState& pad, double elapsed) = nullptr;
    void (*select)(Data& data, uint32_t port, input::PadState& pad, double elapsed) = nullptr;
};
// Under the lock: the step of the data's phase; false, with nothing done, for any other phase.
bool RunStep(Data& data, const PhaseSteps& steps, uint32_t port, input::PadState& pad);

// AtHold and IsBusy (autopilot_steps.h): numbers above done count as busy.
// A name's key: letters and digits only, upper-cased.
std::string NameKey(std::string_view name);
// A character word that is no name: true with -1 for an empty word or "-", and with its leading
// decimal digits for a word that begins with one (-1 past the signed 32-bit range); false for a
// name.
bool CharacterByNumber(std::string_view word, int32_t& character);

// Arms the hold point and clears a pending request; from off, sets out for the main menu.
void Go();
// Only at the hold point: takes the request and settles; false (and nothing changes) elsewhere.
bool Start(const Request& request);
// Back towards the main menu, where it holds.
void BackToMenu();

// A mode word and its number.
struct ModeWord {
    std::string_view word;
    int32_t mode;
};
// The mode for a word: the table's (compared exactly), a word that begins with a decimal digit
// read as an integer in automatic base (a raw menu action), else -1 (also for an empty word).
int32_t ParseModeIn(std::string_view word, std::span<const ModeWord> table);

// The start-up variables every edition's autopilot reads.
struct StartWords {
    bool training = false;   // BRUX_TRAINING
    bool versus = false;     // BRUX_VERSUS
    bool hold = false;       // the edition's AUTOPILOT_HOLD: never pick on the select screen
    bool one_hit = false;    // the edition's TEST_ONE_HIT
    bool unlock_all = false; // the edition's UNLOCK_ALL, or a character given
    const char* mode_word = nullptr; // null: the autopilot stays off
    std::string_view p1, p2;
};
// `edition_env` reads an edition-prefixed variable, `plain_env` an unprefixed one. Without
// AUTOPILOT, training starts practice and versus the versus mode.
StartWords ReadStartWords(const char* (*edition_env)(const char*),
                          const char* (*plain_env)(const char*));

// The table's mode for a start word; -1 with an error line listing `known` for a word it does
// not name.
int32_t StartMode(const char* word, std::span<const ModeWord> table, const char* known);

// Under the lock: a new request for `mode` with the start words' characters and unlock, pending,
// setting out for the main menu.
void SetOut(Data& data, int32_t mode, const StartWords& words);

// Frame-start callback while the game mode word is 0: keeps P1's health at 0.5 or more and P2's
// at 0.01 or less.
void OneHitTest(uint64_t frame);

} // namespace autopilot
