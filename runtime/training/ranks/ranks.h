#pragma once

// Rank badges: PNG pictures named after both players' ranks, drawn beside the game's round timer
// as user pictures of the renderer, at the moment the game draws its timer. The edition says
// where the timer is through its anchor callback. `ranks::SetRanks` and `ranks::GetRanks` are
// declared with the link's setters in training_features.h.
//
// Threads: Update and DrawFilter run on the game thread, SetRanks on the link thread and
// FitNamePlates on the render thread; each takes the badge mutex only to copy.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/gpu/device_state.h"

namespace ranks {

// Where the timer is, in the game's screen-width units across and 480 units down.
struct BadgeAnchor {
    uint32_t width = 640; // the game's screen width
    float timerLeft = 0;
    float timerRight = 0;
    float top = 0;                           // the badges' bottom line
    float size = 0;                          // the badge height
    std::array<uint32_t, 4> timerTextures{}; // guest textures the timer is drawn with; 0: none
};

using AnchorCallback = bool (*)(BadgeAnchor& anchor);

// 1 to 32 characters of a-z, 0-9 and "-", and not "-" alone; anything else becomes empty.
std::string CleanName(const std::string& name);

// Width / height from a file's first 24 bytes when they are a PNG header with a width and a
// height of 1 to 16383; 0 otherwise (also when fewer than 24 bytes are given).
float PngAspect(const uint8_t* bytes, size_t size);

// Stores the anchor callback, registers Update at every frame start and DrawFilter as the draw
// filter. Once, at the edition's static start-up.
void Install(AnchorCallback anchor);

// The top of a game frame: finds the badges and where they go.
void Update(uint64_t frame);

// The draw filter: draws the badges at the first timer quad of the frame; always 0 (draw).
int DrawFilter(const gpu::DeviceState& state, uint32_t primitive, uint32_t count,
               const uint8_t* data, uint32_t stride);

// Keeps the name plates clear of the badges (640-unit coordinates).
void FitNamePlates(float& leftEnd, float& rightStart);

// Tests: forgets the folder, the cache, the test ranks and the frame, so the environment is read
// again.
void ResetForTests();

} // namespace ranks
