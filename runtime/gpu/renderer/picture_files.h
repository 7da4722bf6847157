#pragma once

// Which file each user picture number is drawn from. Any thread registers; the render thread
// reads.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace gpu {

// Picture 0 is always the select-screen background beside the executable.
inline constexpr const char* SELECT_BACKGROUND_FILE = "select_background.png";

void SetPictureFile(uint32_t number, const std::filesystem::path& path);
// The registered path; none when the number was never registered.
std::optional<std::filesystem::path> PictureFile(uint32_t number);

} // namespace gpu
