// Edition A's game adapter operations that apply the launcher's start and rematch commands and
// read the match's outcome, with the hand-over and move hooks they rely on.

#include "editions/a/match_setup.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "editions/a/autopilot.h"
#include "editions/a/game_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/volume/game_volumes.h"

namespace match {

namespace {

constexpr uint32_t ARENA_LIST = 0x003E4D30;
// Bounds each walk of the list, which otherwise ends at an entry of -1.
constexpr uint32_t ARENA_LIST_MAX = 64;
constexpr uint32_t ARENA_PLACE_WORD = 0x00620F44;
constexpr uint32_t ARENA_CHOICE_WORD = 0x0062031C;
constexpr uint32_t PLAYER_RECORDS[2] = {0x00620FC4, 0x00621030};
constexpr uint32_t RECORD_COSTUME = 0x14;
constexpr uint32_t RECORD_CHARACTER = 0x54;
constexpr uint32_t PUZZLE_STAMP_WORD = 0x00620324;
constexpr uint32_t STATE_SWITCH = 0x000E0190;
constexpr uint32_t MAIN_MENU_STATE = 0x000E3770;
constexpr uint32_t MAIN_MENU_PRIORITY = 6;
constexpr uint32_t CHESS_OVER_MODE = 12;
constexpr int32_t CHARACTER_LIMIT = 40;
constexpr size_t MOVES_NOTED_MAX = 16;

// The last start's words, written by the link thread; the netplay flag and seed are read by the
// hand-over hook on the game thread.
std::atomic<bool> g_netplay{false};
std::atomic<uint32_t> g_seed{0};
// -1 means that no costume was recorded for this match. The 64-bit type keeps it apart from every
// 32-bit costume word, 0xFFFFFFFF included.
std::atomic<int64_t> g_costume_words[2] = {-1, -1};
std::atomic<uint32_t> g_puzzle_stamp{0};
// Guards g_stored_request, which ApplyStart writes and ApplyRematch copies.
std::mutex g_request_lock;
autopilot::Request g_stored_request;

// The move hook's notes, on the game thread.
uint32_t g_moves[MOVES_NOTED_MAX] = {};
size_t g_moves_noted = 0;
bool g_moves_logged = false;

bool exactly(const StartRequest& start, std::string_view word) {
    return start.mode == word;
}

// Leading decimal digits; false when there are none or they reach 2^32.
bool stageNumber(std::string_view stage, uint32_t& number) {
    // Wider than the result, so the range check can come after the arithmetic: value is at most
    // 4294967295 before a step, and ten times that plus 9 still fits. "12b" gives 12, while "b12"
    // has no leading digits and fails.
    uint64_t value = 0;
    size_t digits = 0;
    for (const char c : stage) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return false;
        }
        ++digits;
    }
    number = static_cast<uint32_t>(value);
    return digits != 0;
}

// Writes the arena's index on the list, not its number. With an empty list the guest word stays as
// it was.
void placeArena(uint32_t seed, std::string_view stage) {
    uint32_t place = 0, count = 0;
    int32_t arena = -1;
    if (!ChooseArenaPlace(ARENA_LIST, seed, stage, place, count, arena)) {
        return;
    }
    guest::Write<uint32_t>(ARENA_PLACE_WORD, place);
    logMessage(4, "link: arena %u (place %u of %u on the list)", static_cast<uint32_t>(arena),
               place, count);
}

void applySetup(const StartRequest& start) {
    SetLinkSetup(start.rounds, start.traps, exactly(start, "sparring"));
    const LinkSetup setup = CurrentSetup();
    WriteOptions(A_OPTIONS, setup);
    logMessage(4, "link: round time %s, blood 3, death traps %s", setup.sparring ? "none" : "60 s",
               setup.traps ? "on" : "off");
}

// Whether `arena` is one of the list's entries.
bool onList(int32_t arena) {
    // Turned away before the walk, because -1 stands both for no choice and for the end of the
    // list.
    if (arena < 0) {
        return false;
    }
    for (uint32_t i = 0; i < ARENA_LIST_MAX; ++i) {
        // A word that can't be read counts as -1 and so ends the list.
        const int32_t entry = guest::ReadOr<int32_t>(ARENA_LIST + 4 * i, -1);
        if (entry == -1) {
            return false;
        }
        if (entry == arena) {
            return true;
        }
    }
    return false;
}

// The netplay match's picks and arena, before the select screen hands over.
void handOverPicks() {
    int32_t arenas[2] = {-1, -1};
    for (int side = 0; side < 2; ++side) {
        int32_t character = -1;
        int64_t flags = 0;
        // Without a pick, this side's player record keeps what the select screen put there, and
        // its arena is set back to -1 so that it has no say below.
        if (!autopilot::GetPick(side, character, flags, arenas[side])) {
            arenas[side] = -1;
            continue;
        }
        const uint32_t record = PLAYER_RECORDS[side];
        const uint32_t here = guest::ReadOr<uint32_t>(record + RECORD_CHARACTER);
        if (here != static_cast<uint32_t>(character)) {
            logMessage(4,
                       "link: P%d is character %u in this game, the match's pick is %d: that one",
                       side + 1, here, character);
        }
        guest::Write<uint32_t>(record + RECORD_CHARACTER, static_cast<uint32_t>(character));
        guest::Write<uint32_t>(record + RECORD_COSTUME, static_cast<uint32_t>(flags));
    }
    // Has to run after both picks are written and before the costume words are read back, so that
    // the words kept for ReadMatchCharacters include any change it makes.
    colours::AvoidClash();
    for (int side = 0; side < 2; ++side) {
        g_costume_words[side].store(guest::ReadOr<uint32_t>(PLAYER_RECORDS[side] + RECORD_COSTUME));
    }
    const bool counts[2] = {onList(arenas[0]), onList(arenas[1])};
    int32_t chosen = -1;
    // When both choices are on the list, bit 7 of the seed decides: 0x80 takes player 2's arena,
    // 0x7F player 1's. Nothing local enters into it, so two PCs with the same seed, picks and list
    // agree. A single valid choice wins outright.
    if (counts[0] && counts[1]) {
        chosen = (g_seed.load() & 0x80) ? arenas[1] : arenas[0];
    } else if (counts[0] || counts[1]) {
        chosen = counts[0] ? arenas[0] : arenas[1];
    }
    const int32_t screen = guest::ReadOr<int32_t>(ARENA_CHOICE_WORD, -1);
    if (chosen >= 0 || screen >= 0) {
        const bool picked = chosen >= 0;
        logMessage(4, "link: arena choices P1 %d, P2 %d (this game's select screen %d): %s %d",
                   arenas[0], arenas[1], screen,
                   picked ? "the match is on arena" : "the match's own arena, the cycle's place",
                   picked ? chosen : guest::ReadOr<int32_t>(ARENA_PLACE_WORD));
    }
    // Written even when it is -1, so that a choice made on this PC's own select screen can't
    // override the match. The place set by placeArena then stands.
    guest::Write<int32_t>(ARENA_CHOICE_WORD, chosen);
}

} // namespace

// Picks by seed unless the stage names an arena on the list. With entries 5, 9, 12 and seed 7,
// place is 7 % 3 = 1 and the arena 9; stage "12" moves it to place 2. A stage that has no number
// or isn't listed leaves the seed's pick. On false, count is 0 and place and arena are untouched.
bool ChooseArenaPlace(uint32_t list, uint32_t seed, std::string_view stage, uint32_t& place,
                      uint32_t& count, int32_t& arena) {
    int32_t entries[ARENA_LIST_MAX];
    count = 0;
    while (count < ARENA_LIST_MAX) {
        const int32_t entry = guest::ReadOr<int32_t>(list + 4 * count, -1);
        if (entry == -1) {
            break;
        }
        entries[count++] = entry;
    }
    // Also keeps the modulo below from dividing by zero.
    if (count == 0) {
        return false;
    }
    place = seed % count;
    uint32_t number = 0;
    if (!stage.empty() && stageNumber(stage, number)) {
        for (uint32_t i = 0; i < count; ++i) {
            if (static_cast<uint32_t>(entries[i]) == number) {
                // No break, so the last of several equal entries gives the place.
                place = i;
            }
        }
    }
    arena = entries[place];
    return true;
}

namespace {

constexpr float VOLUME_BASE = 0.75f;

// The game's volume levels stand at the head of its options block.
const bool VOLUMES_BOUND = (volume::BindGameVolumes(A_OPTIONS.block, VOLUME_BASE), true);

} // namespace

void ResetForTests() {
    ResetOptionsForTests();
    g_netplay.store(false);
    g_seed.store(0);
    g_costume_words[0].store(-1);
    g_costume_words[1].store(-1);
    g_puzzle_stamp.store(0);
    // The old entries of g_moves can stay, since only the first g_moves_noted of them are read.
    g_moves_noted = 0;
    g_moves_logged = false;
}

} // namespace match

namespace autopilot {

namespace {

// The board games' pieces have no costumes.
constexpr HandPickedMode HAND_PICKED[] = {
    {"quorl", true}, {"sparring", true}, {"chess", false}, {"puzzle", false}};

} // namespace

const StartModes START_MODES = {.mode = ParseMode, .hand_picked = HAND_PICKED};

} // namespace autopilot

namespace GameAdapter {

using namespace match;

void NoteArenaChoice(const StartRequest&) {
    // Remembers the puzzle stamp as it is now; ReadMatchResult accepts a puzzle result only once
    // the stamp differs from this one.
    g_puzzle_stamp.store(guest::ReadOr<uint32_t>(PUZZLE_STAMP_WORD));
}

uint64_t MatchesBegun() {
    // Widened before the addition, so the sum of the two 32-bit counters can't wrap.
    return static_cast<uint64_t>(game::FightSetups()) + game::SpecialMatchStarts();
}

// The request, netplay flag, seed, arena place and options are all in place before
// autopilot::Start, because the hand-over hook reads the flag and seed later on the game thread.
bool ApplyStart(const StartRequest& start) {
    const autopilot::Request request = autopilot::RequestFrom(start);
    g_costume_words[0].store(-1);
    g_costume_words[1].store(-1);
    {
        std::lock_guard hold(g_request_lock);
        g_stored_request = request;
    }
    g_netplay.store(start.online);
    g_seed.store(start.seed);
    placeArena(start.seed, start.stage);
    applySetup(start);
    return autopilot::Start(request);
}

// Leaves g_netplay as ApplyStart set it. Chess starts again from the stored request, while the
// other modes go through Reselect.
void ApplyRematch(const StartRequest& start) {
    g_seed.store(start.seed);
    g_costume_words[0].store(-1);
    g_costume_words[1].store(-1);
    placeArena(start.seed, start.stage);
    applySetup(start);
    if (exactly(start, "chess")) {
        autopilot::Request request;
        {
            // Held just for the copy, so Restart runs without the lock.
            std::lock_guard hold(g_request_lock);
            request = g_stored_request;
        }
        autopilot::Restart(request);
    } else {
        autopilot::Reselect();
    }
}

void BackToMainMenu(X86Context& context) {
    // In the order the state switch takes them: priority, then state function.
    const uint32_t args[2] = {MAIN_MENU_PRIORITY, MAIN_MENU_STATE};
    X86Context::callGuest(context, STATE_SWITCH, args, 2);
}

// Reads different summary words by mode: 2 and 3 for chess, 4 and 5 for puzzle, 0 and 1 for the
// rest. Undecided board games return zero rounds, but an undecided fight still reports the rounds
// won so far, with winner 0.
bool ReadMatchResult(const StartRequest& start, const MatchSummary& summary, int rounds_to_win,
                     int& winner, int& p1_rounds, int& p2_rounds) {
    winner = 0;
    p1_rounds = 0;
    p2_rounds = 0;
    bool decided = false;
    if (exactly(start, "chess") || exactly(start, "puzzle")) {
        if (exactly(start, "chess")) {
            decided = summary.words[2] == CHESS_OVER_MODE;
            // Provisional: it is set back to 0 below unless the mode word says that the game is
            // over.
            winner = summary.words[3] == 0 ? 1 : 2;
        } else {
            const uint32_t puzzle_winner = summary.words[5];
            // An unchanged stamp means the winner word is still the one from before this match.
            decided = summary.words[4] != g_puzzle_stamp.load() &&
                      (puzzle_winner == 1 || puzzle_winner == 2);
            winner = decided ? static_cast<int>(puzzle_winner) : 0;
        }
        if (!decided) {
            winner = 0;
            return false;
        }
        // Board games have no rounds here, so a win is reported as 1 to 0.
        p1_rounds = winner == 1 ? 1 : 0;
        p2_rounds = winner == 2 ? 1 : 0;
        return true;
    }
    p1_rounds = static_cast<int>(summary.words[0]);
    p2_rounds = static_cast<int>(summary.words[1]);
    decided = p1_rounds >= rounds_to_win || p2_rounds >= rounds_to_win;
    // With rounds_to_win 3, a score of 1 to 3 gives winner 2, and 2 to 1 gives 0.
    winner = decided ? (p1_rounds < rounds_to_win ? 2 : 1) : 0;
    return decided;
}

// The extras are the costume words stored at the netplay hand-over, and stay -1 until one has
// happened. Both arrays are filled even when a character out of range makes the result false.
bool ReadMatchCharacters(const StartRequest& start, int32_t characters[2], int64_t extras[2]) {
    if (exactly(start, "chess") || exactly(start, "puzzle")) {
        return false;
    }
    for (int side = 0; side < 2; ++side) {
        characters[side] = guest::ReadOr<int32_t>(PLAYER_RECORDS[side] + RECORD_CHARACTER);
        extras[side] = g_costume_words[side].load();
    }
    return characters[0] >= 0 && characters[0] < CHARACTER_LIMIT && characters[1] >= 0 &&
           characters[1] < CHARACTER_LIMIT;
}

} // namespace GameAdapter

extern "C" {

// Hands the select screen's picks and arena to the fight.
void sub_000834C0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000834C0);
    // Either branch must finish before own runs, since own passes the picks on to the fight.
    if (match::g_netplay.load()) {
        match::handOverPicks();
    } else {
        colours::AvoidClash();
    }
    own(context, guest_base);
}

// Whether the story's hero knows a move (…, move): every move is open once content is unlocked.
void sub_00170240(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00170240);
    if (!autopilot::ContentUnlocked()) {
        own(context, guest_base);
        return;
    }
    using namespace match;
    if (!g_moves_logged) {
        g_moves_logged = true;
        logMessage(4, "moves: every move open, Velkan's Strovan specials and zendraks included");
    }
    // Read before own runs, because arguments are found relative to esp and the return moves it.
    const uint32_t move = guest::Arg(context, 1);
    own(context, guest_base);
    // The game's own check still runs, so that the log can tell which moves this profile lacks.
    if (context.eax == 0) {
        bool noted = false;
        for (size_t i = 0; i < g_moves_noted; ++i) {
            noted = noted || g_moves[i] == move;
        }
        if (!noted && g_moves_noted < MOVES_NOTED_MAX) {
            g_moves[g_moves_noted++] = move;
            logMessage(4,
                       "moves: Velkan's move %04X open (this profile has not learned it in "
                       "Strovan)",
                       move);
        } else if (g_moves_noted == MOVES_NOTED_MAX) {
            logMessage(4,
                       "moves: Velkan's move %04X open (this profile has not learned it in "
                       "Strovan)",
                       move);
        }
    }
    // Replaces the game's answer, whatever it was.
    context.eax = 1;
}

} // extern "C"
