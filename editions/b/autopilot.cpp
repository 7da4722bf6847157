// Edition B's autopilot phases: the start-up request, the way to the main menu and its hold
// point, the walk over the main menu's page to the mode's item, and the select screen's limits.

#include "editions/b/autopilot.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "editions/b/autopilot_state.h"
#include "editions/b/events.h"
#include "editions/b/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace autopilot {

namespace {

// Runs a menu request as a chain of timed phases. Init reads the environment, and Begin sets out
// with the start-up's request if a mode word was given. Step then gets a port's pad state and
// passes it through RunStep to the function STEPS holds for the phase: to the menu, settle,
// choose, select. Guest event counters, compared with baselines stored on entering a phase, tell
// when the game has moved on. The state in Shared() and b::Own() is guarded by one lock, which
// Step holds while the phase functions run, so these must not take it again.
constexpr double SETTLE_S = 1.5;
constexpr double PRESS_PERIOD_S = 0.7;
constexpr double PRESS_WINDOW_S = 0.1;
// Each 0.25 s tick presses for its first 0.08 s and releases for the rest, so a held direction
// becomes separate steps.
constexpr double MENU_TICK_S = 0.25;
constexpr double MENU_WINDOW_S = 0.08;
constexpr double CHOOSE_LIMIT_S = 60.0;
constexpr double SELECT_LIMIT_S = 120.0;
constexpr double SELECT_WAIT_S = 1.5;
constexpr int32_t MAIN_MENU_PAGE = 1;
// The main-menu item of modes 0 to 7.
constexpr int32_t MENU_ITEMS[8] = {0, 1, 3, 4, 6, 5, 2, 7};

bool inWindow(double seconds) {
    return std::fmod(seconds, PRESS_PERIOD_S) < PRESS_WINDOW_S;
}

// Decides two things in stepChoose: whether the item is confirmed with A or START, and whether
// Select or Done follows the confirmation.
bool endsOnSelect(int32_t mode) {
    return mode == 0 || mode == 1 || mode == 6;
}

// Gives std::getenv, which returns a non-const pointer, the signature ReadStartUp's function
// pointers need.
const char* plainEnv(const char* name) {
    return std::getenv(name);
}

// The menu page on show, -1 outside the page stack.
int32_t currentPage() {
    const uint32_t depth = guest::Word(game::PAGE_DEPTH_WORD);
    // The depth indexes the page words, so a value outside 1 to 10 is refused before it becomes an
    // address. Depth 1 reads PAGES + 4.
    if (guest::Word(game::PAGE_STACK_WORD) == 0 || depth < 1 || depth > 10) {
        return -1;
    }
    return guest::ReadOr<int32_t>(game::PAGES + 4 * depth, -1);
}

// A controller counts when its open word is set and the type in the record's first byte is one of
// the four accepted. Port 2's record starts 240 bytes in.
bool controllerOpen(uint32_t index) {
    const uint32_t record = b::CONTROLLERS + index * b::CONTROLLER_BYTES;
    const uint8_t type = guest::ReadOr<uint8_t>(record);
    return guest::Word(record + b::CONTROLLER_OPEN) != 0 &&
           (type == 1 || type == 2 || type == 32 || type == 33);
}

int openControllers() {
    int open = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        open += controllerOpen(i) ? 1 : 0;
    }
    return open;
}

// The attract sequence takes START back to the menu; true while it shows.
bool leaveAttract(uint32_t port, input::PadState& pad) {
    b::State& own = b::Own();
    if (guest::Word(game::ACTIVE_STATE_WORD) != game::ATTRACT_STATE) {
        own.in_attract = false;
        return false;
    }
    // The flag limits the log line to one per attract sequence, as this runs for each pad call.
    if (!own.in_attract) {
        own.in_attract = true;
        logMessage(4, "autopilot: the main menu went over to its attract sequence: START, back "
                      "to the menu");
    }
    // Takes the clock itself, not the phase's elapsed time: Step restarts the Settle phase on each
    // call here, so elapsed time would stay inside the press window and START would never be
    // released.
    const double now = static_cast<double>(host::clock::SteadyNs()) / 1e9;
    if (port == 0 && inWindow(now)) {
        b::Press(pad, {0, b::START, 0, false});
    }
    return true;
}

void stepToMenu(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    // A visit counted past the baseline means the main menu has come up. An armed hold point
    // without a pending request waits there; otherwise the request goes on to Settle.
    if (game::MainMenuVisits() > data.menu_visits_at) {
        const bool hold = data.go && !data.pending;
        SetPhase(hold ? Phase::Hold : Phase::Settle);
        if (hold) {
            logMessage(1, "autopilot: at the hold point");
        }
        return;
    }
    // START is tapped just for a baseline of 0. With an earlier visit on record this phase presses
    // nothing and waits for the next one.
    if (port == 0 && data.menu_visits_at == 0 && inWindow(elapsed)) {
        b::Press(pad, {0, b::START, 0, false});
    }
}

// Resolves one player's character for the request.
void resolvePlayer(Request& request, int player) {
    const int side = request.side;
    // A player who picks by hand keeps the characters entry untouched, and no name is looked up.
    if (request.hand_pick[player]) {
        logMessage(1, "autopilot: P%d picks on the select screen%s", player + 1,
                   player == side ? " (this PC's player)" : "");
        return;
    }
    const std::string& name = request.words[player];
    const int32_t character = FindCharacter(name);
    request.characters[player] = character;
    if (character < 0) {
        // An empty name or "-" is a valid way to name nobody, so just a real but unknown word is
        // logged. The entry stays negative in both cases.
        if (!name.empty() && name != "-") {
            logMessage(3, "autopilot: unknown character %s for P%d", name.c_str(), player + 1);
        }
        return;
    }
    // Characters 22 and 23 stand in no grid slot, so SlotOf alone would turn them away although
    // the cursor can reach them.
    const bool hidden = character == b::HIDDEN_FIRST || character == b::HIDDEN_FIRST + 1;
    if (!hidden && b::SlotOf(character) < 0) {
        logMessage(3,
                   "autopilot: %s (%d) cannot be picked at character select; P%d takes the "
                   "cursor's",
                   b::CharacterName(character).c_str(), character, player + 1);
        request.characters[player] = ANY_CHARACTER;
        return;
    }
    logMessage(1, "autopilot: P%d plays %s (%d)", player + 1, b::CharacterName(character).c_str(),
               character);
}

void stepSettle(Data& data, double elapsed) {
    // Lets the menu stand for more than 1.5 s before anything is chosen. Time spent in the attract
    // sequence does not count, as Step restarts the phase there.
    if (elapsed <= SETTLE_S) {
        return;
    }
    b::State& own = b::Own();
    Request& request = data.request;
    // A menu-only request ends here, before names, picks or a menu item are looked at.
    if (request.mode == MODE_MENU) {
        if (request.unlock) {
            b::UnlockAll();
        }
        logMessage(1, "autopilot: at the main menu");
        SetPhase(Phase::Done);
        return;
    }
    resolvePlayer(request, 0);
    resolvePlayer(request, 1);
    // ResetPicks would take the lock that Step already holds, so the Locked form is called.
    b::ResetPicksLocked(data);
    if (request.unlock) {
        b::UnlockAll();
    }
    if (own.start_up.training || own.start_up.versus) {
        b::UnlockForPractice();
    }
    // Menu order differs from mode order: mode 4 sits at item 6, mode 6 at item 2. A mode outside
    // the table gives -1.
    own.wanted_item = request.mode >= 0 && request.mode < 8 ? MENU_ITEMS[request.mode] : -1;
    if (request.mode == static_cast<int32_t>(b::MODE_VERSUS)) {
        const int open = openControllers();
        // With at most one controller open, VERSUS is reached by choosing item 0 while the
        // redirect turns it into versus. The flag makes stepChoose take the redirect off again.
        if (open <= 1) {
            own.wanted_item = 0;
            game::SetMenuRedirect(static_cast<int32_t>(b::MODE_VERSUS));
            own.versus_through_arcade = true;
            logMessage(1, "autopilot: %d controller(s) open, VERSUS through the arcade item", open);
        }
    }
    // Taken before Choose starts, so that confirmations from before this point do not count as the
    // chosen item's.
    own.menu_confirms_at = game::MenuConfirms();
    SetPhase(Phase::Choose);
}

void stepChoose(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    b::State& own = b::Own();
    const int32_t mode = data.request.mode;
    const bool confirmed = game::MenuConfirms() > own.menu_confirms_at;
    if (confirmed || elapsed > CHOOSE_LIMIT_S) {
        // The redirect is removed on success and on timeout alike; left in place it would also act
        // on a later choice of the arcade item.
        if (own.versus_through_arcade) {
            own.versus_through_arcade = false;
            game::SetMenuRedirect(-1);
        }
        if (!confirmed) {
            logMessage(3, "autopilot: the main menu did not take item %d (mode %d)",
                       own.wanted_item, mode);
            SetPhase(Phase::Done);
        } else if (endsOnSelect(mode)) {
            // Stored before entering Select, which takes a higher count as the sign that the fight
            // was set up.
            own.fight_setups_at = game::FightSetups();
            SetPhase(Phase::Select);
        } else {
            logMessage(1, "autopilot: in mode %d", mode);
            SetPhase(Phase::Done);
        }
        return;
    }
    if (port != 0 || currentPage() != MAIN_MENU_PAGE) {
        return;
    }
    b::PressSlot& slot = own.slots[0];
    const int64_t tick = static_cast<int64_t>(std::floor(elapsed / MENU_TICK_S));
    // The press is decided once per tick and kept, so a highlight that moves during the window
    // does not change the button halfway. SetPhase leaves the slot's tick at -1, which makes tick
    // 0 count as new.
    if (tick != slot.tick) {
        slot = {tick, 0, 0, false};
        const int32_t highlighted = guest::ReadOr<int32_t>(b::HIGHLIGHTED_ITEM, -1);
        if (highlighted == own.wanted_item) {
            if (endsOnSelect(mode)) {
                slot.a = 255;
            } else {
                slot.buttons = b::START;
            }
        } else {
            // Moves one item per tick: from item 2 to wanted item 6 takes four DOWN presses. An
            // unreadable highlight reads as -1 and goes DOWN for a wanted item of 0 or more.
            slot.buttons = highlighted < own.wanted_item ? b::DPAD_DOWN : b::DPAD_UP;
        }
    }
    // At 0.55 s the tick is 2 and 0.05 s old, so the slot is pressed; at 0.6 s it is 0.1 s old and
    // released.
    if (elapsed - MENU_TICK_S * static_cast<double>(tick) < MENU_WINDOW_S) {
        b::Press(pad, slot);
    }
}

void stepSelect(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    b::State& own = b::Own();
    // These start-up modes leave the picking to the players, so the autopilot finishes as soon as
    // the screen is reached.
    if (own.start_up.versus || own.start_up.training) {
        if (own.start_up.versus) {
            logMessage(4, "autopilot: %s select screen, the player%s pick%s", "the versus", "s",
                       "");
        } else {
            logMessage(4, "autopilot: %s select screen, the player%s pick%s", "practice's", "",
                       "s");
        }
        SetPhase(Phase::Done);
        return;
    }
    // Stays in Select without pressing; the time limit and the fight check below are not reached.
    if (own.start_up.hold) {
        return;
    }
    const Request& request = data.request;
    const bool hand_picks = request.hand_pick[0] || request.hand_pick[1];
    if (game::FightSetups() > own.fight_setups_at) {
        SetPhase(Phase::Done);
        return;
    }
    // A person may take as long as they like, so the limit holds just when neither player picks by
    // hand.
    if (elapsed > SELECT_LIMIT_S && !hand_picks) {
        logMessage(3, "autopilot: no fight after 120 s at character select");
        SetPhase(Phase::Done);
        return;
    }
    if (port > 1) {
        return;
    }
    // The bit makes Step connect port 1 on later calls. Step has already applied the bits for this
    // call, so the pad is also connected directly.
    if (port == 1 && game::Mode() == b::MODE_VERSUS && !(own.forced_ports & 2u)) {
        own.forced_ports |= 2u;
        pad.connected = 1;
    }
    if (elapsed < SELECT_WAIT_S) {
        return;
    }
    if (request.unlock) {
        b::UnlockAll();
    }
    if (port == 0) {
        b::SyncPicks(data);
    }
    const uint32_t states[2] = {b::SelectState(0), b::SelectState(1)};
    // True while at least one player is still at work: states 3 and 2 count as picking, 3 and 3 or
    // 3 and 0 do not.
    const bool picking = (states[0] != 0 && states[0] != b::SELECT_CHOSEN) ||
                         (states[1] != 0 && states[1] != b::SELECT_CHOSEN);
    if (guest::Word(game::ACTIVE_STATE_WORD) == game::SELECT_STATE && picking) {
        b::DriveSelectCursor(data, port, pad, elapsed);
    } else if (port == 0 && inWindow(elapsed)) {
        // With nobody left to pick, or another state active, port 0 taps A until a fight setup is
        // counted or the time runs out.
        b::Press(pad, {0, 0, 255, false});
    }
}

// The number a word starting with a digit gives; false past the 32-bit range.
bool leadingNumber(const std::string& text, int base, int64_t& number) {
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, base);
    if (errno == ERANGE || value > INT32_MAX) {
        return false;
    }
    number = value;
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

constexpr PhaseSteps STEPS = {
    .toMenu = stepToMenu, .settle = stepSettle, .choose = stepChoose, .select = stepSelect};

} // namespace

StartUp ReadStartUp(const char* (*edition_env)(const char*),
                    const char* (*plain_env)(const char*)) {
    StartUp start_up;
    // Assigns just the StartWords part, so test_costume keeps its -1 until a number is read.
    static_cast<StartWords&>(start_up) = ReadStartWords(edition_env, plain_env);
    if (const char* costume = edition_env("TEST_COSTUME")) {
        int64_t value = -1;
        // Base 0 also takes hexadecimal and octal: 0x1F gives 31, 010 gives 8.
        if (leadingNumber(costume, 0, value)) {
            start_up.test_costume = value;
        }
    }
    return start_up;
}

int32_t ParseMode(std::string_view word) {
    // ModeByWord needs a terminated string, which a string_view does not promise.
    const std::string text(word);
    const int32_t mode = ModeByWord(text.c_str());
    return mode < 8 ? mode : -1;
}

int32_t FindCharacter(std::string_view name) {
    if (name.empty() || name == "-") {
        return -1;
    }
    // A number skips the name table and is not checked against CHARACTER_COUNT; resolvePlayer puts
    // it through SlotOf instead.
    if (std::isdigit(static_cast<unsigned char>(name.front()))) {
        int64_t number = -1;
        return leadingNumber(std::string(name), 10, number) ? static_cast<int32_t>(number) : -1;
    }
    const uint32_t last = b::CHARACTER_RECORDS + b::CHARACTER_COUNT * b::CHARACTER_RECORD_BYTES - 1;
    if (!guest::ReadableBytes(b::CHARACTER_RECORDS, last - b::CHARACTER_RECORDS + 1)) {
        return -1;
    }
    const std::string key = NameKey(name);
    // An empty key is contained in every name, so it must stop here. Empty record names are
    // skipped below for the same reason.
    if (key.empty()) {
        return -1;
    }
    int32_t partial = -1;
    int partials = 0;
    for (int32_t character = 0; character < b::CHARACTER_COUNT; ++character) {
        const std::string own = NameKey(b::CharacterName(character));
        if (own.empty()) {
            continue;
        }
        // An exact match wins at once, even after partial ones, so a name that is part of a longer
        // name can still be chosen.
        if (own == key) {
            return character;
        }
        if (own.find(key) != std::string::npos || key.find(own) != std::string::npos) {
            partial = character;
            ++partials;
        }
    }
    // One partial match is accepted; with two the word is ambiguous and gives -1.
    return partials == 1 ? partial : -1;
}

void Init() {
    const StartUp start_up = ReadStartUp(envValue, plainEnv);
    {
        Data& data = Shared();
        std::lock_guard hold(data.lock);
        data.main_menu_visits = game::MainMenuVisits;
        b::Own().start_up = start_up;
    }
    if (start_up.one_hit) {
        hooks::AddFrameStart(b::OneHitTest);
    }
    // Begin takes the lock itself, so the block above has to release it first.
    Begin(start_up);
}

bool Begin(const StartUp& start_up) {
    if (!start_up.mode_word) {
        return false;
    }
    const int32_t mode =
        equalsIgnoringCase(start_up.mode_word, "menu") ? MODE_MENU : ModeByWord(start_up.mode_word);
    // MODE_MENU is negative too, so it is let through before the range test.
    if (mode != MODE_MENU && (mode < 0 || mode > 7)) {
        logMessage(3,
                   "autopilot: unknown mode %s (versus, arcade, practice, strovan, tombry, "
                   "profile, options, vaultry, menu)",
                   start_up.mode_word);
        return false;
    }
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    b::State& own = b::Own();
    own.words[0] = std::string(start_up.p1);
    own.words[1] = std::string(start_up.p2);
    own.forced_ports |= 1u;
    SetOut(data, mode, start_up);
    return true;
}

void Step(uint32_t port, input::PadState* pad) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    b::State& own = b::Own();
    // The hold point, once armed, keeps port 0 connected.
    const uint32_t forced = own.forced_ports | (data.go ? 1u : 0u);
    // Shifting a 32-bit value by 32 or more is undefined, so the port is bounded first.
    if (port < 32 && (forced & (1u << port))) {
        pad->connected = 1;
    }
    const Phase phase = static_cast<Phase>(data.phase);
    if (phase == Phase::Hold) {
        leaveAttract(port, *pad);
        return;
    }
    if (phase == Phase::Settle && leaveAttract(port, *pad)) {
        // Restarts the settling time, so the full wait runs again once the menu is back.
        data.phase_ns = host::clock::SteadyNs();
        return;
    }
    RunStep(data, STEPS, port, *pad);
}

int32_t HandPickPort() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    const Request& request = data.request;
    const int32_t side = request.side;
    // The side is checked before it indexes hand_pick. The wait matches stepSelect's, so hand
    // input and the autopilot begin together.
    if (data.phase != static_cast<int32_t>(Phase::Select) || side < 0 || side > 1 ||
        !request.hand_pick[side] || Elapsed(data) < SELECT_WAIT_S ||
        guest::Word(game::ACTIVE_STATE_WORD) != game::SELECT_STATE ||
        b::SelectState(side) == b::SELECT_CHOSEN) {
        return -1;
    }
    return side;
}

void SetPhase(Phase phase) {
    Data& data = Shared();
    // Ticks are counted from the phase's start, so an old slot with the same tick number would
    // replay its press in the new phase. The caller holds the lock.
    for (b::PressSlot& slot : b::Own().slots) {
        slot = {};
    }
    Enter(data, phase, true);
}

void Reselect() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // Without a fresh baseline the last fight's setup would end the new Select phase on its first
    // step.
    b::Own().fight_setups_at = game::FightSetups();
    b::ResetPicksLocked(data);
    SetPhase(Phase::Select);
}

void ResetPicks() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    b::ResetPicksLocked(data);
}

bool GetPick(int player, int32_t& character, int64_t& costume, int32_t& arena) {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    // The range test comes before the index. On false the output arguments are left unchanged.
    if (player < 0 || player > 1 || !data.pending || !b::Own().picks[player].chosen) {
        return false;
    }
    const b::Pick& pick = b::Own().picks[player];
    character = pick.character;
    costume = pick.costume;
    arena = pick.arena;
    return true;
}

bool OwnsSelect() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return data.pending && (data.request.side >= 0 || data.request.watch);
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
    // Wipes the start-up flags as well, so they are stored after it.
    b::Own() = {};
    b::Own().start_up = start_up;
}

int32_t CurrentPhase() {
    Data& data = Shared();
    std::lock_guard hold(data.lock);
    return data.phase;
}

namespace b {

void OneHitTest(uint64_t) {
    if (game::Mode() != 0 || guest::Word(game::ACTIVE_STATE_WORD) != game::FIGHT_STATE) {
        return;
    }
    float health = 0;
    // P1 at 0.3 is lifted to 0.5, while 0 is left alone, so a fighter already at zero is not
    // revived.
    if (guest::Read(game::HEALTH[0], health) && health > 0 && health < 0.5f) {
        guest::Write(game::HEALTH[0], 0.5f);
    }
    if (guest::Read(game::HEALTH[1], health) && health > 0.01f && health <= 1) {
        guest::Write(game::HEALTH[1], 0.01f);
    }
}

} // namespace b

} // namespace autopilot
