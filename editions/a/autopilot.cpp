/*
 * Moves the game through its menus by adding presses to controller states and watching event
 * counters and guest memory for the effect. Step hands the shared record and the table of phase
 * functions to RunStep; the phases go from the main menu through a settling time and the menu
 * action to the select screen, and each function leaves by calling Enter. Progress is seen as a
 * counter rising above a saved value, so that value must be stored before the phase that compares
 * it begins. Begin and Restart start a journey, while Reselect goes straight to the select phase.
 * The shared lock guards this state during steps and requests.
 */
#include "editions/a/autopilot.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "editions/a/autopilot_state.h"
#include "editions/a/game_state.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace autopilot {

namespace {

constexpr double SETTLE_S = 1.5;
constexpr double PRESS_PERIOD_S = 0.7;
constexpr double PRESS_WINDOW_S = 0.1;
constexpr double SELECT_LIMIT_S = 90.0;
// Used by both stepSelect and HandPickPort, so automatic picks and picks by hand open at the same
// moment.
constexpr double SELECT_WAIT_S = 1.5;

// Several words may share one menu action, as the three with 7 do. An action that leadsToSelect
// does not list, such as 2, ends the journey once it is seen.
constexpr ModeWord MODES[] = {
    {"versus", 7}, {"quorl", 7},  {"sparring", 7},  {"chess", 8},
    {"puzzle", 9}, {"arcade", 6}, {"practice", 11}, {"strovan", 2},
};

// Atomic because ContentUnlocked reads it without the lock. Once set it stays set until
// ResetForTests.
std::atomic<bool> g_content_unlocked{false};

// Modes whose menu action leads to a select screen.
bool leadsToSelect(int32_t mode) {
    return mode == 6 || mode == 7 || mode == 8 || mode == 9 || mode == 11;
}

// True for the first 0.1 s of each 0.7 s, so the game sees separate taps and not one held button.
// At 1.45 s two periods (1.4 s) have passed and 0.05 s is inside; at 1.6 s, 0.2 s is outside.
bool inPressWindow(double elapsed) {
    return elapsed - std::floor(elapsed / PRESS_PERIOD_S) * PRESS_PERIOD_S < PRESS_WINDOW_S;
}

// A name from the game's table, read a byte at a time up to its bound; false when its memory is
// not committed or it has no end within the bound.
bool readName(uint32_t address, std::string& name) {
    name.clear();
    for (uint32_t i = 0; i < a::NAME_MAX_BYTES; ++i) {
        char c = 0;
        // Reading in larger pieces could fail on a name that ends just before uncommitted memory.
        if (!guest::Read(address + i, c)) {
            return false;
        }
        if (c == 0) {
            return true;
        }
        name.push_back(c);
    }
    return false;
}

const char* env(const char* name) {
    return std::getenv(name);
}

// Waits for a main menu visit beyond the saved count. A request made by Restart sets `pending` and
// so passes the hold point.
void stepToMenu(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    if (game::MainMenuVisits() > data.menu_visits_at) {
        const bool hold = data.go && !data.pending;
        Enter(data, hold ? Phase::Hold : Phase::Settle, true);
        if (hold) {
            logMessage(1, "autopilot: at the hold point");
        }
        return;
    }
    // Start is tapped only while the saved count is 0. After a Restart with earlier visits
    // counted, this just waits for the game to come back to the menu.
    if (data.menu_visits_at == 0 && port == 0 && inPressWindow(elapsed)) {
        a::Press(pad, a::START, false);
    }
}

void stepSettle(Data& data, double elapsed) {
    if (elapsed <= SETTLE_S) {
        return;
    }
    Request& request = data.request;
    game::SetMenuActionOverride(request.mode == 6 ? -1 : request.mode);
    for (int side = 0; side < 2; ++side) {
        // Must come before ResetPicks, which builds the kept picks from these numbers and
        // overwrites them for a side picked by hand.
        request.characters[side] = ResolveCharacter(request.words[side]);
    }
    a::ResetPicks(data);
    if (request.unlock) {
        a::UnlockAll();
    }
    if (a::Own().start_up.training || a::Own().start_up.versus) {
        a::UnlockForPractice();
    }
    // Saved before the phase changes, so only a menu action from here on counts as the answer to
    // stepChoose's taps.
    a::Own().menu_actions_at = game::MenuActions();
    Enter(data, Phase::Choose, true);
}

void stepChoose(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    if (game::MenuActions() > a::Own().menu_actions_at) {
        if (leadsToSelect(data.request.mode)) {
            // Both counts are saved on the way in; stepSelect takes a rise in either as the start
            // of the match.
            a::Own().fight_setups_at = game::FightSetups();
            a::Own().special_starts_at = game::SpecialMatchStarts();
            a::EnterSelect(data);
        } else {
            logMessage(1, "autopilot: in menu action %u",
                       guest::ReadOr<uint32_t>(a::MENU_ACTION_WORD));
            Enter(data, Phase::Done, true);
        }
        return;
    }
    if (port == 0 && inPressWindow(elapsed)) {
        // Start and A take turns by period: at 0.05 s (period 0) Start is pressed, at 0.75 s
        // (period 1) A.
        const bool even = static_cast<int64_t>(std::floor(elapsed / PRESS_PERIOD_S)) % 2 == 0;
        a::Press(pad, even ? a::START : 0, !even);
    }
}

void stepSelect(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    a::State& own = a::Own();
    // These start-up modes only bring the game to the select screen; the picks are left to the
    // players and the autopilot is done.
    if (own.start_up.training || own.start_up.versus) {
        if (own.start_up.versus) {
            logMessage(4, "autopilot: %s select screen, the player%s pick%s", "the versus", "s",
                       "");
        } else {
            logMessage(4, "autopilot: %s select screen, the player%s pick%s", "practice's", "",
                       "s");
        }
        Enter(data, Phase::Done, true);
        return;
    }
    // Stays in this phase without pressing anything, and returns before the match and time checks
    // below.
    if (own.start_up.hold) {
        return;
    }
    // The 90 second limit does not apply when a side is picked by hand, as a player may take
    // longer.
    const bool hand_picks = data.request.hand_pick[0] || data.request.hand_pick[1];
    if (game::FightSetups() > own.fight_setups_at ||
        game::SpecialMatchStarts() > own.special_starts_at ||
        (elapsed > SELECT_LIMIT_S && !hand_picks)) {
        Enter(data, Phase::Done, true);
        return;
    }
    if (elapsed < SELECT_WAIT_S) {
        return;
    }
    // Repeated on every call that gets this far, so the masks are filled again if the game has
    // written to them meanwhile.
    if (data.request.unlock) {
        a::UnlockAll();
    }
    // Done on port 0's call alone, so the picks are synced once per round of ports and not once
    // per controller.
    if (port == 0) {
        a::SyncPicks(data);
    }
    if (port > 1) {
        return;
    }
    const int side = static_cast<int>(port);
    if (guest::ReadOr<uint32_t>(a::SCREEN_KIND_WORD) == a::KIND_CHESS) {
        // With both sides picked there is no cursor left to move, so port 0 taps A until a match
        // start is counted.
        a::ChessStep(data, side, pad, elapsed);
    } else if (a::SelectState(0) == a::SELECT_PICKED && a::SelectState(1) == a::SELECT_PICKED) {
        if (port == 0 && inPressWindow(elapsed)) {
            a::Press(pad, 0, true);
        }
    } else {
        a::SelectStep(data, side, pad, elapsed);
    }
}

constexpr PhaseSteps STEPS = {
    .toMenu = stepToMenu, .settle = stepSettle, .choose = stepChoose, .select = stepSelect};

} // namespace

int32_t ParseMode(std::string_view word) {
    return ParseModeIn(word, MODES);
}

int32_t ResolveCharacter(std::string_view word) {
    int32_t character;
    if (CharacterByNumber(word, character)) {
        return character;
    }
    const std::string key = NameKey(word);
    // An empty key has to stop here, or it could match a table name whose own key is empty.
    if (key.empty()) {
        return -1;
    }
    std::string name;
    for (uint32_t index = 0; index < a::NAME_COUNT; ++index) {
        const uint32_t pointer =
            guest::ReadOr<uint32_t>(a::NAME_TABLE + index * a::NAME_ENTRY_BYTES);
        // A null or unreadable entry is passed over without ending the search, and `index` still
        // counts it, because the position in the table is the character's number.
        if (pointer == 0 || !readName(pointer, name)) {
            continue;
        }
        if (NameKey(name) == key) {
            return static_cast<int32_t>(index);
        }
    }
    return -1;
}

void ResetForTests(const StartUp& start_up) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    data.phase = 0;
    data.go = false;
    data.pending = false;
    data.menu_visits_at = 0;
    data.request = {};
    a::Own() = {};
    a::Own().start_up = start_up;
    g_content_unlocked.store(false);
}

int32_t CurrentPhase() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return data.phase;
}

void Init() {
    Data& data = Shared();
    // The shared code gets this edition's visit counter and guest addresses here, before Begin can
    // set a journey going.
    data.main_menu_visits = game::MainMenuVisits;
    data.mode_word = game::MODE_WORD;
    data.health[0] = a::PLAYER_RECORDS[0] + a::RECORD_HEALTH;
    data.health[1] = a::PLAYER_RECORDS[1] + a::RECORD_HEALTH;
    const StartUp start_up = ReadStartWords(envValue, env);
    a::Own().start_up = start_up;
    if (start_up.one_hit) {
        hooks::AddFrameStart(OneHitTest);
    }
    Begin(start_up);
}

bool Begin(const StartUp& start_up) {
    if (!start_up.mode_word) {
        return false;
    }
    // The word is checked before the lock is taken, so a bad one leaves the current state as it
    // was.
    const int32_t mode = StartMode(start_up.mode_word, MODES,
                                   "versus, chess, puzzle, arcade, practice, strovan or an action");
    if (mode < 0) {
        return false;
    }
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    SetOut(data, mode, start_up);
    return true;
}

// `pad` must not be null. The lock is held for the whole step, so the phase functions and their
// helpers run under it and do not take it themselves.
void Step(uint32_t port, input::PadState* pad) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    RunStep(data, STEPS, port, *pad);
}

// The port whose player should be picking right now, or -1. All must hold: the select phase, a
// valid side set to pick by hand, the opening wait over, a select screen showing and no pick made
// yet.
int32_t HandPickPort() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    const int32_t side = data.request.side;
    if (data.phase != static_cast<int32_t>(Phase::Select) || side < 0 || side > 1 ||
        !data.request.hand_pick[side] || Elapsed(data) < SELECT_WAIT_S) {
        return -1;
    }
    const uint32_t screen = guest::ReadOr<uint32_t>(game::ACTIVE_STATE_WORD);
    // The phase alone is not enough: it begins as soon as the menu action is counted, whatever
    // screen is up by then.
    bool at_select = false;
    for (const uint32_t select : game::SELECT_STATES) {
        at_select = at_select || screen == select;
    }
    if (!at_select || a::SelectState(side) == a::SELECT_PICKED) {
        return -1;
    }
    return side;
}

void Restart(const Request& request) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    data.request = request;
    data.pending = true;
    // A game already at the main menu would count no new visit, so waiting in ToMenu could not
    // end; it goes directly to Settle.
    if (guest::ReadOr<uint32_t>(game::ACTIVE_STATE_WORD) != game::MAIN_MENU_STATE) {
        data.menu_visits_at = game::MainMenuVisits();
        Enter(data, Phase::ToMenu, true);
    } else {
        Enter(data, Phase::Settle, true);
    }
}

void Reselect() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // Saved afresh, or the start of the match just played would still exceed the old counts and
    // end the select phase at once.
    a::Own().fight_setups_at = game::FightSetups();
    a::Own().special_starts_at = game::SpecialMatchStarts();
    a::ResetPicks(data);
    a::EnterSelect(data);
}

bool GetPick(int side, int32_t& character, int64_t& costume_flags, int32_t& arena) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // The range check comes first because `side` indexes the array. On false the three outputs are
    // left untouched.
    if (side < 0 || side > 1 || a::Own().sides[side].pick.character < 0) {
        return false;
    }
    const a::Pick& pick = a::Own().sides[side].pick;
    character = pick.character;
    costume_flags = pick.costume_flags;
    arena = pick.arena;
    return true;
}

bool ContentUnlocked() {
    return g_content_unlocked.load();
}

namespace a {

State& Own() {
    static State state;
    return state;
}

// Only adds to the state: buttons already down stay down, and nothing is released here. A tap ends
// because later states are passed on without a call to this.
void Press(input::PadState& pad, uint16_t digital, bool a) {
    pad.connected = 1;
    pad.buttons |= digital;
    if (a) {
        pad.analog[0] = 255;
    }
}

uint32_t SelectState(int side) {
    return guest::ReadOr<uint32_t>(PLAYER_RECORDS[side] + RECORD_SELECT_STATE);
}

// Gives -1, which is no slot, when the cursor word cannot be read.
int32_t Cursor(int side) {
    return guest::ReadOr<int32_t>(CURSOR_WORDS[side], -1);
}

// Two rows of six or three rows of eight; any kind other than KIND_GRID_12 gets the larger grid.
Grid CurrentGrid() {
    if (guest::ReadOr<uint32_t>(SCREEN_KIND_WORD) == KIND_GRID_12) {
        return {GRID_12, 12, 6};
    }
    return {GRID_24, 24, 8};
}

int32_t SlotOf(const Grid& grid, int32_t character) {
    // Without this check -1 would be compared as 0xFFFFFFFF and could match a slot holding that
    // word.
    if (character < 0) {
        return -1;
    }
    for (int32_t slot = 0; slot < grid.slots; ++slot) {
        uint32_t held = 0;
        if (guest::Read(grid.address + static_cast<uint32_t>(slot) * GRID_SLOT_BYTES, held) &&
            held == static_cast<uint32_t>(character)) {
            return slot;
        }
    }
    return -1;
}

// Settles the row first, then the column, one press per call. With 8 columns, from 3 to 17: rows 0
// and 2 differ, so Down to 11 and Down to 19, then Left twice along row 2. `columns` must not be
// 0.
uint16_t MoveToward(int32_t cursor, int32_t target, int32_t columns) {
    if (cursor == target) {
        return 0;
    }
    const int32_t cursor_row = cursor / columns, target_row = target / columns;
    if (cursor_row == target_row) {
        return target % columns > cursor % columns ? DPAD_RIGHT : DPAD_LEFT;
    }
    return target_row > cursor_row ? DPAD_DOWN : DPAD_UP;
}

// Clears the cursor walks but not the picks, because stepChoose relies on those that stepSettle
// prepared. Reselect wants fresh ones and calls ResetPicks first.
void EnterSelect(Data& data) {
    for (Side& side : Own().sides) {
        side.walking = false;
        side.walk_target = 0;
        side.chess_step = -1;
        side.chess_dpad = 0;
        side.chess_a = false;
    }
    Own().chess_started = false;
    Own().chess_log_period = -1;
    Enter(data, Phase::Select, true);
}

void ResetPicks(Data& data) {
    Request& request = data.request;
    Own().picks_sent = false;
    Own().last_cursor_sent = -1;
    for (int s = 0; s < 2; ++s) {
        Side& side = Own().sides[s];
        side.pick = {};
        side.peer_cursor = -1;
        side.mirror_tick = -1;
        side.team_known = false;
        side.costume_pending = false;
        if (request.hand_pick[s]) {
            // The requested character is dropped for a side picked by hand: this machine's own
            // side may take anyone, the other waits for the peer.
            request.characters[s] = s == request.side ? ANY_CHARACTER : PEER_PICKS;
        } else if (request.costume_flags[s] >= 0 && request.characters[s] >= 0) {
            // A pick is kept in advance only when both costume flags and character are given, that
            // is, not negative. The arena stays -1, not chosen.
            side.pick = {request.characters[s], request.costume_flags[s], -1};
            side.costume_pending = true;
            side.pending_flags = static_cast<uint32_t>(request.costume_flags[s]);
            logMessage(4, "autopilot: P%d keeps character %d, costume flags %X", s + 1,
                       request.characters[s], side.pending_flags);
        }
    }
}

namespace {

struct UnlockMask {
    uint32_t address;
    uint32_t bytes;
};
constexpr UnlockMask UNLOCK_MASKS[] = {
    {0x003F8FF0, 16}, {0x00471B28, 8}, {0x003E4AF0, 16}, {0x00601E60, 24}, {0x00601E90, 16},
};

// The old masks are logged once and before the fill; afterwards they would read as all ones. The
// word at the higher address is printed first, so each pair reads as one 64-bit number.
void unlock() {
    g_content_unlocked.store(true);
    if (!Own().unlock_logged) {
        Own().unlock_logged = true;
        logMessage(4,
                   "autopilot: built-in characters %08X%08X, costumes %08X%08X, arenas %08X%08X "
                   "open before the unlock",
                   guest::Word(0x003F8FF4), guest::Word(0x003F8FF0), guest::Word(0x00471B2C),
                   guest::Word(0x00471B28), guest::Word(0x003E4AF4), guest::Word(0x003E4AF0));
    }
    for (const UnlockMask& mask : UNLOCK_MASKS) {
        guest::FillBytes(mask.address, 0xFF, mask.bytes);
    }
}

} // namespace

void UnlockAll() {
    unlock();
}

void UnlockForPractice() {
    unlock();
    logMessage(4, "autopilot: practice offers every character, costume and arena");
}

} // namespace a

} // namespace autopilot
