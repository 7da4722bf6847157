#pragma once

// The console's non-volatile settings (time zone, language, video and audio flags, parental
// control, network addresses, factory values), kept as text in the hard-disk folder, one
// "name = value" line each: numbers in decimal or 0x hex, byte fields as hex digits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kernel {

inline constexpr const char* NONVOLATILE_SETTINGS_FILE = "console_settings.txt"; // in hdd[N]

inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

inline constexpr uint32_t SETTING_LANGUAGE = 0x07;
inline constexpr uint32_t SETTING_VIDEO_FLAGS = 0x08;
inline constexpr uint32_t SETTING_AUDIO_FLAGS = 0x09;

struct NonVolatileSetting {
    uint32_t index = 0;
    const char* name = nullptr;
    uint32_t type = REG_DWORD;
    std::vector<uint8_t> value; // its whole size
};

// The current value of a setting, none for an index that is not one.
std::optional<NonVolatileSetting> QueryNonVolatileSetting(uint32_t index);
// Replaces a setting's value (shorter values are zero-filled) and writes the file when one is
// set; false when the index is not one or the value is longer than the setting. `saved` is false
// when the file could not be written (the value is still taken).
bool SaveNonVolatileSetting(uint32_t index, const std::vector<uint8_t>& value, bool& saved);

// Reads the settings from `file` (a missing file keeps the console's defaults; a bad line logs
// one warning naming the file, the line and the key and is skipped) and writes there from now on.
void UseNonVolatileSettingsFile(const std::filesystem::path& file);

// The settings as the file's text, and a text read back into the table; the line numbers of
// lines that were not understood.
std::string NonVolatileSettingsText();
std::vector<int> ReadNonVolatileSettingsText(const std::string& text);

// The console's defaults again, and no file.
void ResetNonVolatileSettings();

} // namespace kernel
