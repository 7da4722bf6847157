// Edition C's autopilot phases: the start-up request, the way to the main menu, the settle, the
// presses through the menus with their pause after each confirmed action, and the drive of the
// select grid and the kart select until the match begins.

#include "editions/c/autopilot.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace autopilot {

namespace {

constexpr double SETTLE_S = 1.5;
constexpr double PRESS_PERIOD_S = 0.7;
// Each press lasts the first 0.1 s of its 0.7 s period, so the button is up for the other 0.6 s
// and the next press counts as a new one.
constexpr double PRESS_WINDOW_S = 0.1;
constexpr double CONFIRM_PAUSE_S = 8.0;
constexpr double SELECT_WAIT_S = 1.5;
constexpr double SELECT_LIMIT_S = 90.0;
constexpr double KART_SELECT_LIMIT_S = 120.0;
constexpr double MOVE_PERIOD_S = 0.25;
constexpr double MOVE_WINDOW_S = 0.08;
constexpr double MIRROR_PERIOD_S = 0.1;
constexpr double MIRROR_WINDOW_S = 0.05;

// Indexed by phase number in EnterPhase, so the order must follow the shared phases 0 to 5, then
// PHASE_KART_SELECT (6) and PHASE_DONE (7).
constexpr const char* PHASE_NAMES[] = {"off",    "to menu", "settle",      "hold",
                                       "choose", "select",  "kart select", "done"};

constexpr ModeWord MODES[] = {
    {"motor", 7},    {"versus", 6},  {"quorl", 6},    {"sparring", 6}, {"arcade", 5},
    {"practice", 9}, {"strovan", 1}, {"vaultry", 21}, {"shapery", 22},
};

const char* plainEnv(const char* name) {
    return std::getenv(name);
}

std::span<const Alias> g_aliases;

bool inPressWindow(double elapsed) {
    return elapsed - std::floor(elapsed / PRESS_PERIOD_S) * PRESS_PERIOD_S < PRESS_WINDOW_S;
}

// Buttons are ORed in, so what the pad already holds stays held; A is an analog value here, not a
// button bit, and goes to full.
void press(input::PadState& pad, uint16_t buttons, bool a) {
    pad.buttons |= buttons;
    if (a) {
        pad.analog[0] = c::FULL_PRESS;
    }
}

double secondsSince(uint64_t ns) {
    const uint64_t now = host::clock::SteadyNs();
    // The subtraction is unsigned, so a time stamp later than now would wrap to a huge span; it
    // counts as 0 instead.
    return now > ns ? static_cast<double>(now - ns) / 1e9 : 0.0;
}

// The move of `period`, worked out again at each new tick and applied during its window.
template <typename Work>
void tickedMove(c::Move& move, input::PadState& pad, double elapsed, double period, double window,
                Work work) {
    const int64_t tick = static_cast<int64_t>(std::floor(elapsed / period));
    // The work runs once per tick and its result is kept in the move, so several calls within one
    // window repeat the same press. A fresh move has tick -1, which makes tick 0 count as new.
    if (tick != move.tick) {
        move.tick = tick;
        work(move);
    }
    // With a period of 0.25 s and a window of 0.08 s, 0.55 s is 0.05 s into tick 2 and presses;
    // 0.60 s is 0.10 s into it and leaves the pad alone.
    if (elapsed - static_cast<double>(tick) * period < window) {
        c::Apply(move, pad);
    }
}

void copyFrameCounter(const Request& request) {
    if (c::Linked(request)) {
        guest::Write(c::FRAME_COPY_WORD, c::Word(game::FRAME_COUNTERS[0]));
    }
}

bool atCharacterSelect() {
    // Both are needed: the state word names the screen, and the select object must exist before
    // its words can be read.
    return c::Word(game::ACTIVE_STATE_WORD) == game::CHARACTER_SELECT_STATE &&
           game::SelectScreen() != 0;
}

void stepToMenu(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    // Arrival is a rise of the visit count above the one recorded for this request, not the mere
    // presence of the menu. With go set and nothing pending the phase becomes the hold, otherwise
    // the settle.
    if (game::MainMenuVisits() > data.menu_visits_at) {
        const bool hold = data.go && !data.pending;
        EnterPhase(hold ? static_cast<int32_t>(Phase::Hold) : static_cast<int32_t>(Phase::Settle));
        if (hold) {
            logMessage(1, "autopilot: at the hold point");
        }
        return;
    }
    // START is pressed only when the recorded visit count is 0, and by port 0 alone; with a count
    // above 0 this phase just waits for the next visit.
    if (data.menu_visits_at == 0 && port == 0 && inPressWindow(elapsed)) {
        press(pad, c::START, false);
    }
}

void stepSettle(Data& data, double elapsed) {
    if (elapsed <= SETTLE_S) {
        return;
    }
    Request& request = data.request;
    // Mode 5 is passed on as -1, the others as their own number.
    game::SetMenuActionOverride(request.mode == 5 ? -1 : request.mode);
    for (int player = 0; player < 2; ++player) {
        const std::string& word = request.words[player];
        request.characters[player] = FindCharacter(word);
        // An empty word and "-" also give -1 but are valid ways to ask for no character, so only
        // other words are reported. The request goes on either way.
        if (request.characters[player] < 0 && !word.empty() && word != "-") {
            logMessage(3, "autopilot: unknown character %s for P%d", word.c_str(), player + 1);
        }
    }
    // Comes after the loop because it takes the pick state from the request, whose characters have
    // only just been worked out.
    ResetPicks();
    if (request.unlock) {
        UnlockAll();
    }
    if (c::Own().start_up.training || c::Own().start_up.versus) {
        UnlockForPractice();
    }
    // The baseline for stepChoose: only menu actions confirmed after this point count as results
    // of its presses.
    c::Own().menu_actions_at = game::MenuActions();
    EnterPhase(static_cast<int32_t>(Phase::Choose));
}

// Modes whose menu action leads to a select screen.
bool leadsToSelect(int32_t mode) {
    return mode == 5 || mode == 6 || mode == 7 || mode == 9;
}

void stepChoose(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    c::State& own = c::Own();
    const uint32_t screen = c::Word(game::ACTIVE_STATE_WORD);
    // Looked at before any press, so that no START or A from the menu rhythm lands on a select
    // screen already reached. The load count taken here lets stepKartSelect notice the race
    // starting.
    if (data.request.mode == MODE_KART_RACE && screen == game::KART_SELECT_STATE) {
        own.race_loads_at = game::RaceLoads();
        EnterPhase(PHASE_KART_SELECT);
        return;
    }
    if (atCharacterSelect()) {
        // The baseline that stepSelect compares with: a higher count of fight set-ups ends its
        // phase.
        own.fight_setups_at = game::FightSetups();
        EnterPhase(static_cast<int32_t>(Phase::Select));
        LogPorts("select screen");
        return;
    }
    // A rise in the action count means a press was accepted. The flag keeps the same rise from
    // being handled again on the next step, and starts the pause.
    if (!own.awaiting && game::MenuActions() > own.menu_actions_at) {
        own.awaiting = true;
        own.awaiting_ns = host::clock::SteadyNs();
        const uint32_t action = c::Word(c::MENU_ACTION_WORD);
        logMessage(4, "autopilot: menu action %u confirmed", action);
        // A mode without a select screen has nothing left to drive once its own action is
        // confirmed: a request for 21 is done at action 21, but after action 6 it pauses and
        // presses on.
        if (!leadsToSelect(data.request.mode) &&
            static_cast<uint32_t>(data.request.mode) == action) {
            EnterPhase(PHASE_DONE);
        }
        return;
    }
    if (own.awaiting) {
        // No presses for 8 s after a confirmed action, which leaves the game time to reach a
        // select screen; the checks above still run during the pause and end the phase if it does.
        if (secondsSince(own.awaiting_ns) < CONFIRM_PAUSE_S) {
            return;
        }
        own.awaiting = false;
        // Taken anew after the pause, so actions counted meanwhile are not mistaken for a new
        // confirmation.
        own.menu_actions_at = game::MenuActions();
    }
    if (port == 0 && inPressWindow(elapsed)) {
        // Presses alternate by period number: period 0 (from 0 s) is START, period 1 (from 0.7 s)
        // is A, period 2 (from 1.4 s) is START again.
        const bool odd = static_cast<int64_t>(std::floor(elapsed / PRESS_PERIOD_S)) % 2 != 0;
        press(pad, odd ? 0 : c::START, odd);
    }
}

void stepSelect(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    c::State& own = c::Own();
    const Request& request = data.request;
    if (own.start_up.training || own.start_up.versus) {
        // The two trailing arguments place the plural s, giving "the players pick" for versus and
        // "the player picks" for practice.
        if (own.start_up.versus) {
            logMessage(4, "autopilot: %s select screen, the player%s pick%s", "the versus", "s",
                       "");
        } else {
            logMessage(4, "autopilot: %s select screen, the player%s pick%s", "practice's", "",
                       "s");
        }
        EnterPhase(PHASE_DONE);
        return;
    }
    // With this flag the phase stays as it is and no pad is touched, not even for the time limit
    // below.
    if (own.start_up.hold) {
        return;
    }
    const bool hand_picks = request.hand_pick[0] || request.hand_pick[1];
    // A new fight set-up always ends the phase. The 90 s limit applies only when neither side is
    // picked by hand, since a person may take longer.
    if (game::FightSetups() > own.fight_setups_at || (elapsed > SELECT_LIMIT_S && !hand_picks)) {
        EnterPhase(PHASE_DONE);
        return;
    }
    if (port > 1) {
        return;
    }
    // Set before the waits below, so ports 0 and 1 read as connected from the first step of the
    // phase.
    pad.connected = 1;
    if (!atCharacterSelect() || elapsed < SELECT_WAIT_S) {
        return;
    }
    if (request.unlock) {
        UnlockAll();
    }
    // Work common to both players hangs on port 0, so the step for port 1 does not repeat it.
    if (port == 0) {
        SyncPicks();
        copyFrameCounter(request);
    }
    // A port need not drive the player of the same number; SlotPlayer decides. No player, or one
    // who has already picked, gets no presses.
    const int32_t player = SlotPlayer(static_cast<int32_t>(port));
    if (player < 0 || c::Picked(player)) {
        return;
    }
    c::Move& move = own.players[player].cursor;
    if (request.hand_pick[player]) {
        if (player == request.side) {
            return; // the person picks
        }
        // The other side of a hand pick moves every 0.1 s rather than every 0.25 s, to keep up
        // with a person. It follows the cursor the peer reports when the peer picks, else it walks
        // to the character in the request.
        tickedMove(move, pad, elapsed, MIRROR_PERIOD_S, MIRROR_WINDOW_S, [&](c::Move& next) {
            if (request.characters[player] == PEER_PICKS) {
                c::TowardPeerCursor(player, next);
            } else {
                c::SlotMove(player, next);
            }
        });
        return;
    }
    tickedMove(move, pad, elapsed, MOVE_PERIOD_S, MOVE_WINDOW_S,
               [&](c::Move& next) { c::SlotMove(player, next); });
}

void stepKartSelect(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    const Request& request = data.request;
    const bool hand_picks = request.hand_pick[0] || request.hand_pick[1];
    // The same ending rule as on the select grid, with race loads in place of fight set-ups and
    // 120 s as the limit.
    if (game::RaceLoads() > c::Own().race_loads_at ||
        (elapsed > KART_SELECT_LIMIT_S && !hand_picks)) {
        EnterPhase(PHASE_DONE);
        return;
    }
    if (port > 1) {
        return;
    }
    pad.connected = 1;
    if (elapsed < SELECT_WAIT_S || c::Word(game::ACTIVE_STATE_WORD) != game::KART_SELECT_STATE) {
        return;
    }
    if (port == 0) {
        ReadyKart();
        copyFrameCounter(request);
    }
    // Here the port number is the player number, unlike on the grid, where SlotPlayer maps one to
    // the other.
    const int player = static_cast<int>(port);
    tickedMove(c::Own().players[player].kart, pad, elapsed, MOVE_PERIOD_S, MOVE_WINDOW_S,
               [&](c::Move& next) { c::KartSelect(player, next); });
}

// The kart select has no place in the shared table; Step calls stepKartSelect itself.
constexpr PhaseSteps STEPS = {
    .toMenu = stepToMenu, .settle = stepSettle, .choose = stepChoose, .select = stepSelect};

} // namespace

StartUp ReadStartUp() {
    StartUp start_up;
    // Fills only the shared base part of the record. The track stays an empty view unless TRACK is
    // set, and Begin makes the owned copy of its text.
    static_cast<StartWords&>(start_up) = ReadStartWords(envValue, plainEnv);
    if (const char* track = envValue("TRACK")) {
        start_up.track = track;
    }
    return start_up;
}

// Fills in the shared record before calling Begin, which may set out at once. Begin's result is
// not needed: without a valid mode the autopilot simply stays off.
void Init() {
    Data& data = Shared();
    data.main_menu_visits = game::MainMenuVisits;
    data.mode_word = game::MODE_WORD;
    data.health[0] = game::PLAYER_RECORDS[0] + game::PLAYER_HEALTH;
    data.health[1] = game::PLAYER_RECORDS[1] + game::PLAYER_HEALTH;
    data.done_phase = PHASE_DONE;
    const StartUp start_up = ReadStartUp();
    c::Own().start_up = start_up;
    if (start_up.one_hit) {
        hooks::AddFrameStart(OneHitTest);
    }
    Begin(start_up);
}

bool Begin(const StartUp& start_up) {
    if (!start_up.mode_word) {
        return false;
    }
    const int32_t mode =
        StartMode(start_up.mode_word, MODES,
                  "versus, arcade, practice, motor, strovan, vaultry, shapery or an action");
    // Checked before the lock is taken and anything is written, so a refused word leaves a running
    // request as it was.
    if (mode < 0) {
        return false;
    }
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    c::Own().track_word = std::string(start_up.track);
    SetOut(data, mode, start_up);
    return true;
}

int32_t ModeByWord(std::string_view word) {
    return ParseModeIn(word, MODES);
}

int32_t ParseMode(std::string_view word) {
    return ModeByWord(word);
}

void SetAliasesForTests(std::span<const Alias> aliases) {
    g_aliases = aliases;
}

int32_t FindCharacter(std::string_view word) {
    int32_t character;
    // The number comes first, so a word it accepts never reaches the name search. It must set the
    // character whenever it returns true, as the variable has no starting value.
    if (CharacterByNumber(word, character)) {
        return character;
    }
    std::string key = NameKey(word);
    for (const Alias& alias : c::Aliases()) {
        if (key == alias.full) {
            // The short name becomes the key as it stands, without passing through NameKey, so the
            // alias pairs must be stored in key form on both sides.
            key = std::string(alias.short_name);
            break;
        }
    }
    if (key.empty()) {
        return -1;
    }
    for (uint32_t index = 0; index < c::SLOTS; ++index) {
        const std::string name = c::CharacterName(index);
        // Entries without a readable name are skipped, and of two entries with the same key the
        // lower index wins.
        if (!name.empty() && NameKey(name) == key) {
            return static_cast<int32_t>(index);
        }
    }
    return -1;
}

void SetTrack(uint32_t counter, std::string_view word) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    c::Own().track_counter = counter;
    c::Own().track_word = std::string(word);
}

void Reselect() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // Both baselines must be renewed before the phase starts: with an old baseline of 2 and 3
    // set-ups counted since, the first step would take the last match for the new one and finish
    // at once.
    c::Own().fight_setups_at = game::FightSetups();
    c::Own().race_loads_at = game::RaceLoads();
    ResetPicks();
    EnterPhase(data.request.mode == MODE_KART_RACE ? PHASE_KART_SELECT
                                                   : static_cast<int32_t>(Phase::Select));
}

void EnterPhase(int32_t phase) {
    Data& data = Shared();
    c::State& own = c::Own();
    if (phase == static_cast<int32_t>(Phase::Choose)) {
        own.awaiting = false;
    } else if (phase == static_cast<int32_t>(Phase::Select)) {
        for (c::Player& player : own.players) {
            // A fresh move has tick -1, so the first tick of the new phase is worked out even if
            // the last phase ended on the same tick number.
            player.cursor = {};
        }
    } else if (phase == PHASE_KART_SELECT) {
        c::SetUpKartSelect(data);
    }
    data.phase = phase;
    // Restarts the phase's clock, from which the waits and limits of the steps are measured.
    data.phase_ns = host::clock::SteadyNs();
    logMessage(4, "autopilot: %s", phase >= 0 && phase <= PHASE_DONE ? PHASE_NAMES[phase] : "?");
}

bool GetPick(int player, int32_t& character, uint32_t& costume) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // On false both outputs are left untouched; a character of -1 means no pick is known yet.
    if (player < 0 || player > 1 || c::Own().players[player].character < 0) {
        return false;
    }
    character = c::Own().players[player].character;
    costume = c::Own().players[player].costume;
    return true;
}

int32_t RequestedArena(int player) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return player < 0 || player > 1 ? -1 : c::Own().players[player].arena;
}

bool CursorReady() {
    uint32_t ready = 0;
    return atCharacterSelect() && c::ScreenWord(c::SCREEN_READY, ready) && ready == 1;
}

void Step(uint32_t port, input::PadState* pad) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // RunStep returns false for a phase it does not handle, and the kart select is then stepped
    // here. The lock is held throughout, so the step functions and their helpers take none.
    if (!RunStep(data, STEPS, port, *pad) && data.phase == PHASE_KART_SELECT) {
        stepKartSelect(data, port, *pad, Elapsed(data));
    }
}

int32_t HandPickPort() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    const Request& request = data.request;
    const int32_t side = request.side;
    // The side serves as both player and port number; -1 means that nobody at this PC is picking
    // by hand.
    if (side < 0 || side > 1 || !request.hand_pick[side]) {
        return -1;
    }
    if (data.phase == PHASE_KART_SELECT) {
        return c::KartHandPickPort(request);
    }
    // The same wait and screen test as in stepSelect, so the port is reported only while the grid
    // is live, and no longer once this side has picked.
    if (data.phase != static_cast<int32_t>(Phase::Select) || Elapsed(data) < SELECT_WAIT_S ||
        !atCharacterSelect() || c::Picked(side)) {
        return -1;
    }
    return side;
}

namespace {

void openEverything(const Request& request) {
    // Every bit set except bit 62, the number of the UNSELECTABLE character.
    constexpr uint64_t ALL_BUT_62 = 0xBFFFFFFFFFFFFFFFull;
    for (const uint32_t mask : c::AVAILABILITY_MASKS) {
        if (c::Linked(request)) {
            // When linked, all 64 bits are overwritten, so the result does not depend on what each
            // PC's game had unlocked.
            guest::Write(mask, ALL_BUT_62);
        } else {
            guest::Write(mask, 0xFFFFFFFFu);
            // Otherwise bit 62 keeps the game's own value: a high word of 0 becomes 0xBFFFFFFF,
            // and one of 0x40000000 becomes 0xFFFFFFFF.
            guest::Write(mask + 4, c::Word(mask + 4) | static_cast<uint32_t>(ALL_BUT_62 >> 32));
        }
    }
    for (const uint32_t open : c::OPEN_WORDS) {
        guest::Write(open, ~uint64_t{0});
    }
}

} // namespace

void UnlockAll() {
    openEverything(Shared().request);
}

void UnlockForPractice() {
    openEverything(Shared().request);
    logMessage(4, "autopilot: practice offers every character, costume and arena");
}

void ResetForTests(const StartUp& start_up) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    data.phase = 0;
    data.go = false;
    data.pending = false;
    data.menu_visits_at = 0;
    data.request = {};
    data.main_menu_visits = game::MainMenuVisits;
    data.done_phase = PHASE_DONE;
    c::Own() = {};
    // Must follow the line above, which clears the whole state including the start-up flags.
    c::Own().start_up = start_up;
}

int32_t CurrentPhase() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return data.phase;
}

int32_t Target(int player) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return player < 0 || player > 1 ? -1 : data.request.characters[player];
}

uint32_t WantedTrack() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return c::Own().wanted_track;
}

namespace c {

State& Own() {
    static State state;
    return state;
}

std::span<const Alias> Aliases() {
    return g_aliases;
}

// The player indexes the record table unchecked, so callers must pass 0 or 1.
uint32_t SelectState(int player) {
    return Word(game::PLAYER_RECORDS[player] + game::PLAYER_SELECT_STATE);
}

bool Picked(int player) {
    const uint32_t state = SelectState(player);
    return state == 2 || state == 3;
}

bool Linked(const Request& request) {
    return request.side >= 0 || request.watch;
}

bool ScreenWord(uint32_t offset, uint32_t& value) {
    return game::ReadSelectScreen(offset, value);
}

void WriteScreenWord(uint32_t offset, uint32_t value) {
    uint32_t unused = 0;
    // The read serves as the test that the object exists and its word is there; its value is not
    // used. If it fails, nothing is written.
    if (game::ReadSelectScreen(offset, unused)) {
        guest::Write(game::SelectScreen() + offset, value);
    }
}

int32_t Cursor(int player) {
    uint32_t cursor = 0;
    return ScreenWord(SCREEN_CURSOR[player], cursor) ? static_cast<int32_t>(cursor) : -1;
}

// Gives a name only when its ending zero lies within the first 64 bytes, so at most 63 characters.
// A null address, an unreadable byte or a missing zero gives an empty string, never part of a
// name.
std::string GuestName(uint32_t address) {
    std::string name;
    for (uint32_t i = 0; address != 0 && i < NAME_MAX_BYTES; ++i) {
        char ch = 0;
        if (!guest::Read(address + i, ch)) {
            return {};
        }
        if (ch == 0) {
            return name;
        }
        name.push_back(ch);
    }
    return {};
}

std::string CharacterName(uint32_t character) {
    if (character >= SLOTS) {
        return {};
    }
    // The first word of each 20-byte table entry is the address of the name: character 3 is read
    // at 60 bytes into the table.
    return GuestName(Word(CHARACTER_TABLE + character * CHARACTER_ENTRY_BYTES));
}

void Apply(const Move& move, input::PadState& pad) {
    pad.buttons |= move.buttons;
    // A move without A leaves the pad's own A value alone instead of releasing it.
    if (move.press != 0) {
        pad.analog[0] = move.press;
    }
}

} // namespace c

} // namespace autopilot
