/*
 * Produces the stereo output by one of two paths. In real time the output thread mixes the voices,
 * applies the effects and downmixes straight into the request. With the frame clock on, the
 * driving thread does that work in AdvanceFrame and appends the result to a ring, which the output
 * thread resamples slightly to hold its fill near 50 ms. Switching paths happens under the
 * DirectSound lock, and where both locks are needed the ring lock comes second.
 */
#include "runtime/devices/audio/frame_clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/mixer.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/shell/log.h"

namespace dsound {

namespace {

constexpr uint32_t OUTPUT_RATE = 48000;
// The fill the ring is steered towards, in frames. It equals RING_PRIMING_FLOATS / 2, so playback
// starts exactly on target.
constexpr uint32_t RING_LEVEL_FRAMES = 2400;
constexpr double MAX_RATE_DEVIATION = 0.02;
// Each render call closes a tenth of the gap to the wanted rate, which avoids audible jumps in
// pitch.
constexpr double RATE_SMOOTHING = 0.1;
constexpr float DOWNMIX_WEIGHT = 0.707f;
constexpr uint64_t REPORT_INTERVAL_MS = 1000;

std::atomic<bool> frame_clock{false};
// Atomic because the counts are added under the ring lock or none, and collected under the
// DirectSound lock.
std::atomic<uint32_t> silence_frames{0};
std::atomic<uint32_t> dropped_frames{0};
uint64_t report_time = 0; // under the DirectSound lock

struct OutputRing {
    std::mutex lock; // after the DirectSound lock, never before it
    // Interleaved left and right, so frame q is at 2 * q and 2 * q + 1.
    std::deque<float> floats;
    bool primed = false;
    // In frames from the front of floats, with a fraction. Whoever erases from the front must
    // lower it by the same number of frames.
    double readPosition = 0;
    double rateRatio = 1.0;
    // Frames of the fade-in still to play; 0 means full volume.
    uint32_t fadeIn = 0;
};

OutputRing& Ring() {
    static auto* ring = new OutputRing;
    return *ring;
}

// Work blocks kept from call to call and, like every static of the engine, never destroyed: the
// output and "dsound" threads run until the process ends. The frame-clock blocks belong to the
// driving thread, the real-time block to the output thread.
struct WorkBlocks {
    std::vector<float> frame, stereo, realtime;
};
WorkBlocks& Blocks() {
    static auto* blocks = new WorkBlocks;
    return *blocks;
}

// Unlike vector::resize, this also zeroes the samples kept from the previous block.
void Resize(std::vector<float>& block, size_t size) {
    block.assign(size, 0.0f);
}

// After the voices of a heard block: the effects, then the periodic report.
void FinishMix(float* block, uint32_t frames) {
    if (HasEffects()) {
        RunEffects(block, frames);
    }
    ReportFrameClock();
}

} // namespace

// Bins 0 and 1 are left and right, bin 2 goes to both sides, and 4 and 5 to one side each; the
// rest are not heard. With b[0] = 0.5, b[2] = 0.4 and b[4] = 0.2, left is 0.5 + 0.707 * 0.6 =
// 0.924.
void Downmix(const float* mixbins, float* stereo, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        const float* b = mixbins + size_t{MIXBINS} * i;
        stereo[2 * i] = std::clamp(b[0] + DOWNMIX_WEIGHT * (b[2] + b[4]), -1.0f, 1.0f);
        stereo[2 * i + 1] = std::clamp(b[1] + DOWNMIX_WEIGHT * (b[2] + b[5]), -1.0f, 1.0f);
    }
}

bool FrameClockOn() {
    return frame_clock.load();
}

void SetFrameClock(bool on) {
    Guard lock(Lock());
    if (frame_clock.load() == on) {
        return;
    }
    frame_clock.store(on);
    OutputRing& ring = Ring();
    std::lock_guard ring_lock(ring.lock);
    // fadeIn needs no reset, since priming sets it before the ring is played again.
    std::deque<float>().swap(ring.floats);
    ring.primed = false;
    ring.readPosition = 0;
    ring.rateRatio = 1.0;
    logMessage(1, "dsound: %s",
               on ? "voices move with the simulated frames" : "voices move in real time");
}

void AdvanceFrame(uint32_t n, bool audible) {
    if (!frame_clock.load() || n == 0) {
        return;
    }
    Resize(Blocks().frame, size_t{n} * MIXBINS);
    {
        Guard lock(Lock());
        const uint32_t self = CurrentThreadId();
        // The voices this thread owns are journaled and always advance; the others only in a
        // frame that is heard.
        MixVoices(Blocks().frame.data(), n, [self, audible](uint32_t address, Voice& voice) {
            const bool own = voice.firstThread == self || voice.firstThread == 0;
            if (voice.shared || !own) {
                return audible;
            }
            // Journaled before the predicate returns, so the entry is made before the voice moves.
            JournalVoice(address);
            return true;
        });
        // Leaving here also skips the effects, so their state advances only with heard frames.
        if (!audible) {
            return;
        }
        FinishMix(Blocks().frame.data(), n);
    }
    // The DirectSound lock is released by now. The work blocks belong to this thread, so the
    // downmix needs no lock.
    Blocks().stereo.resize(size_t{2} * n);
    Downmix(Blocks().frame.data(), Blocks().stereo.data(), n);
    OutputRing& ring = Ring();
    std::lock_guard ring_lock(ring.lock);
    ring.floats.insert(ring.floats.end(), Blocks().stereo.begin(), Blocks().stereo.end());
    const size_t size = ring.floats.size();
    // Drops the oldest sound and keeps the newest 2400 frames. At 14402 floats, 7201 - 2400 = 4801
    // frames go, which is 9602 floats. Clearing the low bit of the size keeps left and right
    // paired.
    if (size >= RING_LIMIT_FLOATS) {
        const uint32_t dropped = static_cast<uint32_t>(size / 2 - RING_LEVEL_FRAMES);
        dropped_frames.fetch_add(dropped);
        ring.floats.erase(ring.floats.begin(),
                          ring.floats.begin() +
                              static_cast<ptrdiff_t>((size & ~size_t{1}) - RING_PRIMING_FLOATS));
        ring.readPosition = std::max(ring.readPosition - dropped, 0.0);
        ring.fadeIn = FADE_FRAMES;
    }
}

namespace {

void RenderFromRing(float* out, uint32_t frames) {
    OutputRing& ring = Ring();
    std::lock_guard ring_lock(ring.lock);
    // After a start or an underrun, nothing plays until 2400 frames are waiting, so the ring does
    // not run dry again at once.
    if (!ring.primed && ring.floats.size() < RING_PRIMING_FLOATS) {
        std::fill(out, out + size_t{2} * frames, 0.0f);
        silence_frames.fetch_add(frames);
        return;
    }
    if (!ring.primed) {
        ring.primed = true;
        ring.readPosition = 0;
        ring.fadeIn = FADE_FRAMES;
        ring.rateRatio = 1.0;
    }
    const auto F = static_cast<uint32_t>(ring.floats.size() / 2);
    // A fuller ring is read faster. With 3600 frames the deviation is 0.02 * 0.5 = 0.01, so a
    // ratio of 1.0 moves to 1.001 in this call. The clamp holds the ratio within 0.98 to 1.02.
    const double deviation = std::clamp(
        MAX_RATE_DEVIATION * (static_cast<double>(F) - RING_LEVEL_FRAMES) / RING_LEVEL_FRAMES,
        -MAX_RATE_DEVIATION, MAX_RATE_DEVIATION);
    ring.rateRatio += RATE_SMOOTHING * (1.0 + deviation - ring.rateRatio);
    uint32_t written = 0;
    bool underrun = false;
    for (uint32_t i = 0; i < frames; ++i) {
        const auto q = static_cast<uint64_t>(ring.readPosition);
        // Interpolation reads frames q and q + 1, so the last frame waits for a successor.
        if (q + 1 >= F) {
            underrun = true;
            break;
        }
        const float frac = static_cast<float>(ring.readPosition - static_cast<double>(q));
        float gain = 1.0f;
        if (ring.fadeIn > 0) {
            // Rises from 0 at fadeIn = 96 to 95/96 at fadeIn = 1.
            gain = 1.0f - static_cast<float>(ring.fadeIn) / FADE_FRAMES;
            ring.fadeIn -= 1;
        }
        for (uint32_t side = 0; side < 2; ++side) {
            const float a = ring.floats[2 * q + side];
            const float b = ring.floats[2 * (q + 1) + side];
            out[2 * i + side] = (a + (b - a) * frac) * gain;
        }
        ring.readPosition += ring.rateRatio;
        written = i + 1;
    }
    // Whole frames are erased once per call and the fraction stays: 480.25 becomes 0.25. The
    // minimum covers a last step that ends just past the final frame.
    const auto consumed = std::min<uint64_t>(static_cast<uint64_t>(ring.readPosition), F);
    ring.floats.erase(ring.floats.begin(),
                      ring.floats.begin() + static_cast<ptrdiff_t>(2 * consumed));
    ring.readPosition -= static_cast<double>(consumed);
    if (underrun) {
        // Fades out the last frames written, up to 96, to avoid a click before the silence. When
        // nothing was written m is 0 and the loop, with its division, is skipped.
        const uint32_t m = std::min<uint32_t>(written, FADE_FRAMES);
        for (uint32_t k = 0; k < m; ++k) {
            const float gain = 1.0f - static_cast<float>(k) / static_cast<float>(m);
            out[2 * (written - m + k)] *= gain;
            out[2 * (written - m + k) + 1] *= gain;
        }
        std::fill(out + size_t{2} * written, out + size_t{2} * frames, 0.0f);
        silence_frames.fetch_add(frames - written);
        ring.primed = false;
    }
}

} // namespace

namespace {

// Under the DirectSound lock: every mixable voice straight into the request. False when the frame
// clock was switched on meanwhile, so that no span of time is mixed by both paths.
bool RenderRealTime(float* out, uint32_t frames) {
    Guard lock(Lock());
    if (frame_clock.load()) {
        return false;
    }
    std::vector<float>& block = Blocks().realtime;
    Resize(block, size_t{frames} * MIXBINS);
    MixVoices(block.data(), frames);
    FinishMix(block.data(), frames);
    Downmix(block.data(), out, frames);
    return true;
}

} // namespace

void RenderOutput(float* out, uint32_t frames) {
    // The first test avoids the lock; RenderRealTime repeats it under the lock. If the clock came
    // on in between, the request falls through to the ring.
    if (!frame_clock.load() && RenderRealTime(out, frames)) {
        return;
    }
    RenderFromRing(out, frames);
}

void ReportFrameClock() {
    const uint64_t now = SteadyMilliseconds();
    if (now - report_time < REPORT_INTERVAL_MS) {
        return;
    }
    report_time = now;
    for (auto& [address, voice] : Voices()) {
        if (voice.dryFrames != 0) {
            logMessage(4, "dsound: stream %08X (%u Hz, %u ch) ran dry for %u ms", address,
                       voice.frequency != 0 ? voice.frequency : voice.sampleRate, voice.channels,
                       static_cast<uint32_t>(uint64_t{voice.dryFrames} * 1000 / OUTPUT_RATE));
            voice.dryFrames = 0;
        }
    }
    // exchange reads and clears in one step, so frames counted meanwhile go into the next report.
    const uint32_t s = silence_frames.exchange(0);
    const uint32_t d = dropped_frames.exchange(0);
    if (s != 0 || d != 0) {
        // Widened to 64 bits because frames * 1000 would overflow 32 bits after about 89 seconds
        // of sound.
        logMessage(4, "dsound: frame clock: %u ms of silence, %u ms dropped",
                   static_cast<uint32_t>(uint64_t{s} * 1000 / OUTPUT_RATE),
                   static_cast<uint32_t>(uint64_t{d} * 1000 / OUTPUT_RATE));
    }
}

RingState InspectRing() {
    OutputRing& ring = Ring();
    std::lock_guard ring_lock(ring.lock);
    // The values must follow the member order of RingState. The counters are read without being
    // cleared, so the report still sees them.
    return {static_cast<uint32_t>(ring.floats.size()),
            ring.primed,
            ring.readPosition,
            ring.rateRatio,
            ring.fadeIn,
            silence_frames.load(),
            dropped_frames.load(),
            {ring.floats.begin(), ring.floats.end()}};
}

} // namespace dsound
