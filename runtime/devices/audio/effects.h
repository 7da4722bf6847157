#pragma once

// The effect stages that stand in for the console's audio DSP, and the I3DL2 reverb. Until they
// are built there are no stages: HasEffects is false, the effect data table stays empty, an
// effects image gets the descriptor of an image without effects, and an effects image or an
// I3DL2 call is logged once and otherwise ignored.

#include <cstdint>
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
// The guest address of the descriptor made for the image (until effects are built: 40 zero bytes,
// the descriptor of an image without effects); 0 only when guest memory is exhausted.
uint32_t ParseEffectsImage(const std::vector<uint8_t>& image, const char* name,
                           uint32_t location_address);
// The twelve I3DL2 listener properties. Under the DirectSound lock.
void SetI3DL2Reverb(const float properties[12]);
// One entry per effect of the last downloaded image. Under the DirectSound lock.
std::vector<EffectData>& EffectDataTable();

} // namespace dsound
