#pragma once

// Edition C's kart race as the host reads it: the race record the game loads for a race, its eight
// kart entries and its places, and the hashes the netplay checks fold them into. A kart entry
// counts only while its kart record carries the entry's serial; a record that is not committed
// over the range read counts as missing.

#include <cstdint>

namespace edition_c {

inline constexpr uint32_t RACE_RECORD_BYTES = 4220;
inline constexpr uint32_t RACE_PLACES_KNOWN = 1u << 17; // in the record's first word
inline constexpr uint32_t RACE_KART_ENTRIES = 588;      // 8 x {kart record, serial}
inline constexpr uint32_t RACE_PLACES = 668;            // 8 x kart slot, place 1 first
inline constexpr uint32_t KART_SLOTS = 8;
inline constexpr uint32_t KART_RECORD_BYTES = 1256;
inline constexpr uint32_t KART_SERIAL = 4;
inline constexpr uint32_t KART_KART = 28;
inline constexpr uint32_t KART_PLAYER = 32;
inline constexpr uint32_t KART_PORT = 444;

// The race record's address (0 while no race is loaded); not tested for being committed.
uint32_t RaceRecord();
// Bit 17 of the race record's first word; false when the record is not committed.
bool PlacesKnown(uint32_t race);
// The kart record of slot `slot` (0 to 7) while its entry is current: non-zero, its serial word
// committed and equal to the entry's; else 0.
uint32_t KartRecord(uint32_t race, uint32_t slot);
// The slot that holds place `place` (1 to 8), or -1 when none does.
int32_t SlotAtPlace(uint32_t race, uint32_t place);

} // namespace edition_c

namespace netplay {

// The place (1 to 8) of player `player`'s (0 or 1) kart: the first place whose kart belongs to
// the player; 0 without a record, while the places are not known, or when no place matches.
uint32_t RacePlace(uint32_t race, uint32_t player);
// The race's part of the state hash: 0 outside the kart race or without a race record.
uint32_t RaceHash();
// One kart record's hash, without its dwords at +340 and +372; 0 for a slot that is empty or
// stale.
uint32_t KartHash(uint32_t race, uint32_t slot);

} // namespace netplay
