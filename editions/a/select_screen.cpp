// Edition A's autopilot on the select screen: the fight and chess selections, the remote mirror
// of a hand-picking peer, the picks exchange and the costume colours.

#include <cmath>

#include "editions/a/autopilot_state.h"
#include "editions/a/game_state.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/pads/pads.h"

namespace autopilot::a {

namespace {

// On the fight screen the autopilot presses in pulses, not by holding: buttons are down for the
// first 0.08 s of each 0.25 s and up for the rest, so the game sees separate presses.
// PICK_WINDOW_S must stay below PICK_PERIOD_S or the release disappears.
constexpr double PICK_PERIOD_S = 0.25;
constexpr double PICK_WINDOW_S = 0.08;
// The mirror of a remote hand-picking side runs faster: one decision per 0.1 s, pressed for the
// first half of it and released for the second.
constexpr double MIRROR_TICK_S = 0.1;
constexpr double MIRROR_WINDOW_S = 0.05;
// The chess selection is timed in game frames, not seconds: nothing for 30 frames, then steps of 6
// frames with the press held for the first 2. Frames 30 and 31 press, 32 to 35 release, and 36
// starts the next step.
constexpr uint64_t CHESS_WAIT_FRAMES = 30;
constexpr uint64_t CHESS_STEP_FRAMES = 6;
constexpr uint64_t CHESS_PRESS_FRAMES = 2;
// 24 slots in rows of 8 make three rows. The walk in chessDecide wraps at the slot count, and
// MoveToward gets the column count.
constexpr int32_t CHESS_COLUMNS = 8;
constexpr int32_t CHESS_GRID_SLOTS = 24;
constexpr double CHESS_LOG_FROM_S = 12.0;
constexpr double CHESS_LOG_PERIOD_S = 4.0;
constexpr size_t MAX_PICK_WORDS = 8;
constexpr uint32_t GAME_MODE_4 = 4;

// True only for the side played on this PC, and only when that player picks by hand; the step
// functions then add no presses to the pad. A remote hand-picking side gives false, because its
// pad still has to be driven here.
bool picksByHandHere(const Request& request, int side) {
    return side == request.side && request.hand_pick[side];
}

// The side's five chess slots; false when the game has not shown its team record.
bool chessSlots(int side, uint32_t slots[5]) {
    const uint32_t record = game::ChessTeamRecord();
    // The slots are emptied before the record is tested, so callers that ignore the result, such
    // as chessDecide and sendOwnPick, read five empty slots and not uninitialised values.
    for (int k = 0; k < 5; ++k) {
        slots[k] = CHESS_EMPTY;
    }
    if (record == 0) {
        return false;
    }
    for (int k = 0; k < 5; ++k) {
        // Each slot is one 32-bit word, so slot k lies 4 * k bytes after the side's first; a word
        // that cannot be read counts as empty.
        slots[k] = guest::ReadOr<uint32_t>(record + CHESS_SLOTS[side] + 4 * k, CHESS_EMPTY);
    }
    return true;
}

// A missing team record gives 0, the same answer as a team with nobody placed.
int filledChessSlots(int side) {
    uint32_t slots[5];
    if (!chessSlots(side, slots)) {
        return 0;
    }
    int filled = 0;
    for (const uint32_t slot : slots) {
        filled += slot != CHESS_EMPTY;
    }
    return filled;
}

void logChessProgress(double elapsed) {
    if (elapsed < CHESS_LOG_FROM_S) {
        return;
    }
    // Both sides' ChessStep calls come through here, and the shared period number lets one line
    // through per 4 seconds. At 12.0 s the period is 3 and a line is written; at 15.9 s it is
    // still 3 and nothing is; at 16.0 s it becomes 4.
    const int64_t period = static_cast<int64_t>(std::floor(elapsed / CHESS_LOG_PERIOD_S));
    if (period == Own().chess_log_period) {
        return;
    }
    Own().chess_log_period = period;
    logMessage(4,
               "autopilot: chess teams after %.0f s, %llu frames: P1 %d of 5 placed (state %u, "
               "cursor %d), P2 %d of 5 (state %u, cursor %d)",
               elapsed,
               static_cast<unsigned long long>(game::FrameCounter() - Own().chess_start_frame),
               filledChessSlots(0), SelectState(0), Cursor(0), filledChessSlots(1), SelectState(1),
               Cursor(1));
}

// The presses of one chess step.
void chessDecide(const Request& request, int side) {
    Side& own = Own().sides[side];
    // The last step's presses are cleared first, so a side that is not in the picking state holds
    // nothing for the whole of this step.
    own.chess_dpad = 0;
    own.chess_a = false;
    if (SelectState(side) != SELECT_PICKING) {
        return;
    }
    const Grid grid{GRID_24, CHESS_GRID_SLOTS, CHESS_COLUMNS};
    const int32_t cursor = Cursor(side);
    uint32_t slots[5];
    chessSlots(side, slots);
    int next_empty = -1;
    for (int k = 0; k < 5 && next_empty < 0; ++k) {
        if (slots[k] == CHESS_EMPTY) {
            next_empty = k;
        }
    }
    // With all five places filled and the side still in the picking state, the only press left to
    // make is A.
    if (game::ChessTeamRecord() != 0 && next_empty < 0) {
        own.chess_a = true;
        return;
    }
    // Turns a target slot into this step's press: one move toward it, or A once the cursor is
    // there. A negative slot, meaning the character is not in the grid, also presses A and so
    // takes whatever is under the cursor.
    auto toward = [&](int32_t slot) {
        if (slot < 0 || slot == cursor) {
            own.chess_a = true;
        } else {
            own.chess_dpad = MoveToward(cursor, slot, CHESS_COLUMNS);
        }
    };
    // A team received from a peer is placed in order, the first empty place choosing the member.
    // With places 0 and 1 filled, next_empty is 2 and the cursor heads for team[2]. Reading the
    // places again at each step means a press that placed nobody is simply tried again.
    if (own.team_known) {
        toward(SlotOf(grid, static_cast<int32_t>(own.team[next_empty < 0 ? 0 : next_empty])));
        return;
    }
    // Without a known team, the requested character comes first. The A press on it switches the
    // side to walking, which then starts from slot 0.
    if (!own.walking) {
        toward(SlotOf(grid, request.characters[side]));
        if (own.chess_a) {
            own.walking = true;
            own.walk_target = 0;
        }
        return;
    }
    toward(own.walk_target);
    // The walk moves on after each A press, whether or not that press filled a place, so one
    // refused slot cannot hold it up. From cursor 23 the next target is (23 + 1) % 24 = 0, back at
    // the start of the grid.
    if (own.chess_a) {
        own.walk_target = (cursor + 1) % CHESS_GRID_SLOTS;
    }
}

// The pick a peer (or a watched player) sent for `side`, while that side waits for it.
void readPeerPicks(Data& data, int side, bool chess) {
    Request& request = data.request;
    uint32_t words[MAX_PICK_WORDS] = {};
    // The count goes in as the room in the buffer and is used afterwards as the number of words
    // received.
    size_t count = MAX_PICK_WORDS;
    const bool got = request.watch ? netplay::GetWatchedPicks(side, words, count)
                                   : netplay::GetPeerPicks(words, count);
    if (!got || count == 0) {
        return;
    }
    Side& own = Own().sides[side];
    const Grid grid = CurrentGrid();
    // A word with the CURSOR_REPORT top byte tells where the peer's cursor is, with the slot in
    // the low byte. It only moves the mirror's target: the side's character stays PEER_PICKS, so
    // the real pick is still awaited. Chess drops these reports, as does a slot outside the
    // current grid.
    if ((words[0] & 0xFF000000) == CURSOR_REPORT) {
        const int32_t slot = static_cast<int32_t>(words[0] & 0xFF);
        if (!chess && slot < grid.slots) {
            own.peer_cursor = slot;
        }
        return;
    }
    if (chess) {
        // A chess team needs all five words, and the first complete one stands: later ones are
        // ignored once team_known is set.
        if (count < 5 || own.team_known) {
            return;
        }
        for (int k = 0; k < 5; ++k) {
            own.team[k] = words[k];
        }
        own.team_known = true;
        // Replacing PEER_PICKS in the request ends the wait: SyncPicks stops reading for this side
        // and ChessStep starts driving its pad.
        request.characters[side] = static_cast<int32_t>(words[0]);
        logMessage(4, "autopilot: P%d's team %u %u %u %u %u", side + 1, words[0], words[1],
                   words[2], words[3], words[4]);
        return;
    }
    // Only a character the grid holds: anything else leaves the side waiting.
    if (words[0] > static_cast<uint32_t>(INT32_MAX) ||
        SlotOf(grid, static_cast<int32_t>(words[0])) < 0) {
        return;
    }
    // The words after the character are optional. A message of one word gives flags 0 and arena
    // -1, and an arena outside 0 to ARENA_LIMIT - 1 also becomes -1, so the sender's 0xFFFFFFFF
    // for no arena arrives as -1 again.
    const uint32_t flags = count > 1 ? words[1] : 0;
    const int32_t arena = count > 2 && static_cast<int32_t>(words[2]) >= 0 &&
                                  static_cast<int32_t>(words[2]) < ARENA_LIMIT
                              ? static_cast<int32_t>(words[2])
                              : -1;
    // From here SelectStep no longer shadows the peer's cursor but steers to this character and
    // presses A on it.
    request.characters[side] = static_cast<int32_t>(words[0]);
    own.pick = {request.characters[side], flags, arena};
    // The costume flags are only kept here; SyncPicks writes them to the player record once the
    // side has reached SELECT_PICKED.
    own.costume_pending = true;
    own.pending_flags = flags;
    logMessage(4, "autopilot: P%d picked character %u, costume flags %X, arena %d", side + 1,
               words[0], flags, arena);
}

void sendOwnPick(Data& data, bool chess) {
    const int side = data.request.side;
    // The range test has to come before hand_pick is indexed, since the side can be negative when
    // this PC only watches. After picks_sent is set nothing more goes out, so no cursor report can
    // follow the final pick.
    if (side < 0 || side > 1 || !data.request.hand_pick[side] || Own().picks_sent) {
        return;
    }
    const uint32_t record = PLAYER_RECORDS[side];
    if (chess) {
        uint32_t slots[5];
        chessSlots(side, slots);
        // The team goes out as soon as its five places are filled, even if the side's state has
        // not yet reached SELECT_PICKED.
        if (SelectState(side) == SELECT_PICKED || filledChessSlots(side) == 5) {
            netplay::SetLocalPicks(slots, 5);
            Own().picks_sent = true;
            logMessage(4, "autopilot: this player's team %u %u %u %u %u", slots[0], slots[1],
                       slots[2], slots[3], slots[4]);
        }
        return;
    }
    if (SelectState(side) == SELECT_PICKED) {
        const uint32_t character = guest::ReadOr<uint32_t>(record + RECORD_CHARACTER);
        const uint32_t flags = guest::ReadOr<uint32_t>(record + RECORD_COSTUME);
        const int32_t choice = guest::ReadOr<int32_t>(ARENA_CHOICE_WORD, -1);
        // An arena choice that is unreadable or out of range is sent as -1, which readPeerPicks
        // turns back into no arena.
        const int32_t arena = choice >= 0 && choice < ARENA_LIMIT ? choice : -1;
        const uint32_t words[3] = {character, flags, static_cast<uint32_t>(arena)};
        netplay::SetLocalPicks(words, 3);
        Own().picks_sent = true;
        // The local pick is stored in the same form that readPeerPicks uses for a remote side, so
        // both sides' entries can be read alike.
        Own().sides[side].pick = {static_cast<int32_t>(character), flags, arena};
        logMessage(4, "autopilot: this player picked character %u, costume flags %X, arena %d",
                   character, flags, arena);
        return;
    }
    const int32_t cursor = Cursor(side);
    // Until the pick is made, the cursor is reported only when it changes. The limit of 24 keeps
    // the slot within the low byte that the receiver takes out of the word.
    if (cursor >= 0 && cursor < 24 && cursor != Own().last_cursor_sent) {
        const uint32_t word = CURSOR_REPORT + static_cast<uint32_t>(cursor);
        netplay::SetLocalPicks(&word, 1);
        Own().last_cursor_sent = cursor;
    }
}

} // namespace

// Fills the pad of one side for one poll. A side picked by hand on this PC is left alone, a remote
// hand-picking side is mirrored tick by tick, and any other side is steered to its requested
// character in pulses.
void SelectStep(Data& data, int side, input::PadState& pad, double elapsed) {
    const Request& request = data.request;
    pad.connected = 1;
    int who = side;
    // In this mode pad 0 makes both picks, first for P1 and, once P1 is picked, for P2. Pad 1 is
    // only marked connected, and from here on the state, cursor and request are those of who, not
    // side.
    if (game::Mode() == GAME_MODE_4) {
        if (side != 0) {
            return;
        }
        who = SelectState(0) == SELECT_PICKED ? 1 : 0;
    }
    if (SelectState(who) == SELECT_PICKED || picksByHandHere(request, who)) {
        return;
    }
    const Grid grid = CurrentGrid();
    const int32_t cursor = Cursor(who);
    Side& own = Own().sides[who];
    if (request.hand_pick[who]) {
        const int64_t tick = static_cast<int64_t>(std::floor(elapsed / MIRROR_TICK_S));
        // The press is chosen once per tick and kept in the side's state. Choosing again at each
        // poll would let a cursor that has just moved change the direction in the middle of a
        // press.
        if (tick != own.mirror_tick) {
            own.mirror_tick = tick;
            own.mirror_dpad = 0;
            own.mirror_a = false;
            // While the peer is still choosing, its cursor is followed with the d-pad alone and A
            // is never pressed, so the mirror cannot confirm early. No move is made unless both
            // cursors lie inside the grid.
            if (request.characters[who] == PEER_PICKS) {
                const int32_t peer = own.peer_cursor;
                const bool inside =
                    cursor >= 0 && cursor < grid.slots && peer >= 0 && peer < grid.slots;
                if (inside) {
                    own.mirror_dpad = MoveToward(cursor, peer, grid.columns);
                }
            } else {
                // The peer's pick has arrived: go to that character and press A there, or at once
                // if the grid does not hold it.
                const int32_t slot = SlotOf(grid, request.characters[who]);
                if (slot < 0 || slot == cursor) {
                    own.mirror_a = true;
                } else {
                    own.mirror_dpad = MoveToward(cursor, slot, grid.columns);
                }
            }
        }
        // At 1.23 s the tick is 12 and 0.03 s of it have passed, so the press is down; at 1.27 s
        // it is 0.07 s and the buttons are released.
        if (elapsed - static_cast<double>(tick) * MIRROR_TICK_S < MIRROR_WINDOW_S) {
            Press(pad, own.mirror_dpad, own.mirror_a);
        }
        return;
    }
    // At 1.30 s the period began at 1.25 s, and 0.05 s is inside the window, so a press goes out;
    // at 1.35 s it is 0.10 s and the pad stays released.
    if (elapsed - std::floor(elapsed / PICK_PERIOD_S) * PICK_PERIOD_S >= PICK_WINDOW_S) {
        return;
    }
    const int32_t character = request.characters[who];
    // A negative character asks for nobody in particular, so A takes whatever is under the cursor.
    if (character < 0) {
        Press(pad, 0, true);
        return;
    }
    const int32_t slot = SlotOf(grid, character);
    if (slot < 0 || slot == cursor) {
        Press(pad, 0, true);
    } else {
        Press(pad, MoveToward(cursor, slot, grid.columns), false);
    }
}

void ChessStep(Data& data, int side, input::PadState& pad, double elapsed) {
    const Request& request = data.request;
    pad.connected = 1;
    // A side waiting for a peer's team gets no presses until readPeerPicks has replaced PEER_PICKS
    // with the team's first character.
    if (picksByHandHere(request, side) || request.characters[side] == PEER_PICKS) {
        return;
    }
    // The start frame is taken once and shared by both sides, so their steps begin on the same
    // frames. A side whose team arrives late joins the running count and does not wait 30 frames
    // of its own.
    if (!Own().chess_started) {
        Own().chess_started = true;
        Own().chess_start_frame = game::FrameCounter();
    }
    logChessProgress(elapsed);
    const uint64_t frames = game::FrameCounter() - Own().chess_start_frame;
    if (frames < CHESS_WAIT_FRAMES) {
        return;
    }
    // At frame 42 the step is (42 - 30) / 6 = 2 with remainder 0, so a new decision is made and
    // pressed; at frame 44 the remainder is 2 and the buttons are up. The wait test above keeps
    // this unsigned subtraction from wrapping.
    const int64_t step = static_cast<int64_t>((frames - CHESS_WAIT_FRAMES) / CHESS_STEP_FRAMES);
    Side& own = Own().sides[side];
    // Several polls can fall within one step, but chessDecide must run once in it: it moves the
    // walk target on and would otherwise skip slots.
    if (step != own.chess_step) {
        own.chess_step = step;
        chessDecide(request, side);
    }
    if ((frames - CHESS_WAIT_FRAMES) % CHESS_STEP_FRAMES < CHESS_PRESS_FRAMES) {
        Press(pad, own.chess_dpad, own.chess_a);
    }
}

// Carries the picks between the PCs: sends this player's, reads those still awaited, then applies
// costumes that were held back. With no local side and nothing being watched there is nobody to
// exchange with.
void SyncPicks(Data& data) {
    const Request& request = data.request;
    if (request.side < 0 && !request.watch) {
        return;
    }
    const bool chess = guest::ReadOr<uint32_t>(SCREEN_KIND_WORD) == KIND_CHESS;
    sendOwnPick(data, chess);
    for (int side = 0; side < 2; ++side) {
        // A watcher reads both sides, a player only the opposite one, and in either case only
        // while that side's character is still PEER_PICKS.
        if ((request.watch || side != request.side) && request.characters[side] == PEER_PICKS) {
            readPeerPicks(data, side, chess);
        }
    }
    for (int side = 0; side < 2; ++side) {
        Side& own = Own().sides[side];
        // The flags wait until the game shows the side as picked and are then written once;
        // clearing costume_pending keeps later calls from overwriting the record.
        if (own.costume_pending && SelectState(side) == SELECT_PICKED) {
            guest::Write<uint32_t>(PLAYER_RECORDS[side] + RECORD_COSTUME, own.pending_flags);
            own.costume_pending = false;
        }
    }
}

} // namespace autopilot::a

namespace colours {

// Compares the two player records and changes only P2's, so P1 keeps the colours chosen.
void AvoidClash() {
    using namespace autopilot::a;
    const uint32_t p1 = PLAYER_RECORDS[0], p2 = PLAYER_RECORDS[1];
    const uint32_t character = guest::ReadOr<uint32_t>(p1 + RECORD_CHARACTER);
    const uint32_t flags_1 = guest::ReadOr<uint32_t>(p1 + RECORD_COSTUME);
    const uint32_t flags_2 = guest::ReadOr<uint32_t>(p2 + RECORD_COSTUME);
    // A clash needs the same character and the same two low costume bits; differences in the
    // higher bits do not count.
    if (character != guest::ReadOr<uint32_t>(p2 + RECORD_CHARACTER) ||
        (flags_1 & 3) != (flags_2 & 3)) {
        return;
    }
    // Flipping bit 1 always makes the low two bits differ from P1's and leaves the other bits
    // alone: with both at 1, P2 becomes 3; with both at 3, P2 becomes 1.
    guest::Write<uint32_t>(p2 + RECORD_COSTUME, flags_2 ^ 2);
    logMessage(4,
               "colours: both players have character %u in the same costume and colours: P2 "
               "the other colours",
               character);
}

} // namespace colours

extern "C" {

// The game's pick confirmation (player record): a pick made with LT held on the picking port
// takes the costume's other colours.
void sub_0017AFA0(X86Context& context, uint8_t* guest_base) {
    using namespace autopilot::a;
    // The game's own function runs exactly once on each path, and the colour change is added after
    // it.
    const X86Func own = OWN_FUNCTION(0017AFA0);
    // The argument is fetched before the game's function runs, because that call works on the same
    // context.
    const uint32_t record = guest::Arg(context, 0);
    if (record == 0) {
        own(context, guest_base);
        return;
    }
    const uint32_t before = guest::ReadOr<uint32_t>(record + RECORD_SELECT_STATE);
    own(context, guest_base);
    const uint32_t after = guest::ReadOr<uint32_t>(record + RECORD_SELECT_STATE);
    // Only a call that takes the state from 0 or 1 to 2 or more has confirmed a pick. A change
    // from 1 to 2 goes on; a record already at 2 before the call is left alone, so its colours are
    // not touched again.
    if (before > 1 || after < 2) {
        return;
    }
    // Only the port is looked up through this record. The costume flags below are still written to
    // the record passed in, which in mode 4 may belong to the other player.
    uint32_t port_record = record;
    if (game::Mode() == GAME_MODE_4) {
        // Only an index that names one of the two records chooses the port.
        const uint32_t index = guest::ReadOr<uint32_t>(MODE4_PICKING_INDEX, 2);
        if (index > 1) {
            return;
        }
        port_record = PLAYER_RECORDS[index];
    }
    // The fallback of 4 lies just outside the valid ports 0 to 3, so an unreadable port fails the
    // next test and is never asked about LT.
    const uint32_t port = guest::ReadOr<uint32_t>(port_record + RECORD_PORT, 4);
    if (port > 3 || !pads::HoldsLt(port)) {
        return;
    }
    // Setting the bit, not flipping it, gives the same result however the flags stood: 1 becomes
    // 3, and 3 stays 3.
    const uint32_t flags = guest::ReadOr<uint32_t>(record + RECORD_COSTUME) | 2;
    guest::Write<uint32_t>(record + RECORD_COSTUME, flags);
    logMessage(4, "colours: P%u picked holding LT: the costume's other colours (costume flags %X)",
               record == PLAYER_RECORDS[1] ? 2u : 1u, flags);
}

} // extern "C"
