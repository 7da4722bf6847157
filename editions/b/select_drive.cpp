// Edition B's autopilot on the select screen: the cursor drive over the 3-column grid, the mirror
// of a cursor the other PC's player moves, the picks exchange, the unlock and the costume colours.

#include <cmath>

#include "compiler/include/x86_abi.h"
#include "editions/b/autopilot_state.h"
#include "editions/b/game_state.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/log.h"

namespace autopilot::b {

namespace {

// Turns requested characters into short, timed pad presses on the select screen, and swaps cursor
// positions and picks with the other PC. DriveSelectCursor sends each port to the local drive or
// the mirror, and both keep their current press in the shared State from Own(). SyncPicks reports
// this player's pick, reads the peer's into the request, where the mirror finds it on a later
// tick, and writes costumes once the game shows a pick as chosen. ResetPicksLocked clears that
// state so a new round of picks can be reported. The colours functions then adjust the low two
// bits of the costume words.
constexpr double PICK_TICK_S = 0.25;
// Shorter than the tick on purpose: a press lasts 0.08 s and the remaining 0.17 s of the tick is
// left without one, so two equal presses in a row stay separate.
constexpr double PICK_WINDOW_S = 0.08;
constexpr double MIRROR_TICK_S = 0.1;
constexpr double MIRROR_WINDOW_S = 0.05;
constexpr size_t PICK_WORDS = 4;
constexpr uint32_t COSTUME_LOCKED_BIT = 0x0800; // bit 3 of the costume word's second byte
constexpr uint32_t LT_TEST = 0x00075B50;

// Two consecutive ids, so wanted - HIDDEN_FIRST is 0 or 1 and can index HIDDEN_SLOTS.
bool hidden(int32_t character) {
    return character == HIDDEN_FIRST || character == HIDDEN_FIRST + 1;
}

// The d-pad press from `cursor` toward `target` on the 3-column grid; 0 when they are equal.
uint16_t moveToward(int32_t cursor, int32_t target) {
    if (cursor == target) {
        return 0;
    }
    // The row is settled before the column. With 3 columns, from slot 7 (row 2, column 1) to slot
    // 2 (row 0, column 2) the answers are UP at 7, UP at 4, then RIGHT at 1.
    const int32_t cursor_row = cursor / GRID_COLUMNS, target_row = target / GRID_COLUMNS;
    if (cursor_row == target_row) {
        return cursor % GRID_COLUMNS < target % GRID_COLUMNS ? DPAD_RIGHT : DPAD_LEFT;
    }
    return cursor_row > target_row ? DPAD_UP : DPAD_DOWN;
}

// The presses that take `port`'s cursor to `wanted` and pick it.
PressSlot towardCharacter(int32_t cursor, int32_t wanted) {
    PressSlot slot;
    // SlotOf also gives -1 for a character the grid does not hold, so that case ends up like a
    // negative request.
    int32_t target = wanted >= 0 ? SlotOf(wanted) : -1;
    if (hidden(wanted)) {
        // Replaces whatever SlotOf found: a hidden character is reached through a fixed slot, not
        // through its own entry in the grid.
        target = HIDDEN_SLOTS[wanted - HIDDEN_FIRST];
    }
    if (target < 0) {
        // No target to walk to, so A is pressed wherever the cursor stands.
        slot.a = 255;
    } else if (cursor == target) {
        slot.a = 255;
        // On the same slot, holding DOWN together with A is what tells a hidden character from the
        // visible one.
        slot.buttons = hidden(wanted) ? DPAD_DOWN : 0;
    } else {
        slot.buttons = moveToward(cursor, target);
    }
    return slot;
}

// P2 on a controller port other than 1 confirms with RIGHT.
void adjustForPort(uint32_t port, PressSlot& slot) {
    // Only confirming presses are changed; a move has a at 0 and passes through. RIGHT is added
    // with OR, so the DOWN of a hidden character stays held.
    if (port == 1 && guest::Word(P2_CONTROLLER_PORT) != 1 && slot.a != 0) {
        slot.a = 0;
        slot.buttons |= DPAD_RIGHT;
    }
}

// Looks at both players, so a lock on either one stops the mirror. A costume word that cannot be
// reached counts as not locked.
bool costumeLocked() {
    for (int player = 0; player < 2; ++player) {
        const uint32_t address = CostumeWord(player);
        if (address != 0 && (guest::Word(address) & COSTUME_LOCKED_BIT) != 0) {
            return true;
        }
    }
    return false;
}

void applyInWindow(input::PadState& pad, const PressSlot& slot, double elapsed, double tick_s,
                   double window_s) {
    // Callers refresh the slot whenever the tick changes, so the difference is the time since this
    // tick began. With 0.25 s ticks, 0.55 s is tick 2 and 0.05 s into it, so the press applies; at
    // 0.60 s it is 0.10 s in and the pad is left alone.
    if (elapsed - tick_s * static_cast<double>(slot.tick) < window_s) {
        Press(pad, slot);
    }
}

// This PC moves the port's cursor toward the request.
void driveLocal(const Request& request, uint32_t port, input::PadState& pad, double elapsed) {
    const int player = static_cast<int>(port);
    int32_t wanted = request.characters[player];
    if (game::Mode() == MODE_PRACTICE) {
        // In practice player 1's cursor makes both picks, so port 1 is never driven.
        if (port != 0 || SelectState(0) != SELECT_CHOOSING) {
            return;
        }
        // Player 1's cursor picks the dummy too.
        wanted = Character(0) == GRID_END ? request.characters[0] : request.characters[1];
    } else {
        // The person at this PC is choosing by hand, so the autopilot must not press anything on
        // that port.
        if (request.hand_pick[player] && player == request.side) {
            return;
        }
        if (SelectState(player) != SELECT_CHOOSING) {
            return;
        }
    }
    const int32_t cursor = game::Mode() == MODE_PRACTICE ? Cursor(0) : Cursor(player);
    PressSlot& slot = Own().slots[port];
    const int64_t tick = static_cast<int64_t>(std::floor(elapsed / PICK_TICK_S));
    // The press is decided once per tick and kept. Deciding again every frame would let a cursor
    // that has just moved change the direction in the middle of a press.
    if (tick != slot.tick) {
        slot = towardCharacter(cursor, wanted);
        // towardCharacter returns a fresh slot, so the tick has to be stored after it; otherwise
        // the next frame would not recognise its own tick.
        slot.tick = tick;
        adjustForPort(port, slot);
    }
    applyInWindow(pad, slot, elapsed, PICK_TICK_S, PICK_WINDOW_S);
}

// The other PC's player picks: the local cursor follows the peer's.
void driveMirror(const Request& request, uint32_t port, input::PadState& pad, double elapsed) {
    const int player = static_cast<int>(port);
    // Stops once this player is no longer choosing, and also while either costume is locked.
    if (SelectState(player) != SELECT_CHOOSING || costumeLocked()) {
        return;
    }
    PressSlot& slot = Own().slots[port];
    const int64_t tick = static_cast<int64_t>(std::floor(elapsed / MIRROR_TICK_S));
    if (tick != slot.tick) {
        const int32_t cursor = Cursor(player);
        // With P2 on another controller port the mirror presses X on every tick and does not
        // follow the peer's cursor.
        if (port == 1 && guest::Word(P2_CONTROLLER_PORT) != 1) {
            slot = {};
            slot.x = true;
        } else if (request.characters[player] == PEER_PICKS) {
            slot = {};
            const int32_t peer = Own().picks[player].peer_cursor;
            // Either position may be missing or outside the grid, for example -1 from an
            // unreadable cursor; the tick then passes without a move.
            if (cursor >= 0 && cursor < GRID_SLOTS && peer >= 0 && peer < GRID_SLOTS) {
                slot.buttons = moveToward(cursor, peer);
            }
        } else {
            slot = towardCharacter(cursor, request.characters[player]);
            adjustForPort(port, slot);
        }
        // Each branch above replaced the whole slot, its tick included, so it is set last.
        slot.tick = tick;
    }
    applyInWindow(pad, slot, elapsed, MIRROR_TICK_S, MIRROR_WINDOW_S);
}

void sendOwnPick(Data& data) {
    const Request& request = data.request;
    const int side = request.side;
    State& own = Own();
    // A pick is reported once; reported stays set until ResetPicksLocked clears it. Without a side
    // of 0 or 1, as a watcher may have, there is nothing to send.
    if (side < 0 || side > 1 || !request.hand_pick[side] || own.reported) {
        return;
    }
    const uint32_t state = SelectState(side);
    if (state == SELECT_CHOOSING) {
        const int32_t cursor = Cursor(side);
        // Sent only when the position changed, so a resting cursor causes no new report.
        if (cursor >= 0 && cursor < GRID_SLOTS && cursor != own.last_cursor_sent) {
            // The top byte marks the word as a cursor report and the low byte carries the slot;
            // readPeerPicks separates them with the masks 0xFF000000 and 0xFF.
            const uint32_t report = CURSOR_REPORT + static_cast<uint32_t>(cursor);
            netplay::SetLocalPicks(&report, 1);
            own.last_cursor_sent = cursor;
        }
        return;
    }
    if (state != SELECT_CHOSEN) {
        return;
    }
    const uint32_t costume_word = CostumeWord(side);
    // The test costume is written before the word is read back below, so the peer is told the same
    // costume the game now holds.
    if (own.start_up.test_costume >= 0 && costume_word != 0) {
        guest::Write<uint32_t>(costume_word, static_cast<uint32_t>(own.start_up.test_costume));
    }
    const uint32_t character = Character(side);
    const uint32_t costume = costume_word != 0 ? guest::Word(costume_word) : 0;
    const uint32_t chosen_arena = guest::Word(game::SELECT_ARENA_WORD);
    // Any value from ARENA_LIMIT up becomes -1, which travels as 0xFFFFFFFF, the value
    // readPeerPicks accepts as no arena.
    const int32_t arena = chosen_arena < ARENA_LIMIT ? static_cast<int32_t>(chosen_arena) : -1;
    const uint32_t words[3] = {character, costume, static_cast<uint32_t>(arena)};
    netplay::SetLocalPicks(words, 3);
    own.reported = true;
    // Keeps this player's pick beside the peer's for AvoidClash. No costume is left pending,
    // because it was taken from the game's own word.
    Pick& pick = own.picks[side];
    pick.chosen = true;
    pick.character = static_cast<int32_t>(character);
    pick.costume = costume;
    pick.arena = arena;
    logMessage(4, "autopilot: this player picked %s (%u), costume %u, arena %d",
               CharacterName(static_cast<int32_t>(character)).c_str(), character, costume, arena);
}

// The other player's picks as the peer (or the watched feed) sent them. Only a cursor report
// inside the grid and a pick of a character the grid offers, with an arena below 25 or none,
// are taken; anything else leaves the player waiting.
void readPeerPicks(Data& data, int player) {
    Request& request = data.request;
    Pick& pick = Own().picks[player];
    uint32_t words[PICK_WORDS] = {};
    // Passed in as the room in words, then used as the number received: one for a cursor report,
    // three for a pick from sendOwnPick.
    size_t count = PICK_WORDS;
    const bool got = request.watch ? netplay::GetWatchedPicks(player, words, count)
                                   : netplay::GetPeerPicks(words, count);
    if (!got || count == 0) {
        return;
    }
    if ((words[0] & 0xFF000000u) == CURSOR_REPORT) {
        const int32_t slot = static_cast<int32_t>(words[0] & 0xFFu);
        // GridLength counts only filled slots, so a report that points at an empty tail of the
        // grid is dropped and the last good position stays.
        if (slot < GridLength()) {
            pick.peer_cursor = slot;
        }
        return;
    }
    // The first accepted pick stands until the next reset; later words cannot change it.
    if (pick.chosen || words[0] >= GRID_END) {
        return;
    }
    const int32_t character = static_cast<int32_t>(words[0]);
    // Hidden characters are let through without the grid search, since they are reached by their
    // fixed slots.
    if (!hidden(character) && SlotOf(character) < 0) {
        return;
    }
    int32_t arena = -1;
    if (count > 2) {
        // With a limit of 25, 24 is taken, 0xFFFFFFFF leaves the arena at -1, and 25 rejects the
        // whole pick, character included.
        if (words[2] < ARENA_LIMIT) {
            arena = static_cast<int32_t>(words[2]);
        } else if (words[2] != 0xFFFFFFFFu) {
            return;
        }
    }
    const uint32_t costume = count >= 2 ? words[1] : 0;
    // Overwriting PEER_PICKS does two things: driveMirror starts walking to this character, and
    // SyncPicks stops reading picks for this player.
    request.characters[player] = character;
    pick.chosen = true;
    pick.character = character;
    pick.costume = costume;
    pick.arena = arena;
    // The costume is only stored here; SyncPicks writes it to the game once the player's state is
    // SELECT_CHOSEN.
    pick.costume_pending = true;
    pick.costume_value = costume;
    logMessage(4, "autopilot: P%d picked %s (%u), costume %u, arena %d", player + 1,
               CharacterName(character).c_str(), words[0], costume, arena);
}

// Returns false as soon as a byte cannot be read. A name with no terminator within NAME_MAX_BYTES
// is cut there and still counts as read.
bool readName(uint32_t address, std::string& name) {
    name.clear();
    for (uint32_t i = 0; i < NAME_MAX_BYTES; ++i) {
        char c = 0;
        if (!guest::Read(address + i, c)) {
            return false;
        }
        if (c == 0) {
            return true;
        }
        name.push_back(c);
    }
    return true;
}

void unlock() {
    // The old values are logged before the first write, because the writes below replace them. The
    // flag keeps later calls from logging already opened words.
    if (!Own().unlock_logged) {
        Own().unlock_logged = true;
        logMessage(4,
                   "autopilot: built-in characters %08X, costumes %08X, arenas %08X open before "
                   "the unlock",
                   guest::Word(UNLOCK_CHARACTERS), guest::Word(UNLOCK_COSTUMES),
                   guest::Word(UNLOCK_ARENAS));
    }
    guest::Write<uint32_t>(UNLOCK_CHARACTERS, 0xFFFFFFFFu);
    guest::Write<uint32_t>(UNLOCK_COSTUMES, 0xFFFFFFFFu);
}

} // namespace

// Built on the first call and kept for the life of the process, so the slots, picks and flags
// carry over from frame to frame and between the drive and the exchange.
State& Own() {
    static State state;
    return state;
}

// Merges into what the pad already holds: buttons are added with OR, and an analog value is
// replaced only when the slot sets it. The pad is marked connected even for an empty slot.
void Press(input::PadState& pad, const PressSlot& slot) {
    pad.connected = 1;
    pad.buttons |= slot.buttons;
    if (slot.a != 0) {
        pad.analog[0] = slot.a;
    }
    if (slot.x) {
        pad.analog[2] = 255;
    }
}

uint32_t SelectState(int player) {
    return guest::Word(game::PLAYER_STATES[player]);
}

// Gives -1 when the word cannot be read; the mirror and the cursor report treat that as outside
// the grid.
int32_t Cursor(int player) {
    return guest::ReadOr<int32_t>(game::SELECT_CURSORS[player], -1);
}

// An unreadable word gives GRID_END, the same value that stands for no character.
uint32_t Character(int player) {
    return guest::ReadOr<uint32_t>(game::CHARACTERS[player], GRID_END);
}

// Follows the player's pointer anew on each call and returns an address only if all 4 bytes there
// are readable. Callers must check for 0 before they read or write. The player must be 0 or 1, as
// the index is not checked.
uint32_t CostumeWord(int player) {
    constexpr uint32_t POINTERS[2] = {0x00273DD4, 0x00273E0C};
    const uint32_t address = guest::Word(POINTERS[player]);
    return address != 0 && guest::ReadableBytes(address, 4) ? address : 0;
}

int32_t SlotOf(int32_t character) {
    if (character < 0) {
        return -1;
    }
    // The search ends at the first GRID_END or unreadable slot, so nothing after a gap is found.
    // If a character is held twice, the lower slot wins.
    for (int32_t slot = 0; slot < GRID_SLOTS; ++slot) {
        uint32_t held = GRID_END;
        if (!guest::Read(GRID + static_cast<uint32_t>(slot) * GRID_SLOT_BYTES, held) ||
            held == GRID_END) {
            return -1;
        }
        if (held == static_cast<uint32_t>(character)) {
            return slot;
        }
    }
    return -1;
}

// Uses the same stopping rule as SlotOf, so both agree on where the grid ends. If the first slot
// is unreadable the length is 0 and readPeerPicks takes no cursor report.
int32_t GridLength() {
    for (int32_t slot = 0; slot < GRID_SLOTS; ++slot) {
        uint32_t held = GRID_END;
        if (!guest::Read(GRID + static_cast<uint32_t>(slot) * GRID_SLOT_BYTES, held) ||
            held == GRID_END) {
            return slot;
        }
    }
    return GRID_SLOTS;
}

std::string CharacterName(int32_t character) {
    std::string name;
    // The range is checked before the id is used to step through the records; negative or too
    // large ids are shown as a question mark in the log.
    if (character < 0 || character >= CHARACTER_COUNT) {
        return "?";
    }
    const uint32_t pointer =
        guest::Word(CHARACTER_RECORDS + static_cast<uint32_t>(character) * CHARACTER_RECORD_BYTES);
    if (pointer == 0 || !readName(pointer, name)) {
        return "?";
    }
    return name;
}

// Takes no lock itself, while AvoidClash reads the same picks under data.lock.
void ResetPicksLocked(Data& data) {
    Request& request = data.request;
    State& own = Own();
    own.reported = false;
    // No grid slot equals -1, so the first cursor position after a reset is sent.
    own.last_cursor_sent = -1;
    for (int player = 0; player < 2; ++player) {
        Pick& pick = own.picks[player];
        pick = {};
        if (request.hand_pick[player]) {
            // PEER_PICKS opens the way for SyncPicks to read this player's pick and for the mirror
            // to follow; it has to be put back because the previous pick overwrote it.
            request.characters[player] = player == request.side ? ANY_CHARACTER : PEER_PICKS;
        } else if (request.characters[player] >= 0 && request.costume_flags[player] >= 0) {
            pick.chosen = true;
            pick.character = request.characters[player];
            pick.costume = request.costume_flags[player];
            pick.costume_pending = true;
            pick.costume_value = static_cast<uint32_t>(request.costume_flags[player]);
            logMessage(4, "autopilot: P%d keeps %s (%d), costume %u", player + 1,
                       CharacterName(pick.character).c_str(), pick.character, pick.costume_value);
        }
    }
}

void SyncPicks(Data& data) {
    const Request& request = data.request;
    // Nothing to exchange unless this PC plays one of the two sides or watches a feed.
    if ((request.side < 0 || request.side > 1) && !request.watch) {
        return;
    }
    sendOwnPick(data);
    for (int player = 0; player < 2; ++player) {
        if (player != request.side && request.characters[player] == PEER_PICKS &&
            request.hand_pick[player]) {
            readPeerPicks(data, player);
        }
    }
    for (int player = 0; player < 2; ++player) {
        Pick& pick = Own().picks[player];
        const uint32_t address = CostumeWord(player);
        // Runs on each call until the player is chosen and the costume word can be reached, then
        // writes once. A costume that arrives early is therefore held, not lost.
        if (pick.costume_pending && SelectState(player) == SELECT_CHOSEN && address != 0) {
            guest::Write<uint32_t>(address, pick.costume_value);
            pick.costume_pending = false;
        }
    }
}

void DriveSelectCursor(Data& data, uint32_t port, input::PadState& pad, double elapsed) {
    const Request& request = data.request;
    const int player = static_cast<int>(port);
    // Only a player picked by hand on the other PC is mirrored, and never in practice. The port
    // indexes two-player arrays, so it must be 0 or 1.
    if (!request.hand_pick[player] || player == request.side || game::Mode() == MODE_PRACTICE) {
        driveLocal(request, port, pad, elapsed);
    } else {
        driveMirror(request, port, pad, elapsed);
    }
}

void UnlockAll() {
    unlock();
}

void UnlockForPractice() {
    unlock();
    logMessage(4, "autopilot: practice offers every character, costume and arena");
}

} // namespace autopilot::b

namespace colours {

using namespace autopilot::b;

void PickedWithLt(X86Context& context, uint32_t player) {
    if (player > 1) {
        return;
    }
    const uint32_t address = CostumeWord(static_cast<int>(player));
    if (address == 0) {
        return;
    }
    const uint32_t args[2] = {player, 2};
    // Asks the game's own function at LT_TEST; a result of 0 leaves the costume as it was.
    if (X86Context::callGuest(context, LT_TEST, args, 2) == 0) {
        return;
    }
    // Sets bit 1 and keeps the rest: 0 becomes 2, 1 becomes 3, and a word that already has the bit
    // does not change.
    const uint32_t costume = guest::Word(address) | 2u;
    guest::Write<uint32_t>(address, costume);
    logMessage(4, "colours: P%u picked holding LT: the costume's other colours (costume word %X)",
               player + 1, costume);
}

void AvoidClash() {
    const uint32_t addresses[2] = {CostumeWord(0), CostumeWord(1)};
    if (addresses[0] == 0 || addresses[1] == 0) {
        return;
    }
    uint32_t costumes[2] = {guest::Word(addresses[0]), guest::Word(addresses[1])};
    {
        autopilot::Data& data = autopilot::Shared();
        std::lock_guard hold(data.lock);
        for (int player = 0; player < 2; ++player) {
            const Pick& pick = Own().picks[player];
            // While data.pending is set, the low two bits come from the exchanged pick, since
            // SyncPicks may not have written that costume yet. For example, word 0x0801 with a
            // picked costume of 2 becomes 0x0802.
            if (data.pending && pick.chosen) {
                costumes[player] =
                    (costumes[player] & ~3u) | (static_cast<uint32_t>(pick.costume) & 3u);
            }
        }
    }
    const uint32_t character = Character(0);
    // Only the low two bits decide a clash; other differences in the costume words are ignored.
    if (character == Character(1) && (costumes[0] & 3u) == (costumes[1] & 3u)) {
        // Flips bit 1 and keeps bit 0, so 1 becomes 3 and 3 becomes 1. P2 is the one changed
        // whichever side this PC plays, so the result does not depend on the side.
        costumes[1] ^= 2u;
        logMessage(4,
                   "colours: both players have character %u in the same costume and colours: P2 "
                   "the other colours",
                   character);
    }
    // Both words are written even without a clash, because the low bits taken from the picks above
    // must reach the game too.
    guest::Write<uint32_t>(addresses[0], costumes[0]);
    guest::Write<uint32_t>(addresses[1], costumes[1]);
}

} // namespace colours
