/*
 * Plays short 16-bit PCM sounds through FAudio, each on a voice of its own. PreviewEngine holds
 * the engine and mastering voice, and CreateVoice makes source voices that feed them. A PcmVoice
 * does not keep the engine alive, so it must be destroyed before the PreviewEngine it came from.
 * PlayOnce queues and starts a sound, and QueuedBuffers shows when it has finished.
 */
#include "host/xaudio2/preview_voice.h"

#include <FAudio.h>

namespace host::xaudio2 {

namespace {

constexpr uint16_t PCM_FORMAT = 1;

} // namespace

// Releases the mastering voice before the engine it belongs to, and skips whichever was not
// created.
struct PreviewEngine::Parts {
    FAudio* engine = nullptr;
    FAudioMasteringVoice* master = nullptr;

    ~Parts() {
        if (master != nullptr) {
            FAudioVoice_DestroyVoice(master);
        }
        if (engine != nullptr) {
            FAudio_Release(engine);
        }
    }
};

// Has no destructor of its own: ~PcmVoice destroys the voice.
struct PcmVoice::Source {
    FAudioSourceVoice* voice = nullptr;
};

PreviewEngine::PreviewEngine(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

PreviewEngine::~PreviewEngine() = default;

std::unique_ptr<PreviewEngine> PreviewEngine::Create(uint32_t& error) {
    auto parts = std::make_unique<Parts>();
    error = FAudioCreate(&parts->engine, 0, FAUDIO_DEFAULT_PROCESSOR);
    if (error != 0) {
        parts->engine = nullptr;
        return nullptr;
    }
    error = FAudio_CreateMasteringVoice(parts->engine, &parts->master, FAUDIO_DEFAULT_CHANNELS,
                                        FAUDIO_DEFAULT_SAMPLERATE, 0, 0, nullptr);
    if (error != 0) {
        parts->master = nullptr;
        return nullptr; // the engine goes with the parts
    }
    return std::unique_ptr<PreviewEngine>(new PreviewEngine(std::move(parts)));
}

// Sizes follow from 2 bytes per sample: 2 channels at 44100 Hz give a 4-byte frame and 176400
// bytes per second.
std::unique_ptr<PcmVoice> PreviewEngine::CreateVoice(int channels, int rate, uint32_t& error) {
    FAudioWaveFormatEx format{};
    format.wFormatTag = PCM_FORMAT;
    format.nChannels = uint16_t(channels);
    format.nSamplesPerSec = uint32_t(rate);
    format.nAvgBytesPerSec = uint32_t(channels * 2 * rate);
    format.nBlockAlign = uint16_t(channels * 2);
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    auto source = std::make_unique<PcmVoice::Source>();
    error = FAudio_CreateSourceVoice(m_parts->engine, &source->voice, &format, 0,
                                     FAUDIO_DEFAULT_FREQ_RATIO, nullptr, nullptr, nullptr);
    if (error != 0) {
        // No PcmVoice has been made yet, so its destructor never meets a voice that failed to
        // open.
        return nullptr;
    }
    return std::unique_ptr<PcmVoice>(new PcmVoice(std::move(source)));
}

PcmVoice::PcmVoice(std::unique_ptr<Source> source) : m_source(std::move(source)) {}

// Stops and empties the queue before destroying the voice. Once this returns the caller's samples
// are no longer read and may be freed, even if the sound was cut short.
PcmVoice::~PcmVoice() {
    FAudioSourceVoice_Stop(m_source->voice, 0, FAUDIO_COMMIT_NOW);
    FAudioSourceVoice_FlushSourceBuffers(m_source->voice);
    FAudioVoice_DestroyVoice(m_source->voice);
}

// The samples are not copied, so they must stay valid until played or until the voice is
// destroyed. A call made while an earlier sound is still queued adds the new one after it.
void PcmVoice::PlayOnce(const void* samples, uint32_t bytes, float volume) {
    FAudioBuffer buffer{};
    // Marks the buffer as the last of its stream, as nothing is meant to follow it.
    buffer.Flags = FAUDIO_END_OF_STREAM;
    buffer.AudioBytes = bytes;
    buffer.pAudioData = static_cast<const uint8_t*>(samples);
    FAudioSourceVoice_SubmitSourceBuffer(m_source->voice, &buffer, nullptr);
    // Set before the start, so that a newly created voice does not begin at its default volume.
    FAudioVoice_SetVolume(m_source->voice, volume, FAUDIO_COMMIT_NOW);
    FAudioSourceVoice_Start(m_source->voice, 0, FAUDIO_COMMIT_NOW);
}

// Falls to 0 once the submitted sound has played out.
uint32_t PcmVoice::QueuedBuffers() {
    FAudioVoiceState state{};
    FAudioSourceVoice_GetState(m_source->voice, &state, FAUDIO_VOICE_NOSAMPLESPLAYED);
    return state.BuffersQueued;
}

} // namespace host::xaudio2
