/*
 * Keeps one atomic percent for each category, so Set and Get can run on different threads without
 * a lock, and passes only real changes on to the log and the master gain.
 */
#include "runtime/netplay/link/volume.h"

#include <algorithm>
#include <atomic>

#include "runtime/devices/audio/audio_output.h"
#include "runtime/shell/log.h"

namespace volume {

namespace {

constexpr const char* NAMES[CATEGORIES] = {"master",    "music",   "environment",
                                           "announcer", "effects", "voices"};

std::atomic<int32_t> g_percents[CATEGORIES] = {100, 100, 100, 100, 100, 100};

} // namespace

const char* CategoryName(uint32_t index) {
    return index < CATEGORIES ? NAMES[index] : "";
}

void Set(uint32_t index, int32_t percent) {
    if (index >= CATEGORIES) {
        return;
    }
    percent = std::clamp(percent, 0, 150);
    // Storing and comparing in one step lets just one of two threads setting the same new value
    // see a change.
    if (g_percents[index].exchange(percent) == percent) {
        return;
    }
    logMessage(4, "volume: %s %d %%", NAMES[index], percent);
    if (index == MASTER) {
        audio::SetMasterVolume(static_cast<float>(percent) / 100.0f);
    }
}

int32_t Get(uint32_t index) {
    return index < CATEGORIES ? g_percents[index].load() : 0;
}

} // namespace volume
