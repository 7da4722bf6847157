#pragma once

// The match options a launcher link's start or rematch puts in force, and their write into the
// game's options block. The link thread sets them before the autopilot starts; the game's hooks
// read them afterwards.

#include <cstdint>

namespace match {

// The guest words of a game's match options and the values the link sets.
struct OptionsData {
    uint32_t block = 0;
    uint32_t wins_offset = 0;
    uint32_t round_time_offset = 0;
    uint32_t blood_offset = 0;
    uint32_t traps_offset = 0;
    uint32_t round_time = 0;          // seconds
    uint32_t sparring_round_time = 0; // the value that turns the round timer off
    uint32_t blood = 0;
};

// The link's set-up, in force from the first start or rematch on.
struct LinkSetup {
    bool active = false;
    int32_t wins_needed = 0;
    bool traps = false;
    bool sparring = false;
};
LinkSetup CurrentSetup();
void SetLinkSetup(int32_t wins_needed, bool traps, bool sparring);

// The options write: wins needed (when above 0), round time, blood and death traps.
void WriteOptions(const OptionsData& data, const LinkSetup& setup);
// The same while the link's set-up is in force; nothing otherwise.
void WriteOptionsInForce(const OptionsData& data);

// Tests: the link set-up back to its start.
void ResetOptionsForTests();

} // namespace match
