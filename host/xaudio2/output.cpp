/*
 * Plays a continuous stream of float samples through FAudio. Open builds the chain in order
 * (engine, mastering voice, source voice) and starts the source voice, and an Output exists only
 * if every step worked, so the other methods use the source voice without checking it. The caller
 * then feeds buffers with Submit and paces itself by QueuedBuffers.
 */
#include "host/xaudio2/output.h"

#include <FAudio.h>

namespace host::xaudio2 {

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint16_t CHANNELS = 2;
constexpr uint16_t FLOAT_FORMAT = 3;
constexpr float MAX_FREQUENCY_RATIO = 2.0f;

} // namespace

// Owns the chain and takes it down in reverse order, as voices must go before their engine. Null
// members are skipped, so a half-built chain is released correctly when Open returns early.
struct Output::Voices {
    FAudio* engine = nullptr;
    FAudioMasteringVoice* master = nullptr;
    FAudioSourceVoice* source = nullptr;

    ~Voices() {
        if (source != nullptr) {
            FAudioVoice_DestroyVoice(source);
        }
        if (master != nullptr) {
            FAudioVoice_DestroyVoice(master);
        }
        if (engine != nullptr) {
            FAudio_Release(engine);
        }
    }
};

Output::Output(std::unique_ptr<Voices> voices) : m_voices(std::move(voices)) {}

Output::~Output() = default;

std::unique_ptr<Output> Output::Open(uint32_t& error) {
    auto voices = std::make_unique<Voices>();
    error = FAudioCreate(&voices->engine, 0, FAUDIO_DEFAULT_PROCESSOR);
    if (error != 0) {
        // Cleared so that the destructor does not release an engine that was never created.
        voices->engine = nullptr;
        return nullptr;
    }
    error = FAudio_CreateMasteringVoice(voices->engine, &voices->master, FAUDIO_DEFAULT_CHANNELS,
                                        FAUDIO_DEFAULT_SAMPLERATE, 0, 0, nullptr);
    if (error != 0) {
        voices->master = nullptr;
        return nullptr;
    }
    FAudioWaveFormatEx format{};
    format.wFormatTag = FLOAT_FORMAT;
    format.nChannels = CHANNELS;
    format.nSamplesPerSec = RATE;
    format.wBitsPerSample = 32;
    // One frame is 2 channels of 4 bytes, 8 bytes, which gives 48000 * 8 = 384000 bytes per second
    // below.
    format.nBlockAlign = CHANNELS * 4;
    format.nAvgBytesPerSec = RATE * format.nBlockAlign;
    format.cbSize = 0;
    error = FAudio_CreateSourceVoice(voices->engine, &voices->source, &format, 0,
                                     MAX_FREQUENCY_RATIO, nullptr, nullptr, nullptr);
    if (error != 0) {
        voices->source = nullptr;
        return nullptr;
    }
    // Started while its queue is empty, so submitted buffers play without a further call.
    error = FAudioSourceVoice_Start(voices->source, 0, FAUDIO_COMMIT_NOW);
    if (error != 0) {
        return nullptr;
    }
    return std::unique_ptr<Output>(new Output(std::move(voices)));
}

uint32_t Output::QueuedBuffers() {
    // The flag leaves out the played-sample count, which is not needed here.
    FAudioVoiceState state{};
    FAudioSourceVoice_GetState(m_voices->source, &state, FAUDIO_VOICE_NOSAMPLESPLAYED);
    return state.BuffersQueued;
}

void Output::SetVolume(float volume) {
    FAudioVoice_SetVolume(m_voices->source, volume, FAUDIO_COMMIT_NOW);
}

uint32_t Output::Submit(const void* samples, uint32_t bytes) {
    FAudioBuffer buffer{};
    // No end-of-stream mark, since more buffers are expected to follow.
    buffer.Flags = 0;
    buffer.AudioBytes = bytes;
    buffer.pAudioData = static_cast<const uint8_t*>(samples);
    return FAudioSourceVoice_SubmitSourceBuffer(m_voices->source, &buffer, nullptr);
}

} // namespace host::xaudio2
