#pragma once

// The primary monitor's modes through XRandR on the display named by DISPLAY. Without a display
// (or without XRandR) the name is empty, the mode list empty and the desktop mode absent.

#include <optional>
#include <string>
#include <vector>

namespace host::display_modes {

struct Mode {
    int width = 0;
    int height = 0;
};

// The primary output's name ("HDMI-1", "screen" ...).
std::string PrimaryOutput();
// Every mode the primary output offers, as XRandR lists them (a size may repeat per rate).
std::vector<Mode> PrimaryModes();
// The mode the primary output's screen area shows now.
std::optional<Mode> DesktopMode();

} // namespace host::display_modes
