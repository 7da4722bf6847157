// Edition B's netplay adapter: the input area and START/BACK bits, the match-setup words of the
// meeting and their comparison, seeding, the state hash, the blocks of the check records and the
// texts of a desync report.

#include "editions/b/netplay_adapter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "editions/b/game_state.h"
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
#include "runtime/training/game_adapter.h"

namespace edition_b {

namespace {

constexpr uint32_t BUTTONS = 17;
// These two are pad codes rather than logical bits; the button table turns them into the bits that
// the game's input words carry.
constexpr uint32_t PAD_START = 16;
constexpr uint32_t PAD_BACK = 32;
constexpr adapter::ButtonMap BUTTON_TABLE = {
    .map = BUTTON_MAP, .bits = BUTTON_BITS, .count = BUTTONS};
constexpr uint32_t MOVE_NAME_BYTES = 24;
// Dwords of a fighter record that are folded only while zero.
constexpr uint32_t ZERO_ONLY_OFFSETS[2] = {0xE0, 0xE1C};

// Indices into the exchanged setup, which both PCs must read alike. Per-player entries take two
// words, so characters fill 1 and 2; the options fill 6 to 10, and the layout's 51 words run from
// 13 to 63, the last of MATCH_SETUP_WORDS.
enum SetupWord : uint32_t {
    W_MODE = 0,
    W_CHARACTERS = 1,
    W_COUNTERS = 3,
    W_ARENA = 5,
    W_OPTIONS = 6,
    W_COSTUMES = 11,
    W_LAYOUT = 13,
};

// Same order as OPTIONS, since one index picks both the address and the name in the messages.
constexpr const char* OPTION_NAMES[5] = {"rounds", "round time", "zendraks", "bonus games",
                                         "difficulty"};

// The costume word at the address the game keeps for each player; 0 when that is not readable.
uint32_t costume(uint32_t player) {
    const uint32_t address = guest::Word(COSTUME_POINTERS[player]);
    return address != 0 && memory::IsCommitted(address, 4) ? guest::Word(address) : 0;
}

uint32_t fighterRecord(uint32_t player) {
    return guest::Word(game::FIGHTER_RECORDS[player]);
}

bool fighterReadable(uint32_t record) {
    return record != 0 && memory::IsCommitted(record, FIGHTER_RECORD_BYTES);
}

uint32_t logicalBits(uint32_t a, uint32_t b) {
    return adapter::LogicalBits(BUTTON_TABLE, a, b);
}

// The mask is worked out on the first call and kept, so a later change to the game's button table
// would not reach it.
uint32_t keptStartBack() {
    static const uint32_t mask = GameAdapter::LogicalStartBack();
    return mask;
}

// This PC's buttons-now and stick words, chosen by the players' controller ports.
struct InputWords {
    uint32_t buttons;
    uint32_t sticks;
};

// A port word of 0 means that player sits on controller port 0. Player 0 is asked first and wins
// if both words are 0. The +4 skips the previous-buttons word of the 12-byte record.
InputWords thisPcsInput() {
    if (guest::Word(PORTS[0]) == 0) {
        return {INPUT_AREA + 4, STICK_WORDS};
    }
    if (guest::Word(PORTS[1]) == 0) {
        return {INPUT_AREA + INPUT_RECORD_BYTES + 4, STICK_WORDS + 4};
    }
    return {OTHER_BUTTONS, OTHER_STICKS};
}

// Keeps out dwords that may be guest addresses, which lie in the same band as this adapter's own
// (0x0031FD18, say), and those with the top bit set. So 0xFFFF and the float 1.0 (0x3F800000) are
// folded, while 0x10000 and -1.0 (0xBF800000) are not, and a difference in those goes unseen.
bool folded(uint32_t offset, uint32_t value) {
    if (static_cast<int32_t>(value) < 0 || (value >= 0x10000 && value <= 0x3FFFFFF)) {
        return false;
    }
    return value == 0 || (offset != ZERO_ONLY_OFFSETS[0] && offset != ZERO_ONLY_OFFSETS[1]);
}

} // namespace

uint32_t FighterHash(uint32_t player) {
    const uint32_t record = fighterRecord(player);
    if (record == 0) {
        return 0;
    }
    const uint8_t* bytes = guest::ReadableBytes(record, FIGHTER_RECORD_BYTES);
    if (!bytes) {
        return FNV_BASIS;
    }
    uint32_t hash = FNV_BASIS;
    // Only values are folded, not their offsets: a skipped dword leaves no mark, and 5, skipped, 7
    // hashes like 5, 7.
    for (uint32_t offset = 0; offset + 4 <= FIGHTER_RECORD_BYTES; offset += 4) {
        uint32_t value;
        std::memcpy(&value, bytes + offset, 4);
        if (folded(offset, value)) {
            hash = adapter::FoldDword(hash, value);
        }
    }
    return hash;
}

} // namespace edition_b

using namespace edition_b;

// The dump range, the state switches, the mode word and the random numbers.
const adapter::EditionRecord adapter::EDITION_RECORD = {
    DUMP_START, DUMP_END, game::StateSwitches, game::Mode, detrandom::Begin, detrandom::End};

namespace GameAdapter {

uint32_t LogicalStartBack() {
    return adapter::StartBackBits(BUTTON_TABLE, PAD_START, PAD_BACK);
}

// The session keeps the top bit of its input words for its own BACK flag.
uint32_t InputButtons(uint32_t& buttons, uint32_t& sticks) {
    const InputWords input = thisPcsInput();
    // START and BACK are masked out here; BackHeld reads BACK from the unmasked word.
    buttons = guest::Word(input.buttons) & ~keptStartBack() & ~netplay::BACK_BIT;
    sticks = guest::Word(input.sticks);
    return sticks;
}

bool BackHeld() {
    static const uint32_t back = logicalBits(PAD_BACK, PAD_BACK);
    return (guest::Word(thisPcsInput().buttons) & back) != 0;
}

void SetFrameInputWord(uint32_t) {}

// Each record is previous, now and newly pressed: with 0x3 before and 0x6 now, the third word is
// 0x4. Four 12-byte records end where STICK_WORDS begins, so a port above 3 would write its record
// over the sticks and is refused.
void WriteInput(uint32_t port, uint32_t buttons, uint32_t sticks, uint32_t previous_buttons) {
    if (port > 3) {
        return;
    }
    const uint32_t words[3] = {previous_buttons, buttons, buttons & ~previous_buttons};
    guest::WriteBytes(INPUT_AREA + INPUT_RECORD_BYTES * port, words, sizeof words);
    guest::Write(STICK_WORDS + 4 * port, sticks);
}

// The 64 bytes cover the four input records (48) and the four stick words (16) behind them.
uint32_t InputArea(uint32_t, uint32_t& size) {
    size = INPUT_AREA_BYTES;
    return INPUT_AREA;
}

void BuildMatchSetup(std::vector<uint32_t>& words) {
    words.assign(MATCH_SETUP_WORDS, 0);
    words[W_MODE] = game::Mode();
    for (uint32_t player = 0; player < 2; ++player) {
        words[W_CHARACTERS + player] = guest::Word(game::CHARACTERS[player]);
        words[W_COUNTERS + player] = guest::Word(game::FRAME_COUNTERS[player]);
        words[W_COSTUMES + player] = costume(player);
    }
    words[W_ARENA] = guest::Word(game::ARENA_WORD);
    for (uint32_t i = 0; i < 5; ++i) {
        words[W_OPTIONS + i] = guest::Word(OPTIONS[i]);
    }
    // Player 1's table is sent only when player 1 alone is on port 0: port words 1 and 0 pick
    // LAYOUTS[1], while 0 and 1, 0 and 0 or 1 and 2 pick LAYOUTS[0].
    const bool first = guest::Word(PORTS[1]) != 0 || guest::Word(PORTS[0]) == 0;
    const uint32_t layout = first ? LAYOUTS[0] : LAYOUTS[1];
    for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
        words[W_LAYOUT + i] = guest::Word(layout + 4 * i);
    }
}

std::string DescribeMatchSetup() {
    // Four numbers of ten digits make 59 characters, so the text is not cut.
    char text[96];
    std::snprintf(text, sizeof text, "mode %u, %u vs %u, arena %u", game::Mode(),
                  guest::Word(game::CHARACTERS[0]), guest::Word(game::CHARACTERS[1]),
                  guest::Word(game::ARENA_WORD));
    return text;
}

namespace {

// Side 0's options; from the peer only below the limit.
void takeOptions(const std::vector<uint32_t>& side0, std::FILE* file) {
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t value = side0[W_OPTIONS + i];
        const uint32_t was = guest::Word(OPTIONS[i]);
        // 0xFFFF still passes and 0x10000 does not. Only the option concerned is skipped; the loop
        // goes on with the rest.
        if (value >= OPTION_LIMIT) {
            logMessage(3, "netplay: the peer's %s (%u) is out of range, ours (%u) kept",
                       OPTION_NAMES[i], value, was);
            continue;
        }
        if (was != value) {
            logMessage(1, "netplay: %s %u (ours was %u)", OPTION_NAMES[i], value, was);
            if (file) {
                std::fprintf(file, "# %s %u (ours was %u)\n", OPTION_NAMES[i], value, was);
            }
        }
        guest::Write(OPTIONS[i], value);
    }
}

// Copies 204 bytes from index 13 on, so `words` must hold all 64 words; CompareMatchSetups resizes
// both setups before it calls this.
void takeLayout(uint32_t table, const std::vector<uint32_t>& words) {
    guest::WriteBytes(table, words.data() + W_LAYOUT, LAYOUT_WORDS * 4);
}

} // namespace

// Each PC runs this with its own `side`, so both take side 0's options and put side 0's layout in
// the first table and side 1's in the second, whichever player the layout was read from. Arena and
// costumes are only reported, as they are loaded by now.
void CompareMatchSetups(X86Context&, int side, const std::vector<uint32_t>& ours_in,
                        const std::vector<uint32_t>& theirs_in, std::FILE* file) {
    // Taken before the resize below, which pads a short setup with zeros and would hide that words
    // were absent.
    const bool theirs_whole = theirs_in.size() >= MATCH_SETUP_WORDS;
    std::vector<uint32_t> ours = ours_in;
    std::vector<uint32_t> theirs = theirs_in;
    ours.resize(MATCH_SETUP_WORDS, 0);
    theirs.resize(MATCH_SETUP_WORDS, 0);
    adapter::NoteModeAndCharacters(ours, theirs);
    if (ours[W_ARENA] != theirs[W_ARENA]) {
        logMessage(3,
                   "netplay: the arenas differ (theirs %u, ours %u): the fight's arena loaded "
                   "already, the games will part",
                   theirs[W_ARENA], ours[W_ARENA]);
    }
    if (ours[W_COSTUMES] != theirs[W_COSTUMES] || ours[W_COSTUMES + 1] != theirs[W_COSTUMES + 1]) {
        logMessage(3,
                   "netplay: the costumes differ (theirs %u and %u, ours %u and %u): the fighters "
                   "loaded already",
                   theirs[W_COSTUMES], theirs[W_COSTUMES + 1], ours[W_COSTUMES],
                   ours[W_COSTUMES + 1]);
    } else {
        logMessage(4, "netplay: arena %u, costumes %u and %u", ours[W_ARENA], ours[W_COSTUMES],
                   ours[W_COSTUMES + 1]);
    }
    adapter::TakeFrameCounters(game::FRAME_COUNTERS, ours, theirs, W_COUNTERS);
    // A peer that sent fewer words gives none of what reaches the game's options and layouts.
    if (!theirs_whole) {
        logMessage(3,
                   "netplay: the peer's setup has %zu words, not %u: its options and button "
                   "layout are not taken",
                   theirs_in.size(), MATCH_SETUP_WORDS);
    }
    const std::vector<uint32_t>& side0 = side == 0 ? ours : theirs;
    const std::vector<uint32_t>& side1 = side == 0 ? theirs : ours;
    // Our own setup counts as whole. With a short peer and us on side 0, our options and the first
    // layout are written and the second table stays as it was; on side 1, only the second table is
    // written.
    const bool side0_whole = side == 0 || theirs_whole;
    const bool side1_whole = side != 0 || theirs_whole;
    if (side0_whole) {
        takeOptions(side0, file);
        takeLayout(LAYOUTS[0], side0);
    }
    if (side1_whole) {
        takeLayout(LAYOUTS[1], side1);
    }
}

void SeedGame(X86Context& context, uint32_t seed) {
    X86Context::callGuest(context, SEED_FUNCTION, &seed, 1);
    // Written after the seed function has run, so that this 0 is what stays whatever the function
    // does to the word.
    guest::Write(SEEDED_WORD, 0u);
    const uint32_t thread_data = X86Context::callGuest(context, THREAD_DATA_FUNCTION, nullptr, 0);
    // The check reaches to the end of the seed word at offset 20. Without a readable block only
    // this seed is skipped; the game's own generator is seeded already and detrandom still
    // follows.
    if (thread_data != 0 && memory::IsCommitted(thread_data, THREAD_SEED_OFFSET + 4)) {
        guest::Write(thread_data + THREAD_SEED_OFFSET, seed);
    }
    detrandom::Begin(seed, -1);
}

// A change of mode alone counts as leaving; the three states catch a return to the select screen,
// main menu or attract screen while the mode is still the noted one.
bool MatchLeft() {
    const uint32_t state = guest::Word(game::ACTIVE_STATE_WORD);
    return game::Mode() != adapter::NotedMatchMode() || state == game::SELECT_STATE ||
           state == game::MAIN_MENU_STATE || state == game::ATTRACT_STATE;
}

uint32_t StateHash() {
    // The order is part of the hash, so both PCs must fold the same words in the same places.
    // Health goes in as raw float bits, so even a rounding difference shows.
    const uint32_t words[12] = {
        guest::Word(game::HEALTH[0]),
        guest::Word(game::ROUND_WINS[0]),
        guest::Word(game::CHARACTERS[0]),
        FighterHash(0),
        guest::Word(game::HEALTH[1]),
        guest::Word(game::ROUND_WINS[1]),
        guest::Word(game::CHARACTERS[1]),
        FighterHash(1),
        game::Mode(),
        guest::Word(game::ROUND_WORD),
        guest::Word(game::TIME_WORD),
        guest::Word(game::WINNER_WORD),
    };
    uint32_t hash = FNV_BASIS;
    for (uint32_t value : words) {
        hash = adapter::FoldWord(hash, value);
    }
    return hash;
}

// The record addresses are read anew on each call. A player without a record still adds a block,
// at address 0, which keeps the four blocks in fixed positions.
void AddCheckBlocks(std::vector<GuestBlock>& blocks) {
    blocks.push_back({fighterRecord(0), FIGHTER_RECORD_BYTES});
    blocks.push_back({fighterRecord(1), FIGHTER_RECORD_BYTES});
    blocks.push_back({FIGHT_BLOCK, 256});
    blocks.push_back({ACTION_OBJECTS, 48});
}

void AddDumpBlocks(std::vector<GuestBlock>&) {}

void WriteStateText(std::FILE* file) {
    // A Mersenne Twister's index may stand at 624 when its state is used up; the modulo below then
    // reads word 0 instead of one past the end.
    const uint32_t index = guest::Word(TWISTER_INDEX);
    // Health words hold floats, hence the bit casts. The text has no line end of its own.
    std::fprintf(file,
                 "health %g %g counters %u %u fighters %08X %08X mt %u %08X wins %u %u round %u "
                 "time %u task %08X over %u",
                 static_cast<double>(std::bit_cast<float>(guest::Word(game::HEALTH[0]))),
                 static_cast<double>(std::bit_cast<float>(guest::Word(game::HEALTH[1]))),
                 guest::Word(game::FRAME_COUNTERS[0]), guest::Word(game::FRAME_COUNTERS[1]),
                 FighterHash(0), FighterHash(1), index,
                 guest::Word(TWISTER_STATE + 4 * (index % TWISTER_WORDS)),
                 guest::Word(game::ROUND_WINS[0]), guest::Word(game::ROUND_WINS[1]),
                 guest::Word(game::ROUND_WORD), guest::Word(game::TIME_WORD),
                 guest::Word(game::ACTIVE_STATE_WORD), guest::Word(OVER_WORD));
}

namespace {

// The leading printable characters of the move record, at most 24.
std::string moveName(uint32_t move) {
    std::string name;
    // Checks the whole span beforehand, so the byte reads below stay in committed memory; a null
    // or unreadable move gives an empty name.
    if (move == 0 || !memory::IsCommitted(move, MOVE_NAME_BYTES + 1)) {
        return name;
    }
    for (uint32_t i = 0; i < MOVE_NAME_BYTES; ++i) {
        const uint8_t c = guest::ReadOr<uint8_t>(move + i);
        // A terminating zero also falls outside 32 to 126 and ends the name here.
        if (c < 32 || c > 126) {
            break;
        }
        name.push_back(static_cast<char>(c));
    }
    return name;
}

} // namespace

void DescribeFighters(char* text, size_t size) {
    adapter::DescribePlayers(text, size, [](char* at, size_t room, uint32_t player) {
        const uint32_t record = fighterRecord(player);
        // The whole record must be committed, as the fields below are read at offsets up to 0x9F8.
        if (!fighterReadable(record)) {
            return std::snprintf(at, room, "none");
        }
        const uint32_t move = guest::Word(record + 0x9F0);
        // The word at 0x9F8 is shown as a distance from the move's start: a move at 0x00500000 and
        // a word of 0x0050001C print "+1C". The temporary name lives until snprintf returns, so
        // its c_str() is valid for the call.
        return std::snprintf(at, room, "%u %s+%X state %04X", guest::Word(record + 0x144),
                             moveName(move).c_str(), guest::Word(record + 0x9F8) - move,
                             guest::Word(record + 0x194) & 0xFFFF);
    });
}

} // namespace GameAdapter
