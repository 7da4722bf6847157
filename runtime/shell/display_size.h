#pragma once

// The output's size and shape: from the settings, or from the monitor that holds the output
// window, which the window's code names here.

#include <cstdint>
#include <utility>

// The window whose monitor the output follows: the main window while it exists, else null (the
// primary monitor).
void setOutputWindow(void* window);

// Output size: the settings' width and height cut to the usable desktop, or the desktop's when
// either is 0.
std::pair<uint32_t, uint32_t> windowSize();
// A size cut to the usable desktop where it is larger; a usable size of 0 (no desktop) leaves it.
std::pair<uint32_t, uint32_t> fitToDesktop(uint32_t width, uint32_t height, uint32_t usable_width,
                                           uint32_t usable_height);
// The settings' width and height cut to the usable desktop of `window`'s monitor (null: the
// primary one); 0 stays 0.
std::pair<uint32_t, uint32_t> fittedSettingsSize(void* window);
// The display mode of the monitor that holds the output window; the primary screen's on failure.
std::pair<uint32_t, uint32_t> desktopResolution();

// Whether the picture is shown wide (16:9) rather than 4:3.
bool isWideDisplay();
// Scale of the guest frame to the output: 1 when guest_height is 0, at least 0.1.
float renderScale(uint32_t guest_height);

// The rules behind the two above, on explicit values.
bool isWideDisplayFor(uint8_t wide_screen, uint8_t stretch_4x3, uint32_t width, uint32_t height);
float renderScaleFor(uint32_t render_percent, uint32_t output_height, uint32_t guest_height);
