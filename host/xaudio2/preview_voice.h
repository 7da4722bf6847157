#pragma once

// Song previews: an engine with its mastering voice on the default device, and source voices of
// interleaved 16-bit PCM that play one buffer once. Results are the engine's HRESULT-style codes
// (0 for success).

#include <cstdint>
#include <memory>

namespace host::xaudio2 {

class PcmVoice;

class PreviewEngine {
public:
    // Engine and mastering voice (default channels, rate and device, no stream category); null
    // with the failing call's code in `error` (0x88960004 when there is no audio device).
    static std::unique_ptr<PreviewEngine> Create(uint32_t& error);
    ~PreviewEngine();
    PreviewEngine(const PreviewEngine&) = delete;
    PreviewEngine& operator=(const PreviewEngine&) = delete;

    // A stopped source voice for PCM of `channels` at `rate` that feeds the mastering voice; it
    // must be destroyed before the engine.
    std::unique_ptr<PcmVoice> CreateVoice(int channels, int rate, uint32_t& error);

private:
    struct Parts;
    explicit PreviewEngine(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

class PcmVoice {
public:
    // Stops, flushes and destroys the voice.
    ~PcmVoice();
    PcmVoice(const PcmVoice&) = delete;
    PcmVoice& operator=(const PcmVoice&) = delete;

    // Queues `bytes` bytes as the stream's only buffer, sets the volume and starts; the samples
    // must stay valid until the voice is destroyed. The calls' results are not reported.
    void PlayOnce(const void* samples, uint32_t bytes, float volume);
    // Buffers still queued or playing.
    uint32_t QueuedBuffers();

private:
    friend class PreviewEngine;
    struct Source;
    explicit PcmVoice(std::unique_ptr<Source> source);
    std::unique_ptr<Source> m_source;
};

} // namespace host::xaudio2
