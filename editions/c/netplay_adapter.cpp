// Edition C's netplay adapter: the input records and START/BACK bits, the match-setup words of
// the meeting and their comparison, seeding, the state hash with the race's part, the blocks of
// the check records, the texts of a desync report, and the two hooks that make both games read
// their pads alike and begin at the same arena.

#include "editions/c/netplay_adapter.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "editions/c/detrandom.h"
#include "editions/c/game_state.h"
#include "editions/c/race.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/wire.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/adapter/edition_record.h"
#include "runtime/training/adapter/fnv.h"
#include "runtime/training/adapter/logical_buttons.h"
#include "runtime/training/adapter/player_text.h"
#include "runtime/training/adapter/setup_compare.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"

namespace edition_c {

namespace {

// PAD_START and PAD_BACK are pad-button bits as the button map holds them, not bits of the input
// records. They have to go through BUTTON_TABLE before they can be tested against an input word.
constexpr uint32_t PAD_START = 16;
constexpr uint32_t PAD_BACK = 32;
// The table pairs the button map with the default pad record, so each mask worked out from it
// holds only for a port that uses that record. That is one reason CompareMatchSetups and the hook
// at the end put the ports on it.
constexpr adapter::ButtonMap BUTTON_TABLE = {
    .map = game::BUTTON_MAP, .bits = game::DEFAULT_PAD_RECORD, .count = game::BUTTONS};
constexpr uint32_t PORTS = 4;
constexpr uint32_t RACE_PLAYERS = 4;
// Byte offsets from the start of a fighter record, read only for the text of DescribeFighters,
// which checks first that the record is readable.
constexpr uint32_t FIGHTER_STATE = 0x388;
constexpr uint32_t FIGHTER_PHASE = 0x380;
constexpr uint32_t ROUTINE_WORD = 0x30;

uint32_t playerWord(uint32_t player, uint32_t offset) {
    return guest::Word(game::PLAYER_RECORDS[player] + offset);
}

uint32_t fighterRecord(uint32_t player) {
    return playerWord(player, game::PLAYER_FIGHTER);
}

// The whole record must be committed, not just its first page, because FighterHash reads it to the
// last dword.
bool fighterReadable(uint32_t record) {
    return record != 0 && memory::IsCommitted(record, game::FIGHTER_RECORD_BYTES);
}

uint32_t inputRecord(uint32_t port) {
    return game::INPUT_RECORDS + game::INPUT_RECORD_BYTES * port;
}

// The logical-bit words of the buttons the game maps to pad buttons `a` or `b`.
uint32_t logicalBits(uint32_t a, uint32_t b) {
    return adapter::LogicalBits(BUTTON_TABLE, a, b);
}

// Worked out once, on the first call of either operation that needs them.
uint32_t startBackBits() {
    static const uint32_t mask = adapter::StartBackBits(BUTTON_TABLE, PAD_START, PAD_BACK);
    return mask;
}

uint32_t portZeroNow() {
    return guest::Word(inputRecord(0) + game::INPUT_NOW);
}

bool inKartRace() {
    return game::Mode() == game::MODE_KART_RACE;
}

// The race record while the kart race runs, else 0.
uint32_t currentRace() {
    return inKartRace() ? RaceRecord() : 0;
}

// The health word holds the bits of a float. They are reinterpreted here for printing, while
// StateHash folds the same word without converting it.
float health(uint32_t player) {
    return std::bit_cast<float>(playerWord(player, game::PLAYER_HEALTH));
}

// Follows the player's routine pointer and reads the dword at 0x30 behind it. The check covers
// 0x34 bytes, so that this last dword lies wholly in committed memory; a null or uncommitted
// pointer gives 0.
uint32_t routineOf(uint32_t player) {
    const uint32_t routine = playerWord(player, game::PLAYER_ROUTINE);
    if (routine == 0 || !memory::IsCommitted(routine, ROUTINE_WORD + 4)) {
        return 0;
    }
    return guest::Word(routine + ROUTINE_WORD);
}

} // namespace

// The two early results differ, so a player without a record and a record that can't be read don't
// look alike in StateHash or in a desync report. Otherwise the record's dwords are folded in
// address order.
uint32_t FighterHash(uint32_t player) {
    const uint32_t record = fighterRecord(player);
    if (record == 0) {
        return 0;
    }
    if (!fighterReadable(record)) {
        return adapter::FNV_BASIS;
    }
    return adapter::FoldDwords(adapter::FNV_BASIS, record, game::FIGHTER_RECORD_BYTES / 4);
}

} // namespace edition_c

using namespace edition_c;

// The dump range, the state switches, the mode word and the random numbers.
const adapter::EditionRecord adapter::EDITION_RECORD = {
    DUMP_START, DUMP_END, game::StateSwitches, game::Mode, detrandom::Begin, detrandom::End};

namespace GameAdapter {

uint32_t LogicalStartBack() {
    return startBackBits();
}

// The session keeps the top bit of its input words for its own BACK flag.
uint32_t InputButtons(uint32_t& buttons, uint32_t& sticks) {
    // START and BACK are taken out of the buttons here, so a caller that wants them has to ask
    // through LogicalStartBack or BackHeld.
    buttons = portZeroNow() & ~startBackBits() & ~netplay::BACK_BIT;
    sticks = guest::Word(inputRecord(0) + game::INPUT_STICKS);
    return sticks;
}

bool BackHeld() {
    // The same button is passed twice, so the mask holds BACK alone, unlike startBackBits, which
    // joins START and BACK. It is worked out on the first call and kept.
    static const uint32_t back = logicalBits(PAD_BACK, PAD_BACK);
    return (portZeroNow() & back) != 0;
}

// Overwrites port 0's stick word, the same word that InputButtons returns.
void SetFrameInputWord(uint32_t value) {
    guest::Write(inputRecord(0) + game::INPUT_STICKS, value);
}

// Puts one frame of input into a port's record. The newly pressed buttons come from the caller's
// previous word, not from what the record held, so the result depends only on the arguments. With
// buttons 5 and previous 4, the pressed word is 5 & ~4 = 1.
void WriteInput(uint32_t port, uint32_t buttons, uint32_t sticks, uint32_t previous_buttons) {
    if (port >= PORTS) {
        return;
    }
    const uint32_t record = inputRecord(port);
    guest::Write(record + game::INPUT_FLAGS, guest::Word(record) | game::INPUT_HOST_WRITTEN);
    // The order is the record's layout: previous, current, newly pressed and sticks, as four
    // dwords in a row from INPUT_PREVIOUS. Moving one shifts what the game reads.
    const uint32_t words[4] = {previous_buttons, buttons, buttons & ~previous_buttons, sticks};
    guest::WriteBytes(record + game::INPUT_PREVIOUS, words, sizeof words);
}

// Gives the address and size of a port's whole input record. A port past the fourth gets address 0
// and size 0, so a caller must look at the size before using the address.
uint32_t InputArea(uint32_t port, uint32_t& size) {
    if (port >= PORTS) {
        size = 0;
        return 0;
    }
    size = game::INPUT_RECORD_BYTES;
    return inputRecord(port);
}

// Fills the list that CompareMatchSetups later reads by the same SetupWord places, so both games
// must agree on the order and the length. Words that have no meaning in the current mode are still
// filled, such as the karts in a fight, and the comparison decides which ones count.
void BuildMatchSetup(std::vector<uint32_t>& words) {
    words.assign(MATCH_SETUP_WORDS, 0);
    words[W_MODE] = game::Mode();
    for (uint32_t player = 0; player < 2; ++player) {
        words[W_CHARACTERS + player] = playerWord(player, game::PLAYER_CHARACTER);
        words[W_COUNTERS + player] = guest::Word(game::FRAME_COUNTERS[player]);
        words[W_COSTUMES + player] = playerWord(player, game::PLAYER_COSTUME);
    }
    // One place serves both kinds of match: the track number in the kart race, the arena
    // otherwise. The mode word at W_MODE tells which it is.
    words[W_ARENA] = guest::Word(inKartRace() ? game::TRACK_WORD : game::ARENA_WORD);
    for (uint32_t i = 0; i < RACE_PLAYERS; ++i) {
        // Player i's kart lies i strides into the kart table. For i = 2 the word goes to W_KARTS +
        // 2 = 8, and the last of the four fills place 9, just before W_ROUND_TIME.
        words[W_KARTS + i] = guest::Word(game::RACE_KARTS + game::RACE_KART_STRIDE * i);
    }
    words[W_ROUND_TIME] = guest::Word(game::ROUND_TIME);
    words[W_BLOOD] = guest::Word(game::BLOOD);
    words[W_TRAPS] = guest::Word(game::DEATH_TRAPS);
}

// A short text for people to read. In the race it names only the first two karts, although the
// setup list carries four, and snprintf cuts anything that would not fit the buffer.
std::string DescribeMatchSetup() {
    char text[96];
    if (inKartRace()) {
        std::snprintf(text, sizeof text, "mode %u, karts %u vs %u, track %u", game::Mode(),
                      guest::Word(game::RACE_KARTS),
                      guest::Word(game::RACE_KARTS + game::RACE_KART_STRIDE),
                      guest::Word(game::TRACK_WORD));
    } else {
        std::snprintf(text, sizeof text, "mode %u, %u vs %u, arena %u", game::Mode(),
                      playerWord(0, game::PLAYER_CHARACTER), playerWord(1, game::PLAYER_CHARACTER),
                      guest::Word(game::ARENA_WORD));
    }
    return text;
}

namespace {

// Arena, costumes and options of a fight, which both games loaded already: only reported.
void reportFight(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs) {
    logMessage(4, "netplay: round time %u s, blood %u, death traps %s", ours[W_ROUND_TIME],
               ours[W_BLOOD], ours[W_TRAPS] != 0 ? "on" : "off");
    if (ours[W_ARENA] != theirs[W_ARENA]) {
        logMessage(3,
                   "netplay: the arenas differ (theirs %u, ours %u): the fight's arena loaded "
                   "already, the games will part",
                   theirs[W_ARENA], ours[W_ARENA]);
    }
    // Either player's costume word is enough to report a difference. The words are printed in hex
    // because they are bits, and nothing is written back to the game.
    if (ours[W_COSTUMES] != theirs[W_COSTUMES] || ours[W_COSTUMES + 1] != theirs[W_COSTUMES + 1]) {
        logMessage(3,
                   "netplay: the costumes differ (theirs %X and %X, ours %X and %X): the fighters "
                   "loaded already",
                   theirs[W_COSTUMES], theirs[W_COSTUMES + 1], ours[W_COSTUMES],
                   ours[W_COSTUMES + 1]);
    } else {
        logMessage(4, "netplay: arena %u, costume bits %X and %X", ours[W_ARENA], ours[W_COSTUMES],
                   ours[W_COSTUMES + 1]);
    }
    for (uint32_t option : {W_ROUND_TIME, W_BLOOD, W_TRAPS}) {
        if (ours[option] != theirs[option]) {
            logMessage(3,
                       "netplay: the games' options differ (round time, blood, death traps: "
                       "theirs %u %u %u)",
                       theirs[W_ROUND_TIME], theirs[W_BLOOD], theirs[W_TRAPS]);
        }
    }
}

} // namespace

// Only the frame counters are taken from the peer; every other difference is reported, and the
// check records show the desync it leads to.
void CompareMatchSetups(X86Context&, int, const std::vector<uint32_t>& ours_in,
                        const std::vector<uint32_t>& theirs_in, std::FILE* file) {
    // The lists are copied so that they can be resized. A shorter list from the peer is padded
    // with zeros and a longer one is cut, which keeps each index used below, up to W_COSTUMES + 1
    // = 14, inside both vectors.
    std::vector<uint32_t> ours = ours_in;
    std::vector<uint32_t> theirs = theirs_in;
    ours.resize(MATCH_SETUP_WORDS, 0);
    theirs.resize(MATCH_SETUP_WORDS, 0);
    adapter::NoteModeAndCharacters(ours, theirs);
    adapter::TakeFrameCounters(game::FRAME_COUNTERS, ours, theirs, W_COUNTERS);
    const bool race = ours[W_MODE] == game::MODE_KART_RACE;
    // A race skips the fight's report, since its W_ARENA is a track and its differences are told
    // by the arena or track check and the kart loop below.
    if (!race) {
        reportFight(ours, theirs);
    }
    if (ours[W_ARENA] != theirs[W_ARENA]) {
        logMessage(3,
                   "netplay: the arenas or tracks differ (theirs %u, ours %u): the games will part",
                   theirs[W_ARENA], ours[W_ARENA]);
        // The file is optional, and the log line above is written with or without it.
        if (file) {
            std::fprintf(file, "# arenas differ: theirs %u, ours %u\n", theirs[W_ARENA],
                         ours[W_ARENA]);
        }
    }
    if (race) {
        // Kart words are compared only in a race. Players are printed from 1, so index 0 is player
        // 1.
        for (uint32_t i = 0; i < RACE_PLAYERS; ++i) {
            if (ours[W_KARTS + i] != theirs[W_KARTS + i]) {
                logMessage(3, "netplay: player %u's kart differs (theirs %u, ours %u)", i + 1,
                           theirs[W_KARTS + i], ours[W_KARTS + i]);
            }
        }
    }
    // Every port of both games reads its buttons through the game's default pad record.
    for (uint32_t port = 0; port < PORTS; ++port) {
        const uint32_t pad_record = inputRecord(port) + game::INPUT_PAD_RECORD;
        // A zero pad-record word is left at zero; only a port that already has a record is moved
        // to the default one. This changes records set before the meeting, while the hook on
        // sub_0007B650 handles those set during the meeting and the match.
        if (guest::Word(pad_record) != 0) {
            guest::Write(pad_record, game::DEFAULT_PAD_RECORD);
        }
    }
}

// Starts the random numbers of both games from the agreed seed, so each step here must depend on
// the seed alone and not on local state.
void SeedGame(X86Context& context, uint32_t seed) {
    X86Context::callGuest(context, game::SEED_FUNCTION, &seed, 1);
    // Cleared after the game's seed function has run, so it is zero whatever that call left there.
    guest::Write(game::TWISTER_AFTER_INDEX, 0u);
    if (inKartRace()) {
        // The variant is the seed's last decimal digit, 0 to 9: seed 1234 gives 4. Both games
        // therefore get the same variant without sending it.
        guest::Write(game::RACE_VARIANT, seed % 10);
    }
    detrandom::Begin(seed, -1);
}

// Either condition alone counts as leaving: the mode is no longer the one noted for the match, or
// the game is at its menus.
bool MatchLeft() {
    return game::Mode() != adapter::NotedMatchMode() || game::AtMenus();
}

// Folds ten words into one hash to compare between the two games. The fold depends on the order,
// so both sides need the same list in the same order. Healths go in as raw bits, so even 0.0 and
// -0.0 would differ (00000000 and 80000000).
uint32_t StateHash() {
    const uint32_t words[10] = {
        playerWord(0, game::PLAYER_HEALTH),
        playerWord(1, game::PLAYER_HEALTH),
        playerWord(0, game::PLAYER_ROUND_WINS),
        playerWord(1, game::PLAYER_ROUND_WINS),
        playerWord(0, game::PLAYER_CHARACTER),
        playerWord(1, game::PLAYER_CHARACTER),
        game::Mode(),
        FighterHash(0),
        FighterHash(1),
        netplay::RaceHash(),
    };
    uint32_t hash = adapter::FNV_BASIS;
    for (uint32_t value : words) {
        hash = adapter::FoldWord(hash, value);
    }
    return hash;
}

// Lists the guest memory that the check records cover: both fighter records, the fixed checked
// block and, in a kart race, the race record and each kart slot. The order is fixed, so a block's
// place in the list tells what it is.
void AddCheckBlocks(std::vector<GuestBlock>& blocks) {
    blocks.push_back({fighterRecord(0), game::FIGHTER_RECORD_BYTES});
    blocks.push_back({fighterRecord(1), game::FIGHTER_RECORD_BYTES});
    blocks.push_back({game::CHECKED_BLOCK, game::CHECKED_BLOCK_BYTES});
    const uint32_t race = currentRace();
    // Leaves before KartRecord would work out addresses from a race record at 0.
    if (race == 0) {
        return;
    }
    blocks.push_back({race, RACE_RECORD_BYTES});
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        blocks.push_back({KartRecord(race, slot), KART_RECORD_BYTES});
    }
}

// The race record is found through RaceRecord, not at a fixed address, so it is added as a block
// of its own. Outside the kart race nothing is added.
void AddDumpBlocks(std::vector<GuestBlock>& blocks) {
    if (const uint32_t race = currentRace()) {
        blocks.push_back({race, RACE_RECORD_BYTES});
    }
}

// Writes one line of state for a desync report and ends it without a newline. Several values are
// the parts that StateHash folds, so two reports can be compared to find which part differs.
void WriteStateText(std::FILE* file) {
    // The index is printed as it stands, but taken modulo TWISTER_WORDS to read the state word. An
    // index equal to TWISTER_WORDS, which a used-up generator can have, thus reads word 0 and not
    // the dword behind the table.
    const uint32_t index = guest::Word(game::TWISTER_INDEX);
    const uint32_t race = currentRace();
    std::fprintf(file,
                 "health %g %g counters %u %u fighters %08X %08X mt %u %08X wins %u %u task %08X "
                 "race %08X %u %u",
                 static_cast<double>(health(0)), static_cast<double>(health(1)),
                 guest::Word(game::FRAME_COUNTERS[0]), guest::Word(game::FRAME_COUNTERS[1]),
                 FighterHash(0), FighterHash(1), index,
                 guest::Word(game::TWISTER_STATE + 4 * (index % game::TWISTER_WORDS)),
                 playerWord(0, game::PLAYER_ROUND_WINS), playerWord(1, game::PLAYER_ROUND_WINS),
                 guest::Word(game::ACTIVE_STATE_WORD), netplay::RaceHash(),
                 netplay::RacePlace(race, 0), netplay::RacePlace(race, 1));
    if (race == 0) {
        return;
    }
    std::fputs(" karts", file);
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        std::fprintf(file, " %08X", netplay::KartHash(race, slot));
    }
}

// The callback writes one player's part and returns what snprintf returns, the length the full
// text needs, which can be more than the room given. The record is checked first because state and
// phase are read from inside it.
void DescribeFighters(char* text, size_t size) {
    adapter::DescribePlayers(text, size, [](char* at, size_t room, uint32_t player) {
        const uint32_t record = fighterRecord(player);
        if (!fighterReadable(record)) {
            return std::snprintf(at, room, "none");
        }
        return std::snprintf(at, room, "%u state %04X phase %u routine %08X",
                             playerWord(player, game::PLAYER_CHARACTER),
                             guest::Word(record + FIGHTER_STATE),
                             guest::Word(record + FIGHTER_PHASE), routineOf(player));
    });
}

} // namespace GameAdapter

namespace netplay {

// Registered below as a frame-start callback, so it is called again on later frames; the test for
// frame 1 makes it act once.
void ArenaListFromEnv(uint64_t frame) {
    if (frame != 1 || !envValue("NET_PEER")) {
        return;
    }
    guest::Write(game::ARENA_LIST_PLACE, 0u);
    logMessage(1,
               "netplay: the arena list starts at its first entry (netplay from the environment)");
}

} // namespace netplay

namespace {
// The registration runs while static objects are being initialised, so no start-up code has to
// call it. The comma expression only gives the constant a value to hold.
const bool REGISTERED = (hooks::AddFrameStart(netplay::ArenaListFromEnv), true);
}

extern "C" {

// (port, pad record): while a match meets or runs, every port gets the game's default pad
// record, whatever controllers this PC has.
void sub_0007B650(X86Context& context, uint8_t* guest_base) {
    // The game's function is looked up before the argument is touched, and in each netplay state,
    // because it is called at the end in all of them.
    const X86Func own = OWN_FUNCTION(0007B650);
    const uint32_t state = netplay::State();
    if (state == netplay::STATE_MEETING || state == netplay::STATE_LOCKSTEP ||
        state == netplay::STATE_ROLLBACK) {
        // At entry the stack holds the return address at esp, the port at esp + 4 and the pad
        // record at esp + 8. The argument is replaced in place, so the game's own function reads
        // the new value.
        guest::Write(context.esp + 8, game::DEFAULT_PAD_RECORD);
    }
    own(context, guest_base);
}

} // extern "C"
