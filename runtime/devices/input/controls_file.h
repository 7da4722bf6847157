#pragma once

// The reader of controls.toml: found once (XBE_CONTROLS, or the program's folder and up to five
// above it), then checked at most once a second and read again when its write time changes.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace toml {
inline namespace v3 {
class node;
}
} // namespace toml

namespace input {

// Searches on the first call, then checks and reads as needed. Input lock held.
void LoadControls();

// Appends the code of one key-name value to `keys`, or logs that it is not a key.
void ParseKeyName(std::vector<uint32_t>& keys, const std::string& path, const toml::node& value);

// The first regular file named controls.toml in `folder` or up to five folders above it; empty
// when there is none.
std::filesystem::path FindControlsFile(const std::filesystem::path& folder);

// The clock of the once-a-second check, in nanoseconds of a steady clock; null restores the
// real one. For tests.
void SetControlsClock(uint64_t (*now_ns)());

} // namespace input
