#pragma once

// The two ways voices move. Real time (the default): the output thread asks for 10 ms blocks and
// RenderOutput mixes every voice straight into them. Frame clock (a rollback match, the sync
// test): voices move only with the simulated frames through AdvanceFrame; audible frames go
// through the output ring, which RenderOutput drains at a rate kept within 2 % of 1 so the frame
// pace and the sound card may drift apart.

#include <cstdint>
#include <vector>

namespace dsound {

inline constexpr uint32_t FRAMES_PER_SIMULATED_FRAME = 800; // at 48 kHz and 60 Hz
inline constexpr uint32_t RING_PRIMING_FLOATS = 4800;       // 2400 frames, 50 ms
inline constexpr uint32_t RING_LIMIT_FLOATS = 14402;        // 7201 frames
inline constexpr uint32_t FADE_FRAMES = 96;

// Takes the DirectSound lock, then the ring lock; switching empties the ring.
void SetFrameClock(bool on);
bool FrameClockOn();
// From the thread that drives the frames: moves the voices by n output frames; an audible frame
// reaches the ring, a frame simulated again is mixed and thrown away.
void AdvanceFrame(uint32_t n, bool audible);
// The render callback of the audio output: 2 * frames interleaved stereo floats.
void RenderOutput(float* out, uint32_t frames);
// The once-a-second report of dry streams, silence and dropped time. Under the DirectSound lock.
void ReportFrameClock();

// Downmix of one frame of 32 mixbins to left and right, clipped to -1..1.
void Downmix(const float* mixbins, float* stereo, uint32_t frames);

struct RingState {
    uint32_t floats = 0;
    bool primed = false;
    double readPosition = 0;
    double rateRatio = 1.0;
    uint32_t fadeIn = 0;
    uint32_t silenceFrames = 0;
    uint32_t droppedFrames = 0;
    std::vector<float> samples; // the ring's floats, front first
};
// A copy of the ring's state, for tests and the benchmarks.
RingState InspectRing();

} // namespace dsound
