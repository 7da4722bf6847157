// Edition B's game adapter operations that apply the launcher's start and rematch commands, read
// the match's outcome and reach the autopilot, with the select-screen hooks and the frame-level
// services they rely on.

#include "editions/b/match_setup.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "editions/b/autopilot.h"
#include "editions/b/game_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/sparring/sparring.h"
#include "runtime/training/training_features.h"
#include "runtime/training/volume/game_volumes.h"

namespace edition_b {

namespace {

constexpr int32_t ARENA_LIMIT = 25;
constexpr uint32_t CHARACTER_LIMIT = 24;
constexpr uint32_t ASCENDING_ENTRIES = 32;
constexpr uint32_t ASCENDING_ENTRY_BYTES = 24;
constexpr uint32_t ASCENDING_SECOND = 0x0C;
constexpr uint32_t COSTUME_POINTERS[2] = {0x00273DD4, 0x00273E0C};
constexpr float VOLUME_BASE = 0.9f;

// Written by the link thread, read by the hand-over hook on the game thread.
std::atomic<uint32_t> g_seed{0};
// Each player's costume word at the last hand-over, -1 when unknown. It is 64 bits wide so that a
// word of FFFFFFFF stays distinct from -1.
std::atomic<int64_t> g_costume_record[2] = {-1, -1};
// The game's round time kept over a sparring match: 0 none, -1 the game's was 0. Link thread.
std::mutex g_round_time_lock;
int64_t g_saved_round_time = 0;

bool exactly(const StartRequest& start, std::string_view word) {
    return start.mode == word;
}

void resetCostumeRecord() {
    g_costume_record[0].store(-1);
    g_costume_record[1].store(-1);
}

void writeOptions(const StartRequest& start) {
    // A count below 1 leaves the game's own round setting in place.
    if (start.rounds >= 1) {
        guest::Write<uint32_t>(OPTIONS_BLOCK + OPTION_ROUNDS, static_cast<uint32_t>(start.rounds));
    }
    guest::Write<uint32_t>(OPTIONS_BLOCK + OPTION_BONUS_GAMES, BONUS_GAMES);
    const uint32_t round_time = OPTIONS_BLOCK + OPTION_ROUND_TIME;
    std::lock_guard hold(g_round_time_lock);
    if (exactly(start, "sparring")) {
        // Saves only the first time, since a sparring rematch would otherwise save the 0 written
        // below. With a game time of 60, the first start keeps 60 and writes 0, a rematch changes
        // nothing, and the next start in another mode writes 60 back.
        if (g_saved_round_time == 0) {
            const uint32_t game_time = guest::Word(round_time);
            g_saved_round_time = game_time == 0 ? -1 : static_cast<int64_t>(game_time);
        }
        guest::Write<uint32_t>(round_time, 0);
    } else if (g_saved_round_time != 0) {
        guest::Write<uint32_t>(
            round_time, g_saved_round_time == -1 ? 0u : static_cast<uint32_t>(g_saved_round_time));
        g_saved_round_time = 0;
    }
}

// The arena list's numbers below 25, in list order, up to its first negative number.
uint32_t candidates(int32_t out[ARENA_LIST_MAX]) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < ARENA_LIST_MAX; ++i) {
        int32_t entry = -1;
        if (!guest::Read(ARENA_LIST + 4 * i, entry) || entry < 0) {
            break;
        }
        // A number of 25 or more is passed over without ending the list: 3, 40, 7, -1 yields 3 and
        // 7. An unreadable entry ends it just as a negative one does.
        if (entry < ARENA_LIMIT) {
            out[count++] = entry;
        }
    }
    return count;
}

// A whole unsigned decimal number below 2^31.
bool wholeNumber(std::string_view text, int32_t& number) {
    if (text.empty()) {
        return false;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        // Testing the limit after every digit keeps the 64-bit value from overflowing on long
        // text. 2147483647 passes and 2147483648 is refused, with `number` left as it was.
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) {
            return false;
        }
    }
    number = static_cast<int32_t>(value);
    return true;
}

bool onArenaList(int32_t arena) {
    for (uint32_t i = 0; i < ARENA_LIST_MAX; ++i) {
        int32_t entry = -1;
        if (!guest::Read(ARENA_LIST + 4 * i, entry) || entry < 0) {
            return false;
        }
        if (entry == arena) {
            return true;
        }
    }
    return false;
}

// The second list: arena numbers two to an entry, read while they ascend below 25.
bool onAscendingList(int32_t arena) {
    // Starts below every 32-bit number, so the first entry is held only to the upper limit.
    int64_t previous = INT64_MIN;
    for (uint32_t i = 0; i < ASCENDING_ENTRIES; ++i) {
        // The two offsets are visited in order because the ascent runs through both numbers of an
        // entry and on into the next. With 1, 4, 9, 9 the arena 4 is found, while a search for 12
        // stops at the repeated 9.
        for (const uint32_t offset : {0u, ASCENDING_SECOND}) {
            int32_t number = 0;
            if (!guest::Read(ASCENDING_ARENAS + i * ASCENDING_ENTRY_BYTES + offset, number) ||
                number <= previous || number >= ARENA_LIMIT) {
                return false;
            }
            if (number == arena) {
                return true;
            }
            previous = number;
        }
    }
    return false;
}

// The range test comes first, which turns away the -1 of a player without a pick before either
// list is read.
bool arenaCounts(int32_t arena) {
    return arena >= 0 && arena < ARENA_LIMIT && (onArenaList(arena) || onAscendingList(arena));
}

// The settled picks go into the game; false when neither player has one.
bool handOverPicks(int32_t arenas[2]) {
    bool any = false;
    for (int player = 0; player < 2; ++player) {
        int32_t character = -1;
        int64_t costume = -1;
        arenas[player] = -1;
        if (!autopilot::GetPick(player, character, costume, arenas[player])) {
            // Set again after the call, so that nothing a failed GetPick left there is taken for
            // an arena.
            arenas[player] = -1;
            continue;
        }
        any = true;
        const uint32_t here = guest::Word(game::CHARACTERS[player]);
        if (here != static_cast<uint32_t>(character)) {
            logMessage(4,
                       "link: P%d is character %u in this game, the match's pick is %d: that one",
                       player + 1, here, character);
        }
        // Written whether or not the characters agreed; the comparison above only decides if a
        // line is logged.
        guest::Write<uint32_t>(game::CHARACTERS[player], static_cast<uint32_t>(character));
        const int64_t noted = g_costume_record[player].load();
        // A costume difference is only logged. The pick's costume is not written here, and an
        // unknown costume, -1, is not compared.
        if (noted >= 0 && noted != costume) {
            logMessage(4, "link: P%d's costume word is %X in this game, %X in the pick", player + 1,
                       static_cast<uint32_t>(noted), static_cast<uint32_t>(costume));
        }
    }
    return any;
}

// Order matters: AvoidClash runs before the costume words are noted, and they are noted before
// handOverPicks compares them with the picks. They are kept even when there are no picks, because
// ReadMatchCharacters reports them.
void handOver() {
    colours::AvoidClash();
    for (int player = 0; player < 2; ++player) {
        const uint32_t address = guest::Word(COSTUME_POINTERS[player]);
        uint32_t costume = 0;
        const bool known = address != 0 && guest::Read(address, costume);
        g_costume_record[player].store(known ? static_cast<int64_t>(costume) : -1);
    }
    int32_t arenas[2] = {-1, -1};
    if (!handOverPicks(arenas)) {
        return;
    }
    const bool counts[2] = {arenaCounts(arenas[0]), arenaCounts(arenas[1])};
    int32_t chosen = -1;
    // When both arenas count, bit 7 of the seed decides: 0x80 takes player 2's and 0x7F player
    // 1's, so the same seed and picks give the same arena. When one counts, it wins.
    if (counts[0] && counts[1]) {
        chosen = (g_seed.load() & 0x80) ? arenas[1] : arenas[0];
    } else if (counts[0] || counts[1]) {
        chosen = counts[0] ? arenas[0] : arenas[1];
    }
    logMessage(4, "link: arena choices P1 %d, P2 %d: %s %d", arenas[0], arenas[1],
               chosen >= 0 ? "the match is on arena" : "the match's own arena", chosen);
    // With no arena that counts, the forced arena keeps whatever arena::FromSeed set before.
    if (chosen >= 0) {
        game::SetForcedArena(chosen);
    }
}

} // namespace

void ResetMatchSetupForTests() {
    g_seed.store(0);
    resetCostumeRecord();
    std::lock_guard hold(g_round_time_lock);
    g_saved_round_time = 0;
}

} // namespace edition_b

namespace arena {

// Picks the arena from the game's own list by the seed, unless a listed stage is named. With 3, 7,
// 12 and seed 10, 10 % 3 = 1 gives 7; stage "12" gives 12, and stage "5" is logged and falls back
// to 7. An empty list leaves the forced arena unchanged.
void FromSeed(uint32_t seed, std::string_view stage) {
    int32_t list[edition_b::ARENA_LIST_MAX];
    const uint32_t count = edition_b::candidates(list);
    if (count == 0) {
        return;
    }
    int32_t chosen = list[seed % count];
    std::string given(stage);
    // The environment variable counts only when the start command names no stage.
    if (given.empty()) {
        if (const char* test = envValue("TEST_ARENA")) {
            given = test;
        }
    }
    if (!given.empty()) {
        int32_t number = -1;
        bool found = false;
        if (edition_b::wholeNumber(given, number)) {
            for (uint32_t i = 0; i < count && !found; ++i) {
                found = list[i] == number;
            }
        }
        if (found) {
            chosen = number;
        } else {
            logMessage(2, "link: stage %s is not on the arena list, the seed's arena instead",
                       given.c_str());
        }
    }
    logMessage(4, "link: arena %u (seed %u, %u on the list)", static_cast<uint32_t>(chosen), seed,
               count);
    game::SetForcedArena(chosen);
}

} // namespace arena

namespace sparring {

void OnFrame(uint64_t) {
    if (IsOn()) {
        RefillHealth(game::HEALTH[0], game::HEALTH[1], game::Mode() == 1 && !game::AtMenus());
    }
}

} // namespace sparring

namespace game {

void InitFrameHooks() {
    volume::BindGameVolumes(edition_b::OPTIONS_BLOCK, edition_b::VOLUME_BASE);
    hooks::AddFrameStart(sparring::OnFrame);
}

} // namespace game

namespace autopilot {

namespace {

constexpr HandPickedMode HAND_PICKED[] = {{"quorl", true}, {"sparring", true}};

} // namespace

const StartModes START_MODES = {.mode = ParseMode, .hand_picked = HAND_PICKED};

} // namespace autopilot

namespace GameAdapter {

using namespace edition_b;

// Seed, forced arena and options are in place before the autopilot starts, since the hand-over it
// leads to reads the seed and may replace the arena. A false result from the autopilot does not
// undo them.
bool ApplyStart(const StartRequest& start) {
    const autopilot::Request request = autopilot::RequestFrom(start);
    resetCostumeRecord();
    g_seed.store(start.seed);
    arena::FromSeed(start.seed, start.stage);
    writeOptions(start);
    return autopilot::Start(request);
}

// Repeats the preparation of ApplyStart with the new seed, then sends the autopilot back to the
// picks in place of starting it. Costumes read as -1 until the next hand-over notes them.
void ApplyRematch(const StartRequest& start) {
    g_seed.store(start.seed);
    resetCostumeRecord();
    arena::FromSeed(start.seed, start.stage);
    writeOptions(start);
    autopilot::Reselect();
}

bool ReadMatchResult(const StartRequest&, const MatchSummary& summary, int rounds_to_win,
                     int& winner, int& p1_rounds, int& p2_rounds) {
    p1_rounds = static_cast<int32_t>(summary.words[0]);
    p2_rounds = static_cast<int32_t>(summary.words[1]);
    // Player 1 is tested first. With 2 rounds to win, 2-1 gives winner 1, 1-2 gives 2, and 1-1
    // gives 0 and a false return, with both round counts still filled in.
    winner = p1_rounds >= rounds_to_win ? 1 : p2_rounds >= rounds_to_win ? 2 : 0;
    return winner != 0;
}

bool ReadMatchCharacters(const StartRequest&, int32_t characters[2], int64_t extras[2]) {
    for (int player = 0; player < 2; ++player) {
        characters[player] = static_cast<int32_t>(guest::Word(game::CHARACTERS[player]));
        extras[player] = g_costume_record[player].load();
    }
    // The unsigned comparison refuses negative numbers along with 24, the value for no character.
    // The output arrays are filled in either way.
    return static_cast<uint32_t>(characters[0]) < CHARACTER_LIMIT &&
           static_cast<uint32_t>(characters[1]) < CHARACTER_LIMIT;
}

} // namespace GameAdapter

extern "C" {

// The select screen's input: kept away while the autopilot drives the picks.
void sub_0010D250(X86Context& context, uint8_t* guest_base) {
    // Returning here leaves the game's own input function unrun, so a player's buttons cannot move
    // the cursors against the autopilot.
    if (autopilot::OwnsSelect()) {
        guest::Pop(context, 0);
        return;
    }
    const X86Func own = OWN_FUNCTION(0010D250);
    own(context, guest_base);
}

// The select screen's hand-over to the fight: the match's picks and arena go into the game.
void sub_0010D2B0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0010D2B0);
    // On entry the stack pointer addresses the return address, which tells who called. It must be
    // read before the game's function runs, as that function's return pops it.
    const uint32_t from = guest::Word(context.esp);
    own(context, guest_base);
    // Only calls from the select screen's handler count as a hand-over. The picks are written
    // after the game's function has run, so that its own writes do not replace them.
    if (from >= edition_b::SELECT_HANDLER_FIRST && from <= edition_b::SELECT_HANDLER_LAST) {
        edition_b::handOver();
    }
}

} // extern "C"
