/*
 * Rewrites the game's volume levels at frame start from the percentages that Get returns.
 * BindGameVolumes stores the address and factor and registers ApplyGameVolumes, which does nothing
 * while the address is 0.
 */
#include "runtime/training/volume/game_volumes.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/link/volume.h"
#include "runtime/training/frame_hooks.h"

namespace volume {

namespace {

constexpr uint32_t LEVELS = 5;
constexpr uint32_t FIRST_CATEGORY = 1; // music; master sets the output's own gain
// Never quite silent: the game treats 0 as "no level set".
constexpr float QUIETEST = 0.0005f;
constexpr float LOUDEST = 1.0f;

std::atomic<uint32_t> g_address{0};
std::atomic<float> g_base{0.0f};

} // namespace

float GameLevel(float base, int32_t percent) {
    // With base 0.5, 50 percent gives 0.25; 0 percent gives 0.0005, and base 2 at 100 percent is
    // cut to 1.0.
    return std::clamp(base * static_cast<float>(percent) / 100.0f, QUIETEST, LOUDEST);
}

void BindGameVolumes(uint32_t address, float base) {
    g_base.store(base);
    g_address.store(address);
    hooks::AddFrameStart(ApplyGameVolumes);
}

void ApplyGameVolumes(uint64_t) {
    const uint32_t address = g_address.load(std::memory_order_relaxed);
    if (address == 0 || !memory::IsCommitted(address, 4 * LEVELS)) {
        return;
    }
    const float base = g_base.load(std::memory_order_relaxed);
    for (uint32_t level = 0; level < LEVELS; ++level) {
        const uint32_t at = address + 4 * level;
        // Float 0 takes category 1 and float 4 takes category 5.
        const uint32_t bits = std::bit_cast<uint32_t>(GameLevel(base, Get(FIRST_CATEGORY + level)));
        // Comparing bits skips the guest write when the level is already in place.
        if (guest::ReadOr<uint32_t>(at) != bits) {
            guest::Write(at, bits);
        }
    }
}

} // namespace volume
