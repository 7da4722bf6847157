#pragma once

// Edition A's match setup from the launcher link: a start or a rematch becomes an autopilot
// request, the match options and the arena place; hooks keep the options in force and hand the
// match's picks and arena to the fight.

#include <cstdint>
#include <string_view>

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

inline constexpr OptionsData A_OPTIONS = {0x005FC980, 0x24, 0x2C, 0x34, 0x38, 60, 95, 3};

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

// The arena list at `list`: its entries up to the first -1, at most 64; the place is seed mod
// count, or the last place of the stage word's number when the list holds it. Only the stage
// word's leading digits count, and a number of 2^32 or more matches nothing. False for an empty
// list.
bool ChooseArenaPlace(uint32_t list, uint32_t seed, std::string_view stage, uint32_t& place,
                      uint32_t& count, int32_t& arena);

// Tests: the link set-up back to its start (ResetForTests also clears the noted words).
void ResetOptionsForTests();
// Tests: the link set-up and the noted words back to their start.
void ResetForTests();

} // namespace match
