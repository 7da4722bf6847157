// The output thread on SDL's dummy driver: a table of voices mixed in real time and written by
// the WAV dump equals a mix computed here from the mixing rules, and blocks come at real-time
// pace.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/voice.h"
#include "tests/audio/adpcm_reference.h"
#include "tests/audio/audio_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

namespace fs = std::filesystem;

constexpr float HEADROOM = 0.5011872f;
constexpr uint32_t COMPARED_FRAMES = 24000; // 0.5 s

std::vector<float> ReadDump(const fs::path& path, uint32_t& declared_bytes) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    declared_bytes = 0;
    if (bytes.size() < 44) {
        return {};
    }
    std::memcpy(&declared_bytes, bytes.data() + 40, 4);
    std::vector<float> samples((bytes.size() - 44) / 4);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
    return samples;
}

// A source as the reference sees it: decoded samples per frame and channel, and its play rules.
struct Source {
    std::vector<std::vector<float>> frames; // [frame][channel]
    double pitch = 1.0;
    bool looping = false;
    // gains[row][side]: what each row adds to left (0) and right (1); row 8 is channel 0
    // delayed by `delay` frames.
    float gains[9][2] = {};
    uint32_t delay = 0;
};

// One source through the rules: linear interpolation at its pitch, loop or end, gains per row.
void AddReference(const Source& source, std::vector<float>& stereo) {
    const int64_t end = static_cast<int64_t>(source.frames.size());
    const size_t channels = source.frames[0].size();
    std::vector<float> history; // channel 0 as mixed, for the delayed row
    double position = 0;
    for (uint32_t i = 0; i < COMPARED_FRAMES; ++i) {
        int64_t j = static_cast<int64_t>(position);
        if (j >= end) {
            if (!source.looping) {
                break;
            }
            position = std::fmod(position, static_cast<double>(end));
            j = static_cast<int64_t>(position);
        }
        const int64_t next = j + 1 < end ? j + 1 : (source.looping ? 0 : j);
        const double frac = position - std::floor(position);
        for (size_t c = 0; c < channels; ++c) {
            const float s0 = source.frames[j][c];
            const float s1 = source.frames[next][c];
            const float in = static_cast<float>(s0 + (s1 - s0) * frac);
            if (c == 0) {
                history.push_back(in);
            }
            stereo[2 * i] += source.gains[c][0] * in;
            stereo[2 * i + 1] += source.gains[c][1] * in;
        }
        if (source.gains[8][0] != 0 || source.gains[8][1] != 0) {
            const float delayed = i >= source.delay ? history[i - source.delay] : 0.0f;
            stereo[2 * i] += source.gains[8][0] * delayed;
            stereo[2 * i + 1] += source.gains[8][1] * delayed;
        }
        position += source.pitch;
    }
}

// Guest records and calls for making buffers through the hooks.
struct GuestBuffers {
    GuestCall call;
    uint32_t scratch = memory::AllocateSystem(4096, 16);

    // A buffer from a descriptor with a format record and a mixbin list {mixbin, volume}; its
    // data written through the lock hook.
    uint32_t Make(uint32_t flags, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                  const std::vector<uint8_t>& data,
                  const std::vector<std::pair<uint32_t, int32_t>>& mixbins) {
        const uint32_t descriptor = scratch, format = scratch + 64, list = scratch + 128,
                       pairs = scratch + 160, out = scratch + 512;
        const auto bytes = static_cast<uint32_t>(data.size());
        audiotest::GuestWrite32(descriptor + 4, flags);
        audiotest::GuestWrite32(descriptor + 8, bytes);
        audiotest::GuestWrite32(descriptor + 12, format);
        audiotest::GuestWrite32(descriptor + 16, mixbins.empty() ? 0 : list);
        const uint32_t align =
            tag == dsound::FORMAT_XBOX_ADPCM ? 36u * channels : channels * bits / 8u;
        audiotest::GuestWrite32(format, tag | uint32_t{channels} << 16);
        audiotest::GuestWrite32(format + 4, rate);
        audiotest::GuestWrite32(format + 12, align | uint32_t{bits} << 16);
        audiotest::GuestWrite32(list, static_cast<uint32_t>(mixbins.size()));
        audiotest::GuestWrite32(list + 4, pairs);
        for (size_t k = 0; k < mixbins.size(); ++k) {
            audiotest::GuestWrite32(pairs + 8 * static_cast<uint32_t>(k), mixbins[k].first);
            audiotest::GuestWrite32(pairs + 8 * static_cast<uint32_t>(k) + 4,
                                    static_cast<uint32_t>(mixbins[k].second));
        }
        EXPECT_EQ(call(dsound::HookCreateBuffer, {descriptor, out}), dsound::DS_OK);
        const uint32_t buffer = audiotest::GuestRead32(out);
        EXPECT_EQ(call(dsound::HookBufferLock, {buffer, 0, bytes, out, out + 4, 0, 0, 0}),
                  dsound::DS_OK);
        EXPECT_EQ(audiotest::GuestRead32(out + 4), bytes);
        std::memcpy(memory::GuestBase() + audiotest::GuestRead32(out), data.data(), bytes);
        return buffer;
    }
};

std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(AudioOutputTest, DumpedMixOfAVoiceTableEqualsTheReference) {
    ASSERT_TRUE(memory::Reserve());
    const fs::path folder =
        fs::temp_directory_path() /
        ("audio-mix-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("XBE_AUDIO_DUMP", (folder / "mix-{pid}.wav").c_str(), 1);
    GuestBuffers guest;
    std::vector<Source> sources;
    std::vector<uint32_t> buffers;

    // PCM 2D mono at 48 kHz with the default headroom, ending inside the compared span.
    std::vector<int16_t> mono(10000);
    for (size_t k = 0; k < mono.size(); ++k) {
        mono[k] = static_cast<int16_t>(6000 * std::sin(0.01 * k) + 100);
    }
    buffers.push_back(guest.Make(0, dsound::FORMAT_PCM, 1, 48000, 16, Bytes(mono), {}));
    Source s1;
    for (int16_t x : mono) {
        s1.frames.push_back({x / 32768.0f});
    }
    s1.gains[0][0] = s1.gains[0][1] = HEADROOM;
    sources.push_back(s1);

    // PCM 2D stereo at 32 kHz at full headroom, with mixbin volumes.
    std::vector<int16_t> stereo(2 * 30000);
    for (size_t k = 0; k < 30000; ++k) {
        stereo[2 * k] = static_cast<int16_t>(5000 * std::sin(0.003 * k));
        stereo[2 * k + 1] = static_cast<int16_t>((k * 37) % 8000 - 4000);
    }
    buffers.push_back(guest.Make(0x2000, dsound::FORMAT_PCM, 2, 32000, 16, Bytes(stereo),
                                 {{0, -600}, {1, -1200}}));
    Source s2;
    s2.pitch = 32000.0 / 48000.0;
    for (size_t k = 0; k < 30000; ++k) {
        s2.frames.push_back({stereo[2 * k] / 32768.0f, stereo[2 * k + 1] / 32768.0f});
    }
    s2.gains[0][0] = std::pow(10.0f, -600.0f / 2000.0f);
    s2.gains[1][1] = std::pow(10.0f, -1200.0f / 2000.0f);
    sources.push_back(s2);

    // Xbox ADPCM mono played at 24 kHz, looping over 8 blocks, 6 dB down.
    const std::vector<uint8_t> adpcm = audiotest::NoiseBlocks(8, 1, 99);
    const uint32_t looped = guest.Make(0, dsound::FORMAT_XBOX_ADPCM, 1, 48000, 4, adpcm, {});
    EXPECT_EQ(guest.call(dsound::HookBufferFrequency, {looped, 24000}), dsound::DS_OK);
    EXPECT_EQ(guest.call(dsound::HookBufferVolume, {looped, static_cast<uint32_t>(-600)}),
              dsound::DS_OK);
    Source s3;
    s3.pitch = 0.5;
    s3.looping = true;
    for (uint32_t b = 0; b < 8; ++b) {
        const std::vector<int32_t> block = audiotest::DecodeChannel(adpcm.data() + 36 * b, 1, 0);
        for (uint32_t f = 0; f < 64; ++f) {
            s3.frames.push_back({block[f] / 32768.0f});
        }
    }
    s3.gains[0][0] = s3.gains[0][1] = std::pow(10.0f, -600.0f / 2000.0f) * HEADROOM;
    sources.push_back(s3);

    // Mono 3D PCM 8-bit, 5 units away at 33.75 degrees to the right, also sent to the
    // crosstalk mixbins: the left ear hears the crosstalk copy 12 frames late.
    std::vector<uint8_t> bytes(40000);
    for (size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<uint8_t>(128 + 60 * std::sin(0.02 * k));
    }
    const uint32_t spatial =
        guest.Make(0x10, dsound::FORMAT_PCM, 1, 48000, 8, bytes, {{0, 0}, {1, 0}, {6, 0}, {7, 0}});
    EXPECT_EQ(guest.call(dsound::HookBufferPosition,
                         {spatial, guesttest::FloatBits(3.0f), 0, guesttest::FloatBits(4.0f), 0}),
              dsound::DS_OK);
    buffers.push_back(spatial);
    Source s4;
    for (uint8_t x : bytes) {
        s4.frames.push_back({(x - 128) / 128.0f});
    }
    s4.gains[0][0] = s4.gains[0][1] = 0.2f; // 1 / distance
    s4.gains[0][1] += 0.2f;                 // the right crosstalk copy, undelayed
    s4.gains[8][0] = 0.2f;                  // the left one, delayed
    s4.delay = 12;
    sources.push_back(s4);

    // Every buffer waits for the synchronised start; the loop plays with flags 1.
    for (uint32_t buffer : buffers) {
        EXPECT_EQ(guest.call(dsound::HookBufferPlay, {buffer, 0, 0, 4}), dsound::DS_OK);
    }
    EXPECT_EQ(guest.call(dsound::HookBufferPlay, {looped, 0, 0, 4 | 1}), dsound::DS_OK);
    // Let a few silent blocks pass, then release every voice at once.
    const auto started = std::chrono::steady_clock::now();
    fs::path dump;
    for (int k = 0; k < 500 && dump.empty(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& entry : fs::directory_iterator(folder)) {
            dump = entry.path();
        }
    }
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(dump.filename().string().find("mix-"), std::string::npos);
    EXPECT_EQ(dump.filename().string().find("{pid}"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(guest.call(dsound::HookSynchronisedStart, {0}), dsound::DS_OK);
    std::vector<float> samples;
    uint32_t declared = 0;
    for (int k = 0; k < 1000; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        samples = ReadDump(dump, declared);
        if (samples.size() >= 2 * (COMPARED_FRAMES + 48000)) {
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_GE(samples.size(), 2 * (COMPARED_FRAMES + 48000));

    // Real-time pace: about 100 blocks a second, never racing ahead.
    const double blocks = samples.size() / 2.0 / 480.0;
    EXPECT_LT(blocks, seconds * 100 * 1.5 + 20);
    EXPECT_GT(blocks, seconds * 100 * 0.5);
    // The header is rewritten every 100 blocks: it declares 1 + 100 k blocks.
    EXPECT_EQ(declared % 3840, 0u);
    EXPECT_EQ((declared / 3840 - 1) % 100, 0u);

    size_t start = 0;
    while (start < samples.size() / 2 && samples[2 * start] == 0.0f &&
           samples[2 * start + 1] == 0.0f) {
        ++start;
    }
    ASSERT_EQ(start % 480, 0u) << "the voices start at a block boundary";
    ASSERT_GE(samples.size(), 2 * (start + size_t{COMPARED_FRAMES})) << "the dump ends early";
    std::vector<float> expected(2 * COMPARED_FRAMES, 0.0f);
    for (const Source& source : sources) {
        AddReference(source, expected);
    }
    uint32_t worst_at = 0;
    float worst = 0;
    for (uint32_t k = 0; k < 2 * COMPARED_FRAMES; ++k) {
        const float want = std::clamp(expected[k], -1.0f, 1.0f);
        const float error = std::fabs(samples[2 * start + k] - want);
        if (error > worst) {
            worst = error;
            worst_at = k;
        }
    }
    EXPECT_LE(worst, 1.0f / 32768.0f) << "frame " << worst_at / 2 << " side " << worst_at % 2;
    fs::remove_all(folder);
}

} // namespace
