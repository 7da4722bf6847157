#pragma once

// The game's effects image: the descriptor the game expects, the effect data table its state
// segments form, and the recognition of each effect's DSP program as one of the stages that
// stand in for the console's audio DSP (effect_stages.h, i3dl2_reverb.h).

#include <cstdint>
#include <span>
#include <vector>

namespace dsound {

struct EffectData {
    uint32_t address = 0; // guest address of the effect's state segment
    uint32_t size = 0;
};

// True while at least one effect stage is active. Under the DirectSound lock.
bool HasEffects();
// Runs every stage over `frames` frames of 32 mixbins. Under the DirectSound lock.
void RunEffects(float* mix, uint32_t frames);
// The guest address of the descriptor made for the image, or 0 when guest memory for it ran out
// (nothing then changes). Takes the DirectSound lock itself.
uint32_t ParseEffectsImage(const std::vector<uint8_t>& image, const char* name,
                           uint32_t location_address);
// Replaces the stages from the image whose effect count sits at count_offset. Under the lock.
void DescribeEffects(std::span<const uint8_t> image, uint64_t count_offset,
                     const std::vector<uint32_t>& state_addresses, int32_t reverb_index);
// The twelve I3DL2 listener properties. Under the DirectSound lock.
void SetI3DL2Reverb(const float properties[12]);
// One entry per effect of the last downloaded image. Under the DirectSound lock.
std::vector<EffectData>& EffectDataTable();

} // namespace dsound
