// Mixer cost per 10 ms block, a simulated frame under the frame clock, and the voice journal.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"

namespace {

// Times three parts of the audio runtime on voices built by MakeVoices: mixing a block, advancing
// the frame clock while draining its output, and journalling voices. The voices sit in one table
// shared through dsound, which each benchmark rebuilds to its own count before its loop. Their
// sample data is made on the first call and shared by the voices of later calls.
constexpr uint32_t DATA_BYTES = 1 << 16;

// A third each of 16-bit PCM, Xbox ADPCM and mono 3D voices over the same noise data.
void MakeVoices(uint32_t count) {
    memory::Reserve();
    static uint32_t data = 0;
    // Guest address 0 marks the noise as not yet made.
    if (data == 0) {
        data = memory::AllocateContiguous(DATA_BYTES, 0, 0xFFFFFFFF, 4);
        uint32_t state = 1;
        for (uint32_t k = 0; k < DATA_BYTES; ++k) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods.
            memory::GuestBase()[data + k] = static_cast<uint8_t>(state >> 24);
        }
    }
    dsound::Guard lock(dsound::Lock());
    // Drops the voices of an earlier run; otherwise a run that asks for 32 after one with 128
    // would still have 128.
    dsound::Voices().clear();
    for (uint32_t k = 0; k < count; ++k) {
        dsound::Voice& voice = dsound::FindOrCreateVoice(0x1000 + 64 * k);
        voice.dataAddress = data;
        voice.bufferBytes = voice.playLength = voice.loopLength = DATA_BYTES;
        voice.playing = voice.looping = 1;
        voice.frequency = 44100 + 7 * k;
        // Of 16 voices, 6 are stereo PCM (k = 0, 3, ... 15), 5 are ADPCM and 5 are 3D.
        switch (k % 3) {
        case 0:
            voice.channels = 2;
            voice.blockAlign = 4;
            break;
        case 1:
            voice.formatTag = dsound::FORMAT_XBOX_ADPCM;
            break;
        default:
            voice.is3D = 1;
            voice.position3D[0] = 3.0f;
            voice.position3D[2] = 2.0f + k;
            break;
        }
    }
}

void BM_MixBlock(benchmark::State& state) {
    MakeVoices(static_cast<uint32_t>(state.range(0)));
    std::vector<float> block(480 * dsound::MIXBINS);
    for (auto _ : state) {
        std::fill(block.begin(), block.end(), 0.0f);
        dsound::Guard lock(dsound::Lock());
        for (auto& [address, voice] : dsound::Voices()) {
            voice.Mix(block.data(), 480);
        }
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_MixBlock)->Arg(16)->Arg(64)->Arg(128);

void BM_AdvanceFrame(benchmark::State& state) {
    MakeVoices(32);
    dsound::SetFrameClock(true);
    std::vector<float> out(2 * 800);
    for (auto _ : state) {
        dsound::AdvanceFrame(dsound::FRAMES_PER_SIMULATED_FRAME, true);
        dsound::RenderOutput(out.data(), 800); // keeps the ring from overflowing
    }
    // Turns the clock off again, since the setting outlasts this function and would reach
    // benchmarks run later.
    dsound::SetFrameClock(false);
}
BENCHMARK(BM_AdvanceFrame);

void BM_JournalVoice(benchmark::State& state) {
    MakeVoices(64);
    journal::Begin(0);
    uint32_t frame = 0;
    for (auto _ : state) {
        journal::Advance(++frame);
        dsound::Guard lock(dsound::Lock());
        for (uint32_t k = 0; k < 64; ++k) {
            dsound::JournalVoice(0x1000 + 64 * k);
        }
        // Keeps the commit out of the timing; the guard taken above is still held while it runs.
        state.PauseTiming();
        journal::Commit(frame);
        state.ResumeTiming();
    }
    // Counts 64 items per iteration, so the reported rate is per voice.
    state.SetItemsProcessed(state.iterations() * 64);
    journal::End();
}
BENCHMARK(BM_JournalVoice);

} // namespace
