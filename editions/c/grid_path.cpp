// Edition C's select grid: which characters can be picked, the cursor's path over the game's
// neighbour table (moved the way the game moves it, past slots that cannot be picked), and the
// cursor moves toward a target or toward the other player's reported cursor.

#include <array>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace autopilot {

namespace {

constexpr uint32_t SLOT_BITS = 0x3F;
constexpr uint32_t STRAIGHT_ON_LIMIT = 10;
// Marks a slot the search has not reached. It must differ from -1, which marks the starting slot,
// and from the directions 0 to 3.
constexpr int32_t UNSET = -2;

// The grid as the game holds it, read once per path: neighbours and which slots can be picked.
struct Grid {
    std::array<std::array<uint8_t, 4>, c::SLOTS> neighbours{};
    std::array<bool, c::SLOTS> selectable{};

    Grid() {
        for (uint32_t slot = 0; slot < c::SLOTS; ++slot) {
            for (uint32_t direction = 0; direction < 4; ++direction) {
                // Each slot has 16 bytes in the table, one word per direction, so slot 5 in
                // direction 2 is read at +88.
                neighbours[slot][direction] = static_cast<uint8_t>(
                    c::Word(c::GRID_NEIGHBOURS + slot * 16 + direction * 4) & SLOT_BITS);
            }
            selectable[slot] = Selectable(SlotCharacter(slot));
        }
    }

    // Where the game's cursor lands when it leaves `slot` in `direction`.
    uint32_t follow(uint32_t slot, uint32_t direction) const {
        uint32_t reached = neighbours[slot][direction];
        // A slot that can be picked ends the walk during the first nine steps. The tenth step
        // moves on without that test, and the limit ends the loop when the neighbours lead round
        // in a ring.
        for (uint32_t step = 0; step < STRAIGHT_ON_LIMIT; ++step) {
            if (step + 1 < STRAIGHT_ON_LIMIT && selectable[reached]) {
                break;
            }
            reached = neighbours[reached][direction];
        }
        // If the walk ended on a slot that cannot be picked, the cursor goes up by slot number,
        // wrapping from the last slot to 0. When nothing can be picked, the limit on tries stops
        // it back where it began.
        for (uint32_t tries = 0; tries < c::SLOTS && !selectable[reached]; ++tries) {
            reached = (reached + 1) % c::SLOTS;
        }
        return reached;
    }
};

} // namespace

uint32_t SlotCharacter(uint32_t slot) {
    return c::Word(c::GRID_SLOTS_WORD + slot * c::GRID_SLOT_BYTES) & SLOT_BITS;
}

bool Selectable(uint32_t character) {
    if (character >= c::SLOTS || character == c::UNSELECTABLE) {
        return false;
    }
    for (const uint32_t mask : c::AVAILABILITY_MASKS) {
        if ((guest::ReadOr<uint64_t>(mask) >> character) & 1) {
            return true;
        }
    }
    return false;
}

// A breadth-first search over the landings follow() gives, so the result is the first direction of
// a path with the fewest presses. It is -1 when the two slots are the same, one is out of range,
// or no path exists.
int32_t GridPath(int32_t from, int32_t to) {
    if (from < 0 || from >= static_cast<int32_t>(c::SLOTS) || to < 0 ||
        to >= static_cast<int32_t>(c::SLOTS) || from == to) {
        return -1;
    }
    const Grid grid;
    std::array<int32_t, c::SLOTS> first;
    first.fill(UNSET);
    std::array<uint32_t, c::SLOTS> queue{};
    uint32_t head = 0, tail = 0;
    first[from] = -1;
    queue[tail++] = static_cast<uint32_t>(from);
    while (head < tail) {
        const uint32_t slot = queue[head++];
        for (uint32_t direction = 0; direction < 4; ++direction) {
            const uint32_t reached = grid.follow(slot, direction);
            if (first[reached] != UNSET) {
                continue;
            }
            // A slot inherits the direction that first left `from`. If direction 1 leads from slot
            // 5 to 6, and direction 0 from 6 to 2, both 6 and 2 hold 1.
            first[reached] =
                slot == static_cast<uint32_t>(from) ? static_cast<int32_t>(direction) : first[slot];
            if (reached == static_cast<uint32_t>(to)) {
                return first[reached];
            }
            // A slot is queued only when first reached, so the queue never needs more than SLOTS
            // places.
            queue[tail++] = reached;
        }
    }
    return -1;
}

int32_t SlotPlayer(int32_t port) {
    if (port < 0) {
        return -1;
    }
    int32_t player = port;
    // With one port for both players, port 0 moves player 1's cursor until that pick is made, then
    // player 2's.
    if (game::Mode() == c::MODE_ONE_PORT) {
        if (port != 0) {
            return -1;
        }
        player = c::Picked(0) ? 1 : 0;
    } else if (port > 1) {
        return -1;
    }
    return c::SelectState(player) == 0 ? -1 : player;
}

namespace c {

int32_t SlotOf(int32_t character) {
    if (character < 0) {
        return -1;
    }
    for (uint32_t slot = 0; slot < SLOTS; ++slot) {
        if (SlotCharacter(slot) == static_cast<uint32_t>(character)) {
            return static_cast<int32_t>(slot);
        }
    }
    return -1;
}

void SlotMove(int player, Move& move) {
    move.buttons = 0;
    move.press = 0;
    const int32_t cursor = Cursor(player);
    if (cursor < 0 || cursor >= static_cast<int32_t>(SLOTS)) {
        return;
    }
    const int32_t target = SlotOf(Shared().request.characters[player]);
    if (cursor != move.last_slot) {
        const uint32_t character = SlotCharacter(static_cast<uint32_t>(cursor));
        logMessage(1, "autopilot: P%d cursor on slot %d (%s), target slot %d", player + 1, cursor,
                   CharacterName(character).c_str(), target);
        move.last_slot = cursor;
    }
    // A negative target means the wanted character is on no slot; the cursor then confirms where
    // it stands.
    if (target < 0 || target == cursor) {
        move.press = FULL_PRESS;
        return;
    }
    const int32_t direction = GridPath(cursor, target);
    // Without a path the cursor still steps right, and the next call searches again from wherever
    // it landed.
    move.buttons = direction < 0 ? DPAD_RIGHT : DIRECTION_BUTTONS[direction];
}

void TowardPeerCursor(int player, Move& move) {
    move.buttons = 0;
    move.press = 0;
    const int32_t cursor = Cursor(player);
    const int32_t reported = Own().players[player].peer_cursor;
    if (cursor < 0 || cursor >= static_cast<int32_t>(SLOTS) || reported < 0 || reported == cursor) {
        return;
    }
    // GridPath also turns down a reported slot past the end of the grid, and the move then stays
    // empty.
    const int32_t direction = GridPath(cursor, reported);
    if (direction >= 0) {
        move.buttons = DIRECTION_BUTTONS[direction];
    }
}

} // namespace c

} // namespace autopilot
