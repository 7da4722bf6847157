// Edition C's race record: its kart entries and places, and the race's and karts' hashes.

#include "editions/c/race.h"

#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/adapter/fnv.h"

namespace edition_c {

namespace {

// The kart record's dwords that are folded: all but those at +340 and +372.
constexpr struct { uint32_t offset, dwords; } KART_HASHED[] = {{0, 85}, {344, 7}, {376, 220}};

// The record's address comes from the game: a middle page may be missing where the ends are not.
bool raceReadable(uint32_t race) {
    // The record's 4220 bytes are more than one 4096-byte page, so it covers two or three pages,
    // and the whole range is tested rather than its two ends. Zero, which means no race, is
    // refused first.
    return race != 0 && memory::IsCommitted(race, RACE_RECORD_BYTES);
}

} // namespace

uint32_t RaceRecord() {
    // The word is read anew on each call, so a caller that needs one consistent race takes the
    // address once and passes it on, as RaceHash does.
    return guest::Word(game::RACE_RECORD_WORD);
}

bool PlacesKnown(uint32_t race) {
    // The test for committed memory must come first, because the flag word lies in the record
    // itself.
    return raceReadable(race) && (guest::Word(race) & RACE_PLACES_KNOWN) != 0;
}

uint32_t KartRecord(uint32_t race, uint32_t slot) {
    if (slot >= KART_SLOTS || !raceReadable(race)) {
        return 0;
    }
    // Entries are 8 bytes, the record address and then the serial: slot 2 is at 588 + 16 = +604,
    // and slot 7 ends at +652, before the places at +668.
    const uint32_t entry = race + RACE_KART_ENTRIES + 8 * slot;
    const uint32_t kart = guest::Word(entry);
    // The kart address is game data too, so it is tested before its serial is read. A serial that
    // differs from the entry's means the entry is stale.
    if (kart == 0 || !memory::IsCommitted(kart, KART_RECORD_BYTES) ||
        guest::Word(kart + KART_SERIAL) != guest::Word(entry + 4)) {
        return 0;
    }
    return kart;
}

int32_t SlotAtPlace(uint32_t race, uint32_t place) {
    if (place < 1 || place > KART_SLOTS || !raceReadable(race)) {
        return -1;
    }
    const uint32_t slot = guest::Word(race + RACE_PLACES + 4 * (place - 1));
    // The comparison is made while the value is unsigned, so a word such as 0xFFFFFFFF gives -1
    // and cannot become a slot index.
    return slot < KART_SLOTS ? static_cast<int32_t>(slot) : -1;
}

} // namespace edition_c

namespace netplay {

using namespace edition_c;

uint32_t RacePlace(uint32_t race, uint32_t player) {
    if (!PlacesKnown(race)) {
        return 0;
    }
    for (uint32_t place = 1; place <= KART_SLOTS; ++place) {
        const int32_t slot = SlotAtPlace(race, place);
        // A place without a valid slot is skipped, not taken as the end, so a later place can
        // still match.
        if (slot < 0) {
            continue;
        }
        const uint32_t kart = KartRecord(race, static_cast<uint32_t>(slot));
        if (kart != 0 && guest::Word(kart + KART_PLAYER) == player) {
            return place;
        }
    }
    return 0;
}

uint32_t KartHash(uint32_t race, uint32_t slot) {
    const uint32_t kart = KartRecord(race, slot);
    if (kart == 0) {
        return 0;
    }
    uint32_t hash = adapter::FNV_BASIS;
    // The spans cover +0 to +340, +344 to +372 and +376 to +1256. They end exactly at
    // KART_RECORD_BYTES, the range KartRecord has found committed, so a longer span would read
    // past what was tested.
    for (const auto& part : KART_HASHED) {
        hash = adapter::FoldDwords(hash, kart + part.offset, part.dwords);
    }
    return hash;
}

uint32_t RaceHash() {
    const uint32_t race = RaceRecord();
    if (game::Mode() != game::MODE_KART_RACE || race == 0) {
        return 0;
    }
    uint32_t hash = adapter::FNV_BASIS;
    // A non-zero address that is not readable adds no record words, but the eight slots are still
    // folded, each as 0, so the result is not the plain 0 of having no race.
    if (raceReadable(race)) {
        hash = adapter::FoldDwords(hash, race, RACE_RECORD_BYTES / 4);
    }
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        // Empty slots are folded as 0 instead of being left out, so the same kart in another slot
        // changes the sequence that is hashed.
        hash = adapter::FoldWord(hash, KartHash(race, slot));
    }
    return hash;
}

} // namespace netplay
