#pragma once

// The runtime's one sound output: a host thread that plays 10 ms blocks of 32-bit float stereo at
// 48 kHz, each filled by the render callback, at the process's master volume. XBE_AUDIO_MUTE
// silences it; XBE_AUDIO_DUMP copies every block, as rendered, into a WAV file.

#include <cstdint>
#include <functional>
#include <string>

namespace audio {

inline constexpr uint32_t BLOCK_FRAMES = 480;
inline constexpr uint32_t BLOCK_SLOTS = 11;
inline constexpr uint32_t FIRST_QUEUE_TARGET = 3;
inline constexpr uint32_t LAST_QUEUE_TARGET = 10;

// Fills 2 * frames interleaved floats.
using RenderCallback = std::function<void(float* samples, uint32_t frames)>;

// Any thread; clamped to 0..4; taken before the next block is submitted.
void SetMasterVolume(float gain);
float MasterVolume();

// Starts the detached output thread with its own copy of the callback; returns at once. There is
// no stop: the thread plays until the process ends, or ends at its start when there is no device.
void StartOutput(RenderCallback render);
void OutputThread(RenderCallback render);

// The dump path from the value of XBE_AUDIO_DUMP: the first "{pid}" replaced by the process id
// when the value has at least 5 characters.
std::string DumpPath(const std::string& value, int64_t process_id);
// True when XBE_AUDIO_MUTE is set, not empty and does not start with "0".
bool MuteRequested(const char* value);

} // namespace audio
