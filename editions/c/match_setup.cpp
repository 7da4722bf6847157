// Edition C's game adapter operations that apply the launcher's start and rematch commands and
// read the match's outcome, with the select-screen hooks that make a netplay match use the
// agreed picks and arena.

#include "editions/c/match_setup.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/events/test_arena.h"
#include "runtime/training/game_adapter.h"

namespace match {

namespace {

constexpr uint32_t ARENA_LIST_MAX = 64;
constexpr uint32_t ARENA_TABLE_ENTRY = 12;
// An entry of the arena table whose second word lies outside this range ends the table for
// KnownArena.
constexpr uint32_t ARENA_DATA_FIRST = 0x00400000;
constexpr uint32_t ARENA_DATA_LAST = 0x006FFFFF;
constexpr uint32_t MAIN_MENU_PRIORITY = 3;
// The low two bits of the costume word; handOverPicks writes them to two separate screen words.
constexpr uint32_t COSTUME_BITS = 3;
// Decides between two different arena wishes. Both PCs reach the same answer as long as they hold
// the same seed.
constexpr uint32_t SEED_P2_ARENA_BIT = 0x80;

// The last start's flags, written by the link thread and read by the select-screen hooks.
std::atomic<bool> g_link_match{false};
std::atomic<uint32_t> g_seed{0};
// Held while the stored request is replaced, since a whole structure cannot be swapped in one step
// like the atomics above.
std::mutex g_request_lock;
autopilot::Request g_stored_request;
// The picks noted at the last match setup.
std::atomic<uint32_t> g_characters[2] = {0xFFFFFFFF, 0xFFFFFFFF};
std::atomic<uint32_t> g_costumes[2] = {0, 0};

bool exactly(const StartRequest& start, std::string_view word) {
    return start.mode == word;
}

// Leading decimal digits; false when there are none or they reach 2^31.
bool stageNumber(std::string_view stage, int32_t& number) {
    int64_t value = 0;
    size_t digits = 0;
    for (const char c : stage) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value never grows far past 2^31 and cannot
        // overflow, however long the text is.
        if (value > INT32_MAX) {
            return false;
        }
        ++digits;
    }
    number = static_cast<int32_t>(value);
    return digits > 0;
}

// Picks a place on the game's arena list: the seed's by default, the named stage's if it is on the
// list. An empty list changes nothing.
void placeArena(uint32_t seed, std::string_view stage) {
    int32_t entries[ARENA_LIST_MAX];
    const uint32_t count = ArenaList(entries);
    if (count == 0) {
        return;
    }
    guest::Write(ARENA_OPEN_WORD, ~uint64_t{0});
    // Seed 13 with 5 arenas gives place 3. The same seed over the same list gives the same place
    // on either PC.
    uint32_t place = seed % count;
    int32_t number = 0;
    if (!stage.empty() && stageNumber(stage, number)) {
        for (uint32_t i = 0; i < count; ++i) {
            // A stage that is not on the list leaves the seed's place standing. If an arena is
            // listed twice, the later place wins.
            if (entries[i] == number) {
                place = i;
            }
        }
    }
    guest::Write(game::ARENA_LIST_PLACE, place);
    logMessage(4, "link: arena %u (place %u of %u on the list)",
               static_cast<uint32_t>(entries[place]), place, count);
}

void applyRoundOptions(const StartRequest& start) {
    SetLinkSetup(start.rounds, start.traps, exactly(start, "sparring"));
    // Read back after SetLinkSetup, so the options written and the line logged come from the same
    // setup.
    const LinkSetup setup = CurrentSetup();
    WriteOptions(C_OPTIONS, setup);
    logMessage(4, "link: round time %s, blood 3, death traps %s", setup.sparring ? "none" : "90 s",
               setup.traps ? "on" : "off");
}

// Reduces a wish to a usable arena or -1, so that chooseArena need only test the sign.
int32_t countedArena(int32_t arena) {
    return arena >= 0 && arena <= LAST_ARENA && KnownArena(arena) ? arena : -1;
}

uint32_t recordWord(int player, uint32_t offset) {
    return guest::Word(game::PLAYER_RECORDS[player] + offset);
}

// Before the game's arena choice: the players' agreed arena, or none.
void chooseArena() {
    int32_t arenas[2];
    for (int player = 0; player < 2; ++player) {
        arenas[player] = countedArena(autopilot::RequestedArena(player));
    }
    int32_t chosen = -1;
    if (arenas[0] >= 0 && arenas[1] >= 0) {
        // With both wishes valid, seed 0x1A5 has the bit set and takes player 2's arena; seed
        // 0x125 has it clear and takes player 1's.
        chosen = (g_seed.load() & SEED_P2_ARENA_BIT) ? arenas[1] : arenas[0];
    } else {
        // One valid wish decides alone; with none this gives -1.
        chosen = arenas[0] >= 0 ? arenas[0] : arenas[1];
    }
    if (chosen >= 0) {
        logMessage(4, "link: arena %d, as the players chose on the select screen (P1 %d, P2 %d)",
                   chosen, arenas[0], arenas[1]);
        guest::Write(game::TRACK_WORD, chosen);
        return;
    }
    // With no agreed arena, the word is cleared to -1 so the select screen's own choice does not
    // count. A value above LAST_ARENA is not an arena choice by this code's measure and stays.
    const int32_t choice = guest::ReadOr<int32_t>(game::TRACK_WORD, -1);
    if (choice > LAST_ARENA) {
        return;
    }
    logMessage(4, "link: the select screen's arena choice %d left out, the match's arena is %u",
               choice, guest::Word(game::ARENA_WORD));
    guest::Write(game::TRACK_WORD, -1);
}

// After the game's end of the select screen: the agreed picks, apart in colours.
void handOverPicks() {
    bool known[2] = {};
    uint32_t costumes[2] = {};
    int32_t characters[2] = {-1, -1};
    for (int player = 0; player < 2; ++player) {
        uint32_t costume = 0;
        // A player without a pick keeps whatever the game wrote: the flag stays false and both
        // loops leave that record alone.
        if (!autopilot::GetPick(player, characters[player], costume)) {
            continue;
        }
        known[player] = true;
        const uint32_t ended_on = recordWord(player, game::PLAYER_CHARACTER);
        if (ended_on != static_cast<uint32_t>(characters[player])) {
            logMessage(4,
                       "link: P%d ends the select screen on character %u, the match's pick is "
                       "%d: that one",
                       player + 1, ended_on, characters[player]);
            guest::Write(game::PLAYER_RECORDS[player] + game::PLAYER_CHARACTER,
                         static_cast<uint32_t>(characters[player]));
        }
        costumes[player] = costume & COSTUME_BITS;
    }
    // The records are compared after the corrections above, so this sees the agreed characters and
    // not those the screen ended on.
    if (recordWord(0, game::PLAYER_CHARACTER) == recordWord(1, game::PLAYER_CHARACTER) &&
        costumes[0] == costumes[1]) {
        // Flipping bit 1 always sets the two apart and keeps bit 0: costume 1 becomes 3, and 3
        // becomes 1.
        costumes[1] ^= 2;
    }
    for (int player = 0; player < 2; ++player) {
        if (!known[player]) {
            continue;
        }
        const uint32_t record = game::PLAYER_RECORDS[player] + game::PLAYER_COSTUME;
        // Only the low two bits are replaced; the rest of the word belongs to the game. Costume 2
        // then puts 0 in the costume screen word and 1 in the colours word.
        guest::Write(record, (guest::Word(record) & ~COSTUME_BITS) | costumes[player]);
        autopilot::c::WriteScreenWord(autopilot::c::SCREEN_COSTUME[player], costumes[player] & 1);
        autopilot::c::WriteScreenWord(autopilot::c::SCREEN_COLOURS[player],
                                      (costumes[player] >> 1) & 1);
    }
}

} // namespace

// Copies the list up to its closing -1 or 64 entries and returns the count. Entries past the count
// are not written, so callers must not read them.
uint32_t ArenaList(int32_t (&entries)[64]) {
    uint32_t count = 0;
    while (count < ARENA_LIST_MAX) {
        const int32_t entry = guest::ReadOr<int32_t>(game::ARENA_LIST + 4 * count, -1);
        if (entry == -1) {
            break;
        }
        entries[count++] = entry;
    }
    return count;
}

// An arena is known if it is on the select list or in the larger table of arena data, so one
// absent from the list can still be accepted.
bool KnownArena(int32_t arena) {
    int32_t entries[ARENA_LIST_MAX];
    const uint32_t count = ArenaList(entries);
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i] == arena) {
            return true;
        }
    }
    for (uint32_t i = 0; i < ARENA_LIST_MAX; ++i) {
        const uint32_t entry = ARENA_TABLE + ARENA_TABLE_ENTRY * i;
        // The table carries no count. Its end is recognised by a data word out of range, and a
        // failed read, falling back to 0, ends it too.
        const uint32_t data = guest::ReadOr<uint32_t>(entry + 4);
        if (data < ARENA_DATA_FIRST || data > ARENA_DATA_LAST) {
            break;
        }
        if (guest::ReadOr<int32_t>(entry, -1) == arena) {
            return true;
        }
    }
    return false;
}

bool LinkMatch() {
    return g_link_match.load();
}

uint32_t SeedCopy() {
    return g_seed.load();
}

// Puts the flags, the seed and the noted picks back to their values at process start. The stored
// request is not touched.
void ResetForTests() {
    ResetOptionsForTests();
    g_link_match.store(false);
    g_seed.store(0);
    for (int player = 0; player < 2; ++player) {
        g_characters[player].store(0xFFFFFFFF);
        g_costumes[player].store(0);
    }
}

} // namespace match

namespace launcher_link {

// Shared by start and rematch. The flag and seed are stored first because the select-screen hooks
// read them later.
void ApplyOptions(const StartRequest& start) {
    const bool motor = start.mode == "motor";
    // A kart race never counts as a link match, so the arena and costume hooks leave it alone even
    // online.
    match::g_link_match.store(start.online && !motor);
    match::g_seed.store(start.seed);
    if (motor) {
        autopilot::SetTrack(start.seed, start.stage);
        return;
    }
    match::placeArena(start.seed, start.stage);
    match::applyRoundOptions(start);
}

void CaptureMatchPicks(X86Context&) {
    for (int player = 0; player < 2; ++player) {
        // The character is kept whole, without a mask, so that ReadMatchCharacters can tell a
        // value out of range.
        match::g_characters[player].store(match::recordWord(player, game::PLAYER_CHARACTER));
        match::g_costumes[player].store(match::recordWord(player, game::PLAYER_COSTUME) &
                                        match::COSTUME_BITS);
    }
}

} // namespace launcher_link

namespace autopilot {

namespace {

// The karts have no costumes.
constexpr HandPickedMode HAND_PICKED[] = {{"motor", false}, {"sparring", true}, {"quorl", true}};

} // namespace

const StartModes START_MODES = {.mode = ModeByWord, .hand_picked = HAND_PICKED};

} // namespace autopilot

namespace GameAdapter {

// Nothing to note here: chooseArena asks the autopilot for the players' arenas when the select
// screen needs them.
void NoteArenaChoice(const StartRequest&) {}

uint64_t MatchesBegun() {
    // Fights and races share one count, widened before the addition so the sum is made in 64 bits.
    return static_cast<uint64_t>(game::FightSetups()) + game::RaceLoads();
}

void BackToMainMenu(X86Context& context) {
    const uint32_t args[2] = {match::MAIN_MENU_PRIORITY, game::MAIN_MENU_STATE};
    X86Context::callGuest(context, game::STATE_SWITCH, args, 2);
}

namespace {

// A start that names a fighter, kart or track the game does not have is refused: the autopilot
// would walk the select screens to something else.
bool startKnown(const StartRequest& start) {
    const bool motor = start.mode == "motor";
    for (int player = 0; player < 2; ++player) {
        const std::string& word = start.characters[player];
        // An empty word or "-" names nobody and so cannot be unknown.
        if (word.empty() || word == "-") {
            continue;
        }
        const bool known =
            motor ? autopilot::c::KartByWord(word) >= 0 : autopilot::FindCharacter(word) >= 0;
        if (!known) {
            logMessage(3, "link: the start's P%d %s %s is not in the game: refused", player + 1,
                       motor ? "kart" : "fighter", word.c_str());
            return false;
        }
    }
    // Only a race's track can cause a refusal. For a fight, placeArena falls back on the seed when
    // the stage is not listed.
    if (motor && !autopilot::KnownTrack(start.stage)) {
        logMessage(3, "link: the start's track %s is not in the game: refused",
                   start.stage.c_str());
        return false;
    }
    return true;
}

} // namespace

// The check comes before anything is stored or written, so a refused start leaves the previous
// state as it was. The options go in before the autopilot starts, which then walks the menus with
// them in place.
bool ApplyStart(const StartRequest& start) {
    if (!startKnown(start)) {
        return false;
    }
    const autopilot::Request request = autopilot::RequestFrom(start);
    {
        std::lock_guard hold(match::g_request_lock);
        match::g_stored_request = request;
    }
    launcher_link::ApplyOptions(start);
    return autopilot::Start(request);
}

// Applies the options again, with the new seed, and has the autopilot select anew. The start is
// not checked again and the stored request stays.
void ApplyRematch(const StartRequest& start) {
    launcher_link::ApplyOptions(start);
    autopilot::Reselect();
}

// Returns true once there is a winner, 1 or 2. In a fight the round counts are filled in even
// while the result is still false.
bool ReadMatchResult(const StartRequest& start, const MatchSummary& summary, int rounds_to_win,
                     int& winner, int& p1_rounds, int& p2_rounds) {
    winner = 0;
    p1_rounds = 0;
    p2_rounds = 0;
    if (start.mode == "motor") {
        const uint32_t over = summary.words[4];
        const uint32_t places[2] = {summary.words[5], summary.words[6]};
        // A race counts only when it is over and both places are filled in and different; until
        // then the result is no winner.
        if (over == 0 || places[0] == 0 || places[1] == 0 || places[0] == places[1]) {
            return false;
        }
        // The lower place wins: places 2 and 5 give player 1 the race, reported as one round to
        // none.
        winner = places[0] < places[1] ? 1 : 2;
        p1_rounds = winner == 1 ? 1 : 0;
        p2_rounds = winner == 2 ? 1 : 0;
        return true;
    }
    p1_rounds = static_cast<int>(summary.words[0]);
    p2_rounds = static_cast<int>(summary.words[1]);
    if (p1_rounds >= rounds_to_win) {
        winner = 1;
    } else if (p2_rounds >= rounds_to_win) {
        winner = 2;
    }
    return winner != 0;
}

bool ReadMatchCharacters(const StartRequest& start, int32_t characters[2], int64_t extras[2]) {
    if (start.mode == "motor") {
        return false;
    }
    for (int player = 0; player < 2; ++player) {
        characters[player] = static_cast<int32_t>(match::g_characters[player].load());
        extras[player] = match::g_costumes[player].load();
    }
    // Before the first match setup both hold 0xFFFFFFFF, which fails this test. The arrays are
    // filled either way, so callers must go by the result.
    return match::g_characters[0].load() <= 63 && match::g_characters[1].load() < 64;
}

} // namespace GameAdapter

namespace arena {

void ApplyTestArena(uint64_t) {
    const int32_t test_arena = events::TestArena();
    if (test_arena < 0 || !game::AtMenus()) {
        return;
    }
    // Written even if the arena is not on the list; the loop below also moves the list to it when
    // it is there, at its first place.
    guest::Write(game::TRACK_WORD, test_arena);
    int32_t entries[64];
    const uint32_t count = match::ArenaList(entries);
    for (uint32_t place = 0; place < count; ++place) {
        if (entries[place] == test_arena) {
            guest::Write(game::ARENA_LIST_PLACE, place);
            return;
        }
    }
}

} // namespace arena

extern "C" {

// The select screen's arena choice: in a netplay match the players' agreed arena.
void sub_000982D0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000982D0);
    if (match::LinkMatch()) {
        // Must come before the game's function, so that the agreed arena is already in the word
        // when the choice is made.
        match::chooseArena();
    }
    own(context, guest_base);
}

// The end of the select screen: the agreed picks in a netplay match, else colours kept apart.
void sub_002056E0(X86Context& context, uint8_t* guest_base) {
    // The game's function goes first, as it would otherwise write its own picks over the agreed
    // ones.
    OWN_FUNCTION(002056E0)(context, guest_base);
    if (match::LinkMatch()) {
        match::handOverPicks();
    } else {
        colours::AvoidClash();
    }
}

} // extern "C"
