#pragma once

// Edition C's kart race in guest memory for its tests: a race record with kart records in its
// slots, and fighter records for both players.

#include <cstring>

#include "editions/c/game_state.h"
#include "editions/c/race.h"
#include "tests/editions/c/edition_c_fixture.h"

namespace edition_c {

class RaceTest : public EditionCTest {
protected:
    // A zeroed race record, named by the game's race word.
    uint32_t race() {
        const uint32_t record = Contiguous(RACE_RECORD_BYTES);
        std::memset(guesttest::At(record), 0, RACE_RECORD_BYTES);
        guesttest::Put(game::RACE_RECORD_WORD, record);
        return record;
    }
    // A kart record in slot `slot` of `race`, current (the entry carries its serial).
    uint32_t kart(uint32_t race, uint32_t slot, uint32_t player, uint32_t kart_number,
                  uint32_t serial = 0x51) {
        const uint32_t record = Contiguous(KART_RECORD_BYTES);
        std::memset(guesttest::At(record), 0, KART_RECORD_BYTES);
        guesttest::Put(record + KART_SERIAL, serial);
        guesttest::Put(record + KART_PLAYER, player);
        guesttest::Put(record + KART_KART, kart_number);
        guesttest::Put(record + KART_PORT, player);
        guesttest::Put(race + RACE_KART_ENTRIES + 8 * slot, record);
        guesttest::Put(race + RACE_KART_ENTRIES + 8 * slot + 4, serial);
        return record;
    }
    // Places 1 to n held by `slots` in order; the rest hold slot 0xFF (none).
    static void places(uint32_t race, std::initializer_list<uint32_t> slots) {
        uint32_t place = 0;
        for (uint32_t slot : slots) {
            guesttest::Put(race + RACE_PLACES + 4 * place++, slot);
        }
        for (; place < KART_SLOTS; ++place) {
            guesttest::Put(race + RACE_PLACES + 4 * place, 0xFFu);
        }
        guesttest::Put(race, guesttest::Get<uint32_t>(race) | RACE_PLACES_KNOWN);
    }
    // A zeroed fighter record for player `player`.
    uint32_t fighter(uint32_t player) {
        const uint32_t record = Contiguous(game::FIGHTER_RECORD_BYTES);
        std::memset(guesttest::At(record), 0, game::FIGHTER_RECORD_BYTES);
        guesttest::Put(game::PLAYER_RECORDS[player] + game::PLAYER_FIGHTER, record);
        return record;
    }
    static void setMode(uint32_t mode) { guesttest::Put(game::MODE_WORD, mode); }
};

// FNV-1a over every dword of the record but those at the `skipped` offsets, written apart from
// the adapter's own fold.
inline uint32_t ReferenceFold(uint32_t hash, uint32_t address, uint32_t bytes,
                              std::initializer_list<uint32_t> skipped = {}) {
    for (uint32_t offset = 0; offset < bytes; offset += 4) {
        bool skip = false;
        for (uint32_t s : skipped) {
            skip = skip || s == offset;
        }
        if (!skip) {
            hash = (hash ^ guesttest::Get<uint32_t>(address + offset)) * 16777619u;
        }
    }
    return hash;
}

} // namespace edition_c
