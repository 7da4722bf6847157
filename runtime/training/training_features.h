#pragma once

// The training features and pad calls that the launcher link and the debug monitor use. Their
// bodies are in the features' folders (the names in overlay/, the ranks in ranks/).

#include <cstdint>
#include <string>

namespace sparring {

// Logs "sparring: Rodado Practice on|off" when the value changes.
void SetOn(bool on);
bool IsOn();

} // namespace sparring

namespace overlay {

void SetPlayerNames(const std::string& p1, const std::string& p2);
void GetPlayerNames(std::string& p1, std::string& p2);

} // namespace overlay

namespace ranks {

void SetRanks(const std::string& p1, const std::string& p2);
void GetRanks(std::string& p1, std::string& p2);

} // namespace ranks

namespace framedata {

// The overlay on or off (the display file's frame_data key); IsActive reads the same switch.
void SetActive(bool on);
bool IsActive();

} // namespace framedata

namespace record {

// True while a practice recording records or plays through the dummy (the frame-data dummy
// options then stay out of the way).
bool DrivesDummy();

} // namespace record

namespace pads {

// Splits at "+" and ORs each non-empty part's bits in (A, B, X, Y, UP, DOWN, LEFT, RIGHT, START,
// BACK, LS, RS, LT, RT, BLACK, WHITE); true only when every part was known.
bool ParseCombo(const std::string& text, uint16_t& digital, uint8_t& analog);
// Holds the bits on port 0 to 3 until the current game frame plus `frames`.
void PressFor(uint32_t port, uint16_t digital, uint8_t analog, uint32_t frames);

struct TimedPress {
    uint16_t digital = 0;
    uint8_t analog = 0;
    uint64_t until_frame = 0;
};
// The port's timed press (all zero for ports above 3).
TimedPress PressOf(uint32_t port);

} // namespace pads
