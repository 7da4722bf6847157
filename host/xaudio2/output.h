#pragma once

// The XAudio2 stand-in: one engine, one mastering voice on the default device and one source
// voice of 32-bit float stereo at 48 kHz, as the audio output uses them. Results are the
// engine's HRESULT-style codes (0 for success).

#include <cstdint>
#include <memory>

namespace host::xaudio2 {

class Output {
public:
    // Engine, mastering voice (default channels, rate and device) and the started source voice;
    // null with the failing call's code in `error` (0x88960004 when there is no audio device).
    static std::unique_ptr<Output> Open(uint32_t& error);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Buffers the source voice still holds (queued or playing).
    uint32_t QueuedBuffers();
    void SetVolume(float volume);
    // Queues `bytes` bytes that stay valid until the voice has played them.
    uint32_t Submit(const void* samples, uint32_t bytes);

private:
    struct Voices;
    explicit Output(std::unique_ptr<Voices> voices);
    std::unique_ptr<Voices> m_voices;
};

} // namespace host::xaudio2
