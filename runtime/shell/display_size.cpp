/*
 * Derives the output's size, shape and render scale from the settings and the desktop. windowSize
 * is the base: isWideDisplay and renderScale feed its result to functions on explicit values,
 * which touch no shared state. The results are not stored here, so a changed setting or output
 * window takes effect at the next call.
 */
#include "runtime/shell/display_size.h"

#include <atomic>
#include <mutex>

#include "host/window/window.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/training/edition_info.h"

namespace {

constexpr uint32_t FALLBACK_DESKTOP_WIDTH = 1920;
constexpr uint32_t FALLBACK_DESKTOP_HEIGHT = 1080;

// Not owned. Atomic so that it can be replaced on one thread while another works out a size.
std::atomic<void*> g_output_window{nullptr};

// The settings' width and height as one pair: the launcher's display watcher writes them under
// the overlay lock.
std::pair<uint32_t, uint32_t> settingsSize() {
    // Held for both reads, so a caller cannot pair a new width with an old height.
    std::lock_guard guard(overlayMutex());
    return {settings().width, settings().height};
}

} // namespace

void setOutputWindow(void* window) {
    g_output_window.store(window);
}

std::pair<uint32_t, uint32_t> desktopResolution() {
    uint32_t width = 0;
    uint32_t height = 0;
    if (host::window::DesktopSize(g_output_window.load(), width, height)) {
        return {width, height};
    }
    return {FALLBACK_DESKTOP_WIDTH, FALLBACK_DESKTOP_HEIGHT};
}

std::pair<uint32_t, uint32_t> fitToDesktop(uint32_t width, uint32_t height, uint32_t usable_width,
                                           uint32_t usable_height) {
    // Each side is cut on its own, so the shape can change: 2560x1080 on a usable 1920x1080
    // becomes 1920x1080.
    return {usable_width != 0 && width > usable_width ? usable_width : width,
            usable_height != 0 && height > usable_height ? usable_height : height};
}

std::pair<uint32_t, uint32_t> fittedSettingsSize(void* window) {
    const auto [width, height] = settingsSize();
    uint32_t usable_width = 0;
    uint32_t usable_height = 0;
    // A zero side is returned untouched without asking for the desktop. If the desktop query
    // fails, the size is returned uncut.
    if (width == 0 || height == 0 ||
        !host::window::UsableDesktopSize(window, usable_width, usable_height)) {
        return {width, height};
    }
    const auto fitted = fitToDesktop(width, height, usable_width, usable_height);
    if (fitted != std::pair{width, height}) {
        LOG_FIRST_FEW(1, 4,
                      "window: %ux%u from the settings is larger than the desktop, using %ux%u",
                      width, height, fitted.first, fitted.second);
    }
    return fitted;
}

std::pair<uint32_t, uint32_t> windowSize() {
    const auto [width, height] = settingsSize();
    if (width == 0 || height == 0) {
        return desktopResolution();
    }
    return fittedSettingsSize(g_output_window.load());
}

bool isWideDisplayFor(uint8_t wide_screen, uint8_t stretch_4x3, uint32_t width, uint32_t height) {
    // Twice the width against three times the height tests for a ratio of at least 1.5, between
    // 4:3 and 16:9. 1920x1080 passes with 3840 against 3240; 1024x768 fails with 2048 against
    // 2304. The 64-bit products cannot overflow.
    return (wide_screen != 0 || stretch_4x3 != 0) && uint64_t(width) * 2 >= uint64_t(height) * 3;
}

float renderScaleFor(uint32_t render_percent, uint32_t output_height, uint32_t guest_height) {
    if (guest_height == 0) {
        return 1.0f;
    }
    // At 100 percent, 1080 output lines over 720 guest lines give 1.5. Dividing by 100.0 first
    // keeps the whole expression in floating point. Zero percent ends at the floor of 0.1, and
    // there is no upper limit.
    const double scale = render_percent / 100.0 * output_height / guest_height;
    return static_cast<float>(scale < 0.1 ? 0.1 : scale);
}

bool isWideDisplay() {
    const auto [width, height] = windowSize();
    return isWideDisplayFor(editionInfo().wideScreen, settings().stretch_4x3, width, height);
}

float renderScale(uint32_t guest_height) {
    return renderScaleFor(settings().render_percent, windowSize().second, guest_height);
}
