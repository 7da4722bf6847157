// Edition C's pick exchange on the select grid: this player's cursor and pick sent to the other
// PC, the other player's cursor reports and pick taken in, the costumes written into the select
// screen once the picks are made, and the port log.

#include <cstdio>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/log.h"

namespace autopilot {

namespace {

// Room for one word more than the three that sendOwnPick sends. It also serves as the capacity
// passed in `count`, which comes back as the number of words received.
constexpr size_t MAX_PICK_WORDS = 4;
// Bit 0 is the costume and bit 1 the colours, the form in which sendOwnPick packs them and
// writePendingCostumes takes them apart.
constexpr uint32_t COSTUME_BITS = 3;

// Sends either the finished pick, once, or a report of where the cursor stands. It runs again on
// each SyncPicks, and picks_sent ends it until ResetPicks.
void sendOwnPick(const Request& request) {
    c::State& own = c::Own();
    const int side = request.side;
    if (side < 0 || side > 1 || !request.hand_pick[side] || own.picks_sent) {
        return;
    }
    const int32_t cursor = c::Cursor(side);
    uint32_t under = 0;
    // A pick counts only when the screen names a selectable character under the cursor. If it
    // doesn't yet, nothing is sent in this call, since the cursor report below needs an unpicked
    // side, and the next call tries again.
    if (c::Picked(side) && c::ScreenWord(c::SCREEN_UNDER_CURSOR[side], under) &&
        under < c::UNSELECTABLE) {
        // A disagreement between grid and screen is only logged; the character sent is the
        // screen's.
        if (cursor >= 0 && cursor < static_cast<int32_t>(c::SLOTS) &&
            SlotCharacter(static_cast<uint32_t>(cursor)) != under) {
            logMessage(4,
                       "autopilot: this player's cursor is on slot %d (character %d), the screen "
                       "has %u under it",
                       cursor, SlotCharacter(static_cast<uint32_t>(cursor)), under);
        }
        uint32_t costume = 0, colours = 0;
        const bool screen_costume = c::ScreenWord(c::SCREEN_COSTUME[side], costume);
        const uint32_t record_costume =
            c::Word(game::PLAYER_RECORDS[side] + game::PLAYER_COSTUME) & 1;
        // The screen's costume word wins when it is set, else the low bit of the player record
        // decides. With screen costume 0, record costume 1 and colours set, the word becomes 1 | 2
        // = 3.
        uint32_t word = screen_costume && costume != 0 ? 1 : record_costume;
        if (c::ScreenWord(c::SCREEN_COLOURS[side], colours) && colours != 0) {
            word |= 2;
        }
        const int32_t choice = guest::ReadOr<int32_t>(game::TRACK_WORD, -1);
        // A choice outside 0 to ARENA_LIMIT - 1 becomes -1. It travels as FFFFFFFF, which fails
        // the limit test in readPeerPick and turns into -1 again there.
        const int32_t arena = choice >= 0 && choice < c::ARENA_LIMIT ? choice : -1;
        const uint32_t words[3] = {under, word, static_cast<uint32_t>(arena)};
        netplay::SetLocalPicks(words, 3);
        // From here on the screen is not read again for this pick, so the colours that
        // writePendingCostumes may change later are never sent as this player's choice.
        own.picks_sent = true;
        own.players[side].character = static_cast<int32_t>(under);
        own.players[side].costume = word;
        own.players[side].arena = arena;
        char arena_text[24] = "";
        if (arena >= 0) {
            std::snprintf(arena_text, sizeof arena_text, ", arena %d", arena);
        }
        logMessage(4, "autopilot: this player picked character %u, costume %u%s", under, word,
                   arena_text);
        LogPorts("picked");
        return;
    }
    // Until the pick is made, a cursor is reported only when it moved to another valid slot.
    // last_cursor_sent starts at -1, so the first slot is always reported.
    if (!c::Picked(side) && cursor >= 0 && cursor < static_cast<int32_t>(c::SLOTS) &&
        cursor != own.last_cursor_sent) {
        const uint32_t report = c::CURSOR_REPORT + static_cast<uint32_t>(cursor);
        netplay::SetLocalPicks(&report, 1);
        own.last_cursor_sent = cursor;
    }
}

// Takes in the newest words for one player, from the watched match or from the peer. A cursor
// report updates only peer_cursor; a pick replaces PEER_PICKS in the request, and that ends the
// polling in SyncPicks.
void readPeerPick(Request& request, int player) {
    uint32_t words[MAX_PICK_WORDS] = {};
    size_t count = MAX_PICK_WORDS;
    const bool got = request.watch ? netplay::GetWatchedPicks(player, words, count)
                                   : netplay::GetPeerPicks(words, count);
    if (!got || count == 0) {
        return;
    }
    c::Player& own = c::Own().players[player];
    // The top byte marks a cursor report, and the low six bits are the slot. This test has to come
    // before the character check, which would drop the report as an unknown character.
    if ((words[0] >> 24) == (c::CURSOR_REPORT >> 24)) {
        own.peer_cursor = static_cast<int32_t>(words[0] & 0x3F);
        return;
    }
    // Only a character the grid holds is a pick: anything else leaves the player waiting.
    if (words[0] >= c::SLOTS || c::SlotOf(static_cast<int32_t>(words[0])) < 0) {
        return;
    }
    // A pick may be shorter than three words: without a second word the costume is 0, and without
    // a third the arena is -1.
    const uint32_t costume = (count > 1 ? words[1] : 0) & COSTUME_BITS;
    const int32_t arena = count > 2 && words[2] < static_cast<uint32_t>(c::ARENA_LIMIT)
                              ? static_cast<int32_t>(words[2])
                              : -1;
    request.characters[player] = static_cast<int32_t>(words[0]);
    own.character = static_cast<int32_t>(words[0]);
    own.costume = costume;
    own.arena = arena;
    // The costume can't go to the screen yet, as that player's pick may not have been made there;
    // writePendingCostumes waits for it.
    own.costume_pending = true;
    char arena_text[24] = "";
    if (arena >= 0) {
        std::snprintf(arena_text, sizeof arena_text, ", arena %d", arena);
    }
    logMessage(4, "autopilot: P%d picked character %u, costume %u%s", player + 1, words[0], costume,
               arena_text);
}

// Works in two steps: each pending costume is written once its player has picked, then the colours
// of both are set when both picks and costumes are settled. Local picks are never pending, because
// the screen already has their costume.
void writePendingCostumes() {
    c::State& own = c::Own();
    for (int player = 0; player < 2; ++player) {
        c::Player& pick = own.players[player];
        if (pick.costume_pending && c::Picked(player)) {
            c::WriteScreenWord(c::SCREEN_COSTUME[player], pick.costume & 1);
            pick.costume_pending = false;
        }
    }
    const c::Player& p1 = own.players[0];
    const c::Player& p2 = own.players[1];
    if (!c::Picked(0) || !c::Picked(1) || p1.character < 0 || p2.character < 0 ||
        p1.costume_pending || p2.costume_pending) {
        return;
    }
    // Two players with the same character, costume and colours would look alike, so the second
    // one's colour bit is flipped. If both have costume word 1, the colours become 0 and 1; if
    // both have 3, they become 1 and 0. Words 1 and 3 already differ and stay as picked.
    const bool same = p1.character == p2.character && p1.costume == p2.costume;
    c::WriteScreenWord(c::SCREEN_COLOURS[0], (p1.costume >> 1) & 1);
    c::WriteScreenWord(c::SCREEN_COLOURS[1], ((p2.costume >> 1) & 1) ^ (same ? 1 : 0));
}

} // namespace

// Sending comes first and the screen writes last, so a pick that arrives in this call can reach
// the screen in the same call.
void SyncPicks() {
    Request& request = Shared().request;
    if (!c::Linked(request)) {
        return;
    }
    sendOwnPick(request);
    for (int player = 0; player < 2; ++player) {
        // When watching, both sides can be read; otherwise only the side that isn't this player's.
        // A side is read only while it still waits with PEER_PICKS.
        if ((request.watch || player != request.side) && request.hand_pick[player] &&
            request.characters[player] == PEER_PICKS) {
            readPeerPick(request, player);
        }
    }
    writePendingCostumes();
}

// Prepares the next selection and must run before SyncPicks can send again. The -1 values mean not
// known yet, and writePendingCostumes holds the colours back while a character is -1.
void ResetPicks() {
    Request& request = Shared().request;
    c::State& own = c::Own();
    own.picks_sent = false;
    own.last_cursor_sent = -1;
    for (int player = 0; player < 2; ++player) {
        c::Player& pick = own.players[player];
        pick.peer_cursor = -1;
        pick.character = -1;
        pick.arena = -1;
        pick.costume = 0;
        pick.costume_pending = false;
        if (request.hand_pick[player]) {
            // This player's own side accepts any character, while the other side is marked as
            // waiting for the peer, the value SyncPicks looks for.
            request.characters[player] = player == request.side ? ANY_CHARACTER : PEER_PICKS;
        } else if (request.costume_flags[player] >= 0 && request.characters[player] >= 0) {
            // A side that isn't picked by hand but has a character and costume flags skips the
            // exchange: its values are entered as a pick, with the costume pending until the
            // screen shows the character picked.
            pick.character = request.characters[player];
            pick.costume = static_cast<uint32_t>(request.costume_flags[player]) & COSTUME_BITS;
            pick.costume_pending = true;
            logMessage(4, "autopilot: P%d keeps character %d, costume %u", player + 1,
                       pick.character, pick.costume);
        }
    }
}

// Logs both directions of the link between ports and players, the word each input record holds at
// offset 8 and the port each player record names, so that a mismatch between them can be seen in
// one line.
void LogPorts(const char* label) {
    auto record = [](int player, uint32_t offset) {
        return c::Word(game::PLAYER_RECORDS[player] + offset);
    };
    constexpr uint32_t INPUT_PLAYER = 8;
    logMessage(4,
               "autopilot: %s: port 0 -> %08X, port 1 -> %08X; P1 port %d state %u cursor %d, P2 "
               "port %d state %u cursor %d",
               label, c::Word(game::INPUT_RECORDS + INPUT_PLAYER),
               c::Word(game::INPUT_RECORDS + game::INPUT_RECORD_BYTES + INPUT_PLAYER),
               static_cast<int32_t>(record(0, game::PLAYER_PORT)),
               record(0, game::PLAYER_SELECT_STATE), c::Cursor(0),
               static_cast<int32_t>(record(1, game::PLAYER_PORT)),
               record(1, game::PLAYER_SELECT_STATE), c::Cursor(1));
}

} // namespace autopilot
