#pragma once

// Which host keys and gamepad buttons drive which of the 16 console controls. One live record,
// guarded by the input lock; it holds the defaults from process start until the controls file
// replaces it whole.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input {

inline constexpr int CONTROL_COUNT = 16;
inline constexpr int PAD_ROW_COUNT = 22;
// Rows 6 and 7 read the trigger axes; every other row reads a button.
inline constexpr int ROW_LEFT_TRIGGER = 6;
inline constexpr int ROW_RIGHT_TRIGGER = 7;

struct Controls {
    bool keyboard = true;
    std::array<std::vector<uint32_t>, CONTROL_COUNT> keys; // virtual-key codes per control
    std::array<int32_t, PAD_ROW_COUNT> buttonMap{};        // control index per row, -1 none
    std::string player2; // the whole name of player 2's gamepad; empty for none
};

void DefaultControls(Controls& controls);

// The live record; only with the input lock held.
Controls& LiveControls();

// The names of the controls file, indexed by control and by pad-button row.
extern const std::array<const char*, CONTROL_COUNT> CONTROL_NAMES;
extern const std::array<const char*, PAD_ROW_COUNT> PAD_ROW_NAMES;
// The host button (or, for rows 6 and 7, axis) number of each row.
extern const std::array<int, PAD_ROW_COUNT> PAD_ROW_SOURCES;

// Name lookups without regard to letter case; -1 when nothing matches.
int ControlIndex(std::string_view name);
int PadRowIndex(std::string_view name);

// The virtual-key code a key name stands for, or nothing.
std::optional<uint32_t> KeyCodeFromName(std::string_view name);

// ASCII letter case folded, whole strings.
bool SameName(std::string_view a, std::string_view b);

} // namespace input
