#pragma once

// The settings record of settings.toml, in the program's folder. Read once at start-up and
// written back only when a setting changes, so a broken file stays as the player left it until
// then.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

struct Settings {
    int32_t display_mode = 1; // 0 fullscreen, 1 borderless, 2 windowed
    uint32_t width = 0;       // 0: the desktop's
    uint32_t height = 0;
    uint32_t render_percent = 100;
    uint32_t fps_cap = 60; // frames per second of the frame pacer, 0 = no cap
    uint8_t vsync = 1;     // non-zero = on
    uint8_t adaptive_sync = 0;
    uint8_t stretch_4x3 = 1;
    uint32_t anisotropic_filtering = 0; // 0 = off
    int32_t brightness = 100;           // percent
    std::string join_ip;                // copied only under overlayMutex()
};

// The process record, written in place without a lock.
Settings& settings();

// The process-wide lock of the Dear ImGui context and the settings the overlay edits.
std::mutex& overlayMutex();

// Reads the file into settings() and the edition's extra settings, then calls onSettingsLoaded.
// A missing file leaves the defaults silently; a broken one leaves them with one log line.
void loadSettings(const std::filesystem::path& file);
// The edition's settings file in the program's folder.
std::filesystem::path settingsPath();
// Writes settings() and the extra settings (after onSettingsSaved) as a whole new file; called
// when the player changes a setting.
bool saveSettings(const std::filesystem::path& file = settingsPath());
