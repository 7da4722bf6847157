/*
 * Maps picture numbers to file paths in one process-wide table, with each access under one mutex;
 * a number registered again takes the newer path.
 */
#include "runtime/gpu/renderer/picture_files.h"

#include <mutex>
#include <unordered_map>

namespace gpu {

namespace {

std::mutex& PictureMutex() {
    static std::mutex m;
    return m;
}

std::unordered_map<uint32_t, std::filesystem::path>& Registry() {
    static std::unordered_map<uint32_t, std::filesystem::path> r;
    return r;
}

} // namespace

void SetPictureFile(uint32_t number, const std::filesystem::path& path) {
    const std::lock_guard lock(PictureMutex());
    Registry()[number] = path;
}

std::optional<std::filesystem::path> PictureFile(uint32_t number) {
    const std::lock_guard lock(PictureMutex());
    const auto found = Registry().find(number);
    if (found == Registry().end()) {
        return std::nullopt;
    }
    // Copied out under the lock, so later registrations leave the caller's path alone.
    return found->second;
}

} // namespace gpu
