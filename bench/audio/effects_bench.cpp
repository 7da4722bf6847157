// The effect stages per 10 ms block (480 frames): gain, mixer, filter and crosstalk with the
// I3DL2 reverb, against the block's own 10 ms of real time.

#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/memory.h"
#include "tests/audio/effects_image_fixture.h"

namespace {

using audiotest::FractionWord;
using audiotest::MixbinAddress;
using dsound::EffectKind;

// Measures how long the effect stages take over one block of noise, with five effects loaded and
// the reverb's room set beforehand. State turns pairs of offset and word into an effect's state,
// Download parses the image built from those states and sets the reverb, and the benchmark then
// runs the stages over the same noise in each iteration. The effects live in state kept by dsound,
// so Download has to come before the loop.
std::vector<uint32_t> State(std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
    return audiotest::StateWords(fields);
}

void Download() {
    memory::Reserve();
    // Crosstalk names mixbins 0, 1, 4 and 5 twice, at 20 to 32 and again at 36 to 48; the reverb's
    // words from 28 on name the same four.
    const std::vector<uint8_t> image = audiotest::BuildEffectsImage({
        {EffectKind::Gain, State({{16, audiotest::MIX_FLAG},
                                  {20, MixbinAddress(6)},
                                  {24, MixbinAddress(0)},
                                  {28, MixbinAddress(1)},
                                  {56, 2},
                                  {60, FractionWord(0.5)},
                                  {64, FractionWord(0.5)}})},
        {EffectKind::Mixer, State({{16, audiotest::MIX_FLAG},
                                   {20, MixbinAddress(7)},
                                   {24, MixbinAddress(8)},
                                   {28, MixbinAddress(2)},
                                   {32, FractionWord(0.3)},
                                   {36, FractionWord(0.3)}})},
        {EffectKind::Filter, State({{16, audiotest::MIX_FLAG},
                                    {20, MixbinAddress(9)},
                                    {24, MixbinAddress(3)},
                                    {28, FractionWord(0.2)},
                                    {32, FractionWord(0.2)},
                                    {40, FractionWord(0.5)}})},
        {EffectKind::Crosstalk, State({{16, audiotest::MIX_FLAG},
                                       {20, MixbinAddress(0)},
                                       {24, MixbinAddress(1)},
                                       {28, MixbinAddress(4)},
                                       {32, MixbinAddress(5)},
                                       {36, MixbinAddress(0)},
                                       {40, MixbinAddress(1)},
                                       {44, MixbinAddress(4)},
                                       {48, MixbinAddress(5)}})},
        {EffectKind::Reverb, State({{20, MixbinAddress(10)},
                                    {28, MixbinAddress(0)},
                                    {32, MixbinAddress(1)},
                                    {36, MixbinAddress(4)},
                                    {40, MixbinAddress(5)}})},
    });
    dsound::ParseEffectsImage(image, "bench", 0);
    // The guard ends with this function, so the timed loop can take the lock afresh for each
    // block.
    dsound::Guard lock(dsound::Lock());
    const float room[12] = {-1000,  -100, 0,      1.49f, 0.83f, -2602,
                            0.007f, 200,  0.011f, 100,   100,   5000};
    dsound::SetI3DL2Reverb(room);
}

void EffectsPer10msBlock(benchmark::State& state) {
    Download();
    constexpr uint32_t FRAMES = 480;
    std::vector<float> mix(FRAMES * 32);
    uint32_t seed = 1;
    for (float& sample : mix) {
        seed = seed * 1664525u + 1013904223u;
        // Reading the word as signed and dividing by 2^32 keeps samples within -0.5 to 0.5;
        // 0x80000000, for instance, gives -0.5.
        sample = static_cast<float>(static_cast<int32_t>(seed)) / 4294967296.0f;
    }
    std::vector<float> block = mix;
    for (auto _ : state) {
        // Refills the block from the untouched noise, so that one run's output does not become the
        // next run's input. The copy counts in the measured time.
        block = mix;
        dsound::Guard lock(dsound::Lock());
        dsound::RunEffects(block.data(), FRAMES);
        benchmark::DoNotOptimize(block.data());
    }
    // kIsRate divides the seconds of audio by the elapsed time and kInvert turns that over: 1000
    // iterations are 10 s of audio, so 0.05 s of CPU time gives 0.005.
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.010,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(EffectsPer10msBlock)->Unit(benchmark::kMicrosecond);

} // namespace
