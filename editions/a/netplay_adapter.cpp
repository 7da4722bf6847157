// Edition A's netplay adapter: the input records and START/BACK bits, the match-setup words of
// the meeting and their comparison, seeding, the match summary, the state hash, the blocks of
// the check records and the texts of a desync report.

#include "editions/a/netplay_adapter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "editions/a/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/wire.h"
#include "runtime/shell/log.h"
#include "runtime/training/adapter/edition_record.h"
#include "runtime/training/adapter/fnv.h"
#include "runtime/training/adapter/logical_buttons.h"
#include "runtime/training/adapter/player_text.h"
#include "runtime/training/adapter/setup_compare.h"
#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/screenwidth/screenwidth.h"

namespace edition_a {

namespace {

// Reads and writes fixed guest words so that two running games can start the same match and check
// that they stay alike. BuildMatchSetup packs the local match into a 22-word list, and
// CompareMatchSetups takes both sides' lists, logs the differences and writes back the values that
// can still be changed. SeedGame starts the random numbers, while InputButtons and WriteInput
// carry the pads' state out of and into the input records. StateHash, AddCheckBlocks and the text
// writers all read the same player and fighter records, with ModeBlocks adding the blocks of the
// puzzle or chess game in progress.
constexpr uint32_t BUTTONS = 16;
constexpr uint32_t PAD_START = 16;
constexpr uint32_t PAD_BACK = 32;
constexpr adapter::ButtonMap BUTTON_TABLE = {
    .map = BUTTON_MAP, .bits = BUTTON_BITS, .count = BUTTONS};
// Values the peer sends that reach guest memory, and the widths a screen can have.
constexpr uint32_t ARENAS = 64;
// An exclusive limit, like ARENAS: 63 is the highest value taken from the peer.
constexpr uint32_t PIECES = 64;
// Both width limits are inclusive, so 320 and 2048 themselves are accepted.
constexpr uint32_t NARROWEST_SCREEN = 320;
constexpr uint32_t WIDEST_SCREEN = 2048;
constexpr uint32_t PUZZLE_MOVES_AT_MEETING = 10000;

// Words of the setup list.
enum SetupWord : uint32_t {
    // Both sides index the lists with these numbers, so moving one changes what the peer reads.
    // The highest, W_WIDTH at 21, must stay below MATCH_SETUP_WORDS.
    W_MODE = 0,
    W_CHARACTERS = 1,
    W_COUNTERS = 3,
    W_ARENA = 5,
    // Five words per player: player 0 has 6 to 10 and player 1 has 11 to 15, right up to
    // W_ROUND_TIME.
    W_PIECES = 6,
    W_ROUND_TIME = 16,
    W_BLOOD = 17,
    W_TRAPS = 18,
    W_COSTUMES = 19,
    W_WIDTH = 21,
};

// The player number indexes a two-entry table unchecked, so it must be 0 or 1.
uint32_t playerWord(uint32_t player, uint32_t offset) {
    return guest::Word(PLAYER_RECORDS[player] + offset);
}

// The word holds a float's bits, so it is reinterpreted and not converted: 0x3F800000 reads as
// 1.0.
float playerHealth(uint32_t player) {
    return std::bit_cast<float>(playerWord(player, PLAYER_HEALTH));
}

// The logical-bit words of the buttons the game maps to pad codes `a` or `b`.
uint32_t logicalBits(uint32_t a, uint32_t b) {
    return adapter::LogicalBits(BUTTON_TABLE, a, b);
}

// The mask is worked out on the first call and reused from then on, since InputButtons needs it at
// each read.
uint32_t keptStartBack() {
    static const uint32_t mask = GameAdapter::LogicalStartBack();
    return mask;
}

// Drops a null pointer or a range that is not wholly committed, so callers can pass pointer words
// straight from guest memory.
void addBlock(std::vector<GuestBlock>& blocks, uint32_t address, uint32_t size) {
    if (address != 0 && memory::IsCommitted(address, size)) {
        blocks.push_back({address, size});
    }
}

void puzzleBlocks(std::vector<GuestBlock>& blocks) {
    constexpr uint32_t RECORD_BYTES = 328;
    const uint32_t record = guest::Word(PUZZLE_RECORD_WORD);
    // The record must be committed before its pointer fields are read; the last of them, at 0x68,
    // ends well inside the 328 bytes.
    if (record == 0 || !memory::IsCommitted(record, RECORD_BYTES)) {
        return;
    }
    blocks.push_back({record, RECORD_BYTES});
    // Each offset holds a pointer to a separate block, not the block itself. The order matters,
    // because ModeBlocksHash folds the blocks in the order they are listed.
    constexpr struct {
        uint32_t offset, size;
    } PARTS[] = {{0x4C, 2240}, {0x50, 2240}, {0x54, 1364}, {0x58, 1364},
                 {0x5C, 40},   {0x60, 40},   {0x64, 40},   {0x68, 40}};
    for (const auto& part : PARTS) {
        addBlock(blocks, guest::Word(record + part.offset), part.size);
    }
}

void chessBlocks(std::vector<GuestBlock>& blocks) {
    constexpr uint32_t RECORD_BYTES = 444;
    constexpr uint32_t BOARD_BYTES = 5204;
    constexpr uint32_t TEAM_TABLE_BYTES = 76; // the 17 words from +8
    constexpr uint32_t TEAM_BLOCKS = 17;
    constexpr uint32_t TEAM_BLOCK_BYTES = 144;
    const uint32_t record = guest::Word(CHESS_RECORD_WORD);
    if (record == 0 || !memory::IsCommitted(record, RECORD_BYTES)) {
        return;
    }
    blocks.push_back({record, RECORD_BYTES});
    addBlock(blocks, guest::Word(record + 0x38), BOARD_BYTES);
    for (uint32_t offset : {0x3Cu, 0x40u}) {
        const uint32_t table = guest::Word(record + offset);
        // A missing table skips only its own 17 blocks; the other table is still listed.
        if (table == 0 || !memory::IsCommitted(table, TEAM_TABLE_BYTES)) {
            continue;
        }
        for (uint32_t i = 0; i < TEAM_BLOCKS; ++i) {
            // The last pointer is at 8 + 4 * 16 = 72 and ends at byte 76, exactly the size checked
            // above.
            addBlock(blocks, guest::Word(table + 8 + 4 * i), TEAM_BLOCK_BYTES);
        }
    }
}

// Gives a guest address that can be 0, so it has to be tested before anything is read through it.
uint32_t fighterRecord(uint32_t player) {
    return playerWord(player, PLAYER_FIGHTER);
}

} // namespace

uint32_t FighterHash(uint32_t player) {
    const uint32_t record = fighterRecord(player);
    if (record == 0) {
        return 0;
    }
    // The whole 1808 bytes are checked because the fold below reads all 452 dwords.
    if (!memory::IsCommitted(record, FIGHTER_RECORD_BYTES)) {
        return FNV_BASIS;
    }
    return FoldDwords(FNV_BASIS, record, FIGHTER_RECORD_BYTES / 4);
}

// Appends to the list without clearing it. Modes other than these two add nothing, and that
// includes MODE_CHESS_2.
void ModeBlocks(std::vector<GuestBlock>& blocks) {
    const uint32_t mode = game::Mode();
    if (mode == game::MODE_PUZZLE) {
        puzzleBlocks(blocks);
    } else if (mode == game::MODE_CHESS) {
        chessBlocks(blocks);
    }
}

// With no blocks to fold the result is FNV_BASIS, so an ordinary fight gives a constant here. The
// blocks' own addresses are not folded, only their contents.
uint32_t ModeBlocksHash() {
    std::vector<GuestBlock> blocks;
    ModeBlocks(blocks);
    uint32_t hash = FNV_BASIS;
    for (const GuestBlock& block : blocks) {
        if (block.address != 0 && block.size >= 4 &&
            memory::IsCommitted(block.address, block.size)) {
            hash = FoldDwords(hash, block.address, block.size / 4);
        }
    }
    return hash;
}

} // namespace edition_a

using namespace edition_a;

// The dump range, the state switches, the mode word and the random numbers.
const adapter::EditionRecord adapter::EDITION_RECORD = {
    DUMP_START, DUMP_END, game::StateSwitches, game::Mode, detrandom::Begin, detrandom::End};

namespace GameAdapter {

uint32_t LogicalStartBack() {
    return adapter::StartBackBits(BUTTON_TABLE, PAD_START, PAD_BACK);
}

// The session keeps the top bit of its input words for its own BACK flag.
uint32_t InputButtons(uint32_t& buttons, uint32_t& sticks) {
    // Offset 16 of the first record is port 0's button word, the one WriteInput fills. START and
    // BACK are taken out along with the session's flag bit, so BackHeld has to read the raw word
    // itself.
    buttons = guest::Word(INPUT_RECORDS + 16) & ~keptStartBack() & ~netplay::BACK_BIT;
    sticks = guest::Word(INPUT_RECORDS + 24);
    return sticks;
}

bool BackHeld() {
    // The helper takes two pad codes, so BACK is passed twice to get its bits alone.
    static const uint32_t back = logicalBits(PAD_BACK, PAD_BACK);
    return (guest::Word(INPUT_RECORDS + 16) & back) != 0;
}

void SetFrameInputWord(uint32_t value) {
    // This is port 0's sticks word, the same one InputButtons returns.
    guest::Write(INPUT_RECORDS + 24, value);
}

void WriteInput(uint32_t port, uint32_t buttons, uint32_t sticks, uint32_t previous_buttons) {
    if (port > 1) {
        return;
    }
    const uint32_t record = INPUT_RECORDS + INPUT_RECORD_BYTES * port;
    // Sets bit 1 and leaves the record's other flag bits as they were.
    guest::Write(record, guest::Word(record) | 2u);
    // The third word holds the newly pressed buttons: with 0x2 held before and 0x6 now, it is 0x4.
    // The four words go to offsets 12 to 27 and so end exactly at the 28-byte record's end.
    const uint32_t words[4] = {previous_buttons, buttons, buttons & ~previous_buttons, sticks};
    guest::WriteBytes(record + 12, words, sizeof words);
}

// Covers the whole record, including the leading words that WriteInput leaves alone. Port 1's area
// starts 28 bytes after port 0's, at 0x006210B8.
uint32_t InputArea(uint32_t port, uint32_t& size) {
    size = INPUT_RECORD_BYTES;
    return INPUT_RECORDS + INPUT_RECORD_BYTES * port;
}

void BuildMatchSetup(std::vector<uint32_t>& words) {
    // Replaces whatever the caller's list held, so its size is exact before the indexed writes
    // below.
    words.assign(MATCH_SETUP_WORDS, 0);
    words[W_MODE] = game::Mode();
    for (uint32_t player = 0; player < 2; ++player) {
        words[W_CHARACTERS + player] = playerWord(player, PLAYER_CHARACTER);
        words[W_COUNTERS + player] = guest::Word(FRAME_COUNTERS[player]);
        words[W_COSTUMES + player] = playerWord(player, PLAYER_COSTUME);
        for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
            // Player 1's piece 2, for example, goes to word 6 + 5 + 2 = 13 and is read from
            // 0x00601690.
            words[W_PIECES + 5 * player + piece] = guest::Word(CHESS_PIECES[player] + 4 * piece);
        }
    }
    words[W_ARENA] = guest::Word(ARENA_WORD);
    words[W_ROUND_TIME] = guest::Word(ROUND_TIME);
    words[W_BLOOD] = guest::Word(BLOOD);
    words[W_TRAPS] = guest::Word(DEATH_TRAPS);
    words[W_WIDTH] = guest::Word(SCREEN_WIDTH_WORD);
}

std::string DescribeMatchSetup() {
    char text[96];
    std::snprintf(text, sizeof text, "mode %u, %u vs %u", game::Mode(),
                  playerWord(0, PLAYER_CHARACTER), playerWord(1, PLAYER_CHARACTER));
    return text;
}

namespace {

// Only logs: the round time, blood and death traps of either game are left as they are.
void compareOptions(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs) {
    logMessage(4, "netplay: round time %u s, blood %u, death traps %s", ours[W_ROUND_TIME],
               ours[W_BLOOD], ours[W_TRAPS] != 0 ? "on" : "off");
    for (uint32_t option : {W_ROUND_TIME, W_BLOOD, W_TRAPS}) {
        if (ours[option] != theirs[option]) {
            logMessage(3,
                       "netplay: the games' options differ (round time, blood, death traps: "
                       "theirs %u %u %u)",
                       theirs[W_ROUND_TIME], theirs[W_BLOOD], theirs[W_TRAPS]);
        }
    }
}

// The special games' arena (side 0's), the puzzle's moves and the other player's chess pieces.
void repairSpecialGame(uint32_t mode, int side, const std::vector<uint32_t>& ours,
                       const std::vector<uint32_t>& theirs, std::FILE* file) {
    // Side 0 picks its own arena and side 1 picks the peer's, so both arrive at the same number.
    const uint32_t arena = side == 0 ? ours[W_ARENA] : theirs[W_ARENA];
    const uint32_t our_arena = guest::Word(ARENA_WORD);
    if (arena >= ARENAS) {
        logMessage(3, "netplay: the arena %u from the peer is out of range, ours kept", arena);
    } else {
        if (arena != our_arena) {
            logMessage(1, "netplay: arena %u (ours was %u)", arena, our_arena);
        }
        guest::Write(ARENA_WORD, arena);
    }
    if (mode == game::MODE_PUZZLE) {
        // Both sides write the same count, so it needs no word in the setup list.
        guest::Write(PUZZLE_MOVES, PUZZLE_MOVES_AT_MEETING);
    }
    if (mode != game::MODE_CHESS) {
        return;
    }
    for (uint32_t player = 0; player < 2; ++player) {
        // Each side is the authority on its own player's pieces, so only the other player's are
        // overwritten.
        if (static_cast<int>(player) == side) {
            continue;
        }
        for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
            const uint32_t place = CHESS_PIECES[player] + 4 * piece;
            const uint32_t value = theirs[W_PIECES + 5 * player + piece];
            const uint32_t was = guest::Word(place);
            // A bad value costs only that one piece; the rest are still taken from the peer.
            if (value >= PIECES) {
                logMessage(3,
                           "netplay: P%u's chess piece %u (%u) from the peer is out of range, "
                           "ours kept",
                           player + 1, piece, value);
                continue;
            }
            guest::Write(place, value);
            if (value == was) {
                continue;
            }
            logMessage(4, "netplay: P%u's chess piece %u is %u (ours was %u)", player + 1, piece,
                       value, was);
            // The report file is optional and can be null, while the log line is written either
            // way.
            if (file) {
                std::fprintf(file, "# P%u's chess piece %u is %u (ours was %u)\n", player + 1,
                             piece, value, was);
            }
        }
    }
}

void agreeWidth(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs) {
    const uint32_t their_width = theirs[W_WIDTH];
    if (their_width < NARROWEST_SCREEN || their_width > WIDEST_SCREEN) {
        logMessage(3, "netplay: the screen width %u from the peer is out of range, ours kept",
                   their_width);
        // Passing our own width twice settles on it, so a bad value from the peer never takes part
        // in the agreement.
        screenwidth::Agree(ours[W_WIDTH], ours[W_WIDTH]);
        return;
    }
    screenwidth::Agree(ours[W_WIDTH], their_width);
}

} // namespace

void CompareMatchSetups(X86Context&, int side, const std::vector<uint32_t>& ours_in,
                        const std::vector<uint32_t>& theirs_in, std::FILE* file) {
    std::vector<uint32_t> ours = ours_in;
    std::vector<uint32_t> theirs = theirs_in;
    // Either list may arrive short or long. Padding with zeros keeps every index below valid, and
    // a width missing from the peer then reads as 0, which agreeWidth rejects as under 320.
    ours.resize(MATCH_SETUP_WORDS, 0);
    theirs.resize(MATCH_SETUP_WORDS, 0);
    // A width agreed at an earlier meeting must not reach this match.
    screenwidth::Clear();
    adapter::NoteModeAndCharacters(ours, theirs);
    adapter::TakeFrameCounters(FRAME_COUNTERS, ours, theirs, W_COUNTERS);
    compareOptions(ours, theirs);
    const uint32_t mode = game::Mode();
    // Only these two modes have their arena and pieces written back. For the others a difference
    // is just reported.
    const bool special = mode == game::MODE_PUZZLE || mode == game::MODE_CHESS;
    if (!special) {
        if (ours[W_ARENA] != theirs[W_ARENA]) {
            logMessage(3,
                       "netplay: the arenas differ (theirs %u, ours %u): the fight's arena loaded "
                       "already, the games will part",
                       theirs[W_ARENA], ours[W_ARENA]);
        } else {
            logMessage(4, "netplay: arena %u", ours[W_ARENA]);
        }
    }
    if (ours[W_COSTUMES] != theirs[W_COSTUMES] || ours[W_COSTUMES + 1] != theirs[W_COSTUMES + 1]) {
        logMessage(3,
                   "netplay: the costumes differ (theirs %X and %X, ours %X and %X): the fighters "
                   "loaded already",
                   theirs[W_COSTUMES], theirs[W_COSTUMES + 1], ours[W_COSTUMES],
                   ours[W_COSTUMES + 1]);
    } else {
        logMessage(4, "netplay: costume flags %X and %X", ours[W_COSTUMES], ours[W_COSTUMES + 1]);
    }
    if (special) {
        repairSpecialGame(mode, side, ours, theirs, file);
    }
    // MODE_CHESS_2 joins for the width alone; its arena and pieces are not repaired.
    if (special || mode == game::MODE_CHESS_2) {
        agreeWidth(ours, theirs);
    }
    char ports[128];
    // The words at offset 8 are read from both input records, the second lying 28 bytes further
    // on.
    std::snprintf(ports, sizeof ports,
                  "P1 plays from port %u, P2 from port %u (ports 0 and 1 drive %08X and %08X)",
                  playerWord(0, PLAYER_PORT), playerWord(1, PLAYER_PORT),
                  guest::Word(INPUT_RECORDS + 8),
                  guest::Word(INPUT_RECORDS + INPUT_RECORD_BYTES + 8));
    logMessage(4, "netplay: %s", ports);
    if (file) {
        std::fprintf(file, "# %s\n", ports);
    }
}

void SeedGame(X86Context& context, uint32_t seed) {
    // The guest's own seeding function and detrandom below receive the same seed, so two sides
    // given equal seeds start alike.
    X86Context::callGuest(context, SEED_FUNCTION, &seed, 1);
    guest::Write(SEEDED_WORD, 0u);
    detrandom::Begin(seed, -1);
}

bool MatchLeft() {
    const uint32_t kept = adapter::NotedMatchMode();
    const uint32_t now = game::Mode();
    const auto chess = [](uint32_t mode) {
        return mode == game::MODE_CHESS || mode == game::MODE_CHESS_2;
    };
    // The two chess modes count as one match, so going from MODE_CHESS to MODE_CHESS_2 is not
    // leaving. Any other change of mode is, and being at the menus ends the match whatever the
    // mode.
    const bool still = chess(kept) ? chess(now) : now == kept;
    return !still || game::AtMenus();
}

void ReadMatchSummary(MatchSummary& summary) {
    summary.words[0] = playerWord(0, PLAYER_ROUNDS_WON);
    summary.words[1] = playerWord(1, PLAYER_ROUNDS_WON);
    summary.words[2] = game::Mode();
    // The chess and puzzle results are read in every mode, so words[2] is needed to tell which of
    // them concern this match.
    summary.words[3] = guest::Word(CHESS_RESULT);
    summary.words[4] = guest::Word(PUZZLE_RESULT_COUNTER);
    summary.words[5] = guest::Word(PUZZLE_WINNER);
}

uint32_t StateHash() {
    // Health goes in as raw bits, so even a difference in the last bit of the float changes the
    // hash. The order is part of the result and must be the same on both sides.
    const uint32_t words[10] = {
        playerWord(0, PLAYER_HEALTH),
        playerWord(1, PLAYER_HEALTH),
        playerWord(0, PLAYER_ROUNDS_WON),
        playerWord(1, PLAYER_ROUNDS_WON),
        playerWord(0, PLAYER_CHARACTER),
        playerWord(1, PLAYER_CHARACTER),
        game::Mode(),
        FighterHash(0),
        FighterHash(1),
        ModeBlocksHash(),
    };
    uint32_t hash = FNV_BASIS;
    for (uint32_t value : words) {
        hash = adapter::FoldWord(hash, value);
    }
    return hash;
}

void AddCheckBlocks(std::vector<GuestBlock>& blocks) {
    // Both fighter entries are added even when the address is 0, so the first three places in a
    // fresh list always mean the same thing. Readers must test the address themselves.
    blocks.push_back({fighterRecord(0), FIGHTER_RECORD_BYTES});
    blocks.push_back({fighterRecord(1), FIGHTER_RECORD_BYTES});
    // These 0x2000 bytes also take in the player records, the arena word, the input records and
    // the screen width.
    blocks.push_back({CHECKED_OPTIONS, 0x2000});
    ModeBlocks(blocks);
}

// The player records and the other fixed words already lie between DUMP_START and DUMP_END, so
// they are not added here.
void AddDumpBlocks(std::vector<GuestBlock>& blocks) {
    ModeBlocks(blocks);
}

void WriteStateText(std::FILE* file) {
    const uint32_t index = guest::Word(TWISTER_INDEX);
    // Two labels differ from their sources: "task" prints the active state word and "side" prints
    // ModeBlocksHash. The remainder keeps the twister read inside its table, so an index of 624
    // shows word 0.
    std::fprintf(file,
                 "health %g %g counters %u %u fighters %08X %08X mt %u %08X wins %u %u task %08X "
                 "side %08X puzzle %u %u %u %u",
                 static_cast<double>(playerHealth(0)), static_cast<double>(playerHealth(1)),
                 guest::Word(FRAME_COUNTERS[0]), guest::Word(FRAME_COUNTERS[1]), FighterHash(0),
                 FighterHash(1), index, guest::Word(TWISTER_STATE + 4 * (index % TWISTER_WORDS)),
                 playerWord(0, PLAYER_ROUNDS_WON), playerWord(1, PLAYER_ROUNDS_WON),
                 guest::Word(game::ACTIVE_STATE_WORD), ModeBlocksHash(),
                 guest::Word(PUZZLE_RESULT_COUNTER), guest::Word(PUZZLE_WINNER),
                 playerWord(0, PLAYER_PUZZLE_VALUE), playerWord(1, PLAYER_PUZZLE_VALUE));
}

void DescribeFighters(char* text, size_t size) {
    adapter::DescribePlayers(text, size, [](char* at, size_t room, uint32_t player) {
        const uint32_t record = fighterRecord(player);
        if (record == 0 || !memory::IsCommitted(record, FIGHTER_RECORD_BYTES)) {
            return std::snprintf(at, room, "none");
        }
        const uint32_t routine_record = guest::Word(record + 0x20);
        uint32_t routine = 0;
        // The routine is believed only if the second record is committed up to its last word read,
        // 0x30 + 4 = 52 bytes, and its word at 4 matches the fighter's at 0x24. Otherwise it
        // prints as 00000000.
        if (routine_record != 0 && memory::IsCommitted(routine_record, 52) &&
            guest::Word(routine_record + 4) == guest::Word(record + 0x24)) {
            routine = guest::Word(routine_record + 0x30);
        }
        return std::snprintf(at, room, "%u state %04X phase %u routine %08X",
                             playerWord(player, PLAYER_CHARACTER), guest::Word(record + 0x214),
                             guest::Word(record + 0x20C), routine);
    });
}

} // namespace GameAdapter
