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
#include "runtime/devices/audio/voice.h"
#include "tests/audio/adpcm_reference.h"
#include "tests/audio/audio_fixture.h"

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

TEST(AudioOutputTest, DumpedMixOfAVoiceTableEqualsTheReference) {
    ASSERT_TRUE(memory::Reserve());
    const fs::path folder =
        fs::temp_directory_path() /
        ("audio-mix-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("XBE_AUDIO_DUMP", (folder / "mix-{pid}.wav").c_str(), 1);
    std::vector<Source> sources;
    {
        dsound::Guard lock(dsound::Lock());
        // PCM 2D mono at 48 kHz with the default headroom, ending inside the compared span.
        std::vector<int16_t> mono(10000);
        for (size_t k = 0; k < mono.size(); ++k) {
            mono[k] = static_cast<int16_t>(6000 * std::sin(0.01 * k) + 100);
        }
        dsound::Voice& v1 = audiotest::PcmVoice(0x1000, mono);
        v1.headroomGain = HEADROOM;
        Source s1;
        for (int16_t x : mono) {
            s1.frames.push_back({x / 32768.0f});
        }
        s1.gains[0][0] = s1.gains[0][1] = HEADROOM;
        sources.push_back(s1);

        // PCM 2D stereo at 32 kHz with mixbin volumes.
        std::vector<int16_t> stereo(2 * 30000);
        for (size_t k = 0; k < 30000; ++k) {
            stereo[2 * k] = static_cast<int16_t>(5000 * std::sin(0.003 * k));
            stereo[2 * k + 1] = static_cast<int16_t>((k * 37) % 8000 - 4000);
        }
        dsound::Voice& v2 = audiotest::PcmVoice(0x2000, stereo, 2);
        v2.sampleRate = 32000;
        v2.mixbinCount = 2;
        v2.mixbins[0] = 0;
        v2.mixbins[1] = 1;
        v2.mixbinVolumes[0] = -600;
        v2.mixbinVolumes[1] = -1200;
        Source s2;
        s2.pitch = 32000.0 / 48000.0;
        for (size_t k = 0; k < 30000; ++k) {
            s2.frames.push_back({stereo[2 * k] / 32768.0f, stereo[2 * k + 1] / 32768.0f});
        }
        s2.gains[0][0] = std::pow(10.0f, -600.0f / 2000.0f);
        s2.gains[1][1] = std::pow(10.0f, -1200.0f / 2000.0f);
        sources.push_back(s2);

        // Xbox ADPCM mono at 24 kHz, looping over 8 blocks, at half volume.
        const std::vector<uint8_t> adpcm = audiotest::NoiseBlocks(8, 1, 99);
        dsound::Voice& v3 = dsound::FindOrCreateVoice(0x3000);
        v3.formatTag = dsound::FORMAT_XBOX_ADPCM;
        v3.sampleRate = 24000;
        v3.dataAddress = audiotest::GuestBytes(adpcm.data(), 288);
        v3.bufferBytes = v3.playLength = v3.loopLength = 288;
        v3.playing = v3.looping = 1;
        v3.volumeGain = 0.5f;
        Source s3;
        s3.pitch = 0.5;
        s3.looping = true;
        for (uint32_t b = 0; b < 8; ++b) {
            const std::vector<int32_t> block =
                audiotest::DecodeChannel(adpcm.data() + 36 * b, 1, 0);
            for (uint32_t f = 0; f < 64; ++f) {
                s3.frames.push_back({block[f] / 32768.0f});
            }
        }
        s3.gains[0][0] = s3.gains[0][1] = 0.5f * HEADROOM;
        v3.headroomGain = HEADROOM;
        sources.push_back(s3);

        // Mono 3D PCM 8-bit, 5 units away at 33.75 degrees to the right, also sent to the
        // crosstalk mixbins: the left ear hears the crosstalk copy 12 frames late.
        std::vector<uint8_t> bytes(40000);
        for (size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<uint8_t>(128 + 60 * std::sin(0.02 * k));
        }
        dsound::Voice& v4 = dsound::FindOrCreateVoice(0x4000);
        v4.bitsPerSample = 8;
        v4.blockAlign = 1;
        v4.dataAddress = audiotest::GuestBytes(bytes.data(), 40000);
        v4.bufferBytes = v4.playLength = v4.loopLength = 40000;
        v4.playing = 1;
        v4.is3D = 1;
        v4.position3D[0] = 3.0f;
        v4.position3D[2] = 4.0f;
        v4.mixbinCount = 4;
        const uint8_t routes[4] = {0, 1, 6, 7};
        std::copy(routes, routes + 4, v4.mixbins);
        Source s4;
        for (uint8_t x : bytes) {
            s4.frames.push_back({(x - 128) / 128.0f});
        }
        s4.gains[0][0] = s4.gains[0][1] = 0.2f; // 1 / distance
        s4.gains[0][1] += 0.2f;                 // the right crosstalk copy, undelayed
        s4.gains[8][0] = 0.2f;                  // the left one, delayed
        s4.delay = 12;
        sources.push_back(s4);

        for (auto& [address, voice] : dsound::Voices()) {
            voice.heldForSync = 1;
        }
        dsound::Start();
    }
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
    {
        dsound::Guard lock(dsound::Lock());
        for (auto& [address, voice] : dsound::Voices()) {
            voice.heldForSync = 0;
        }
    }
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
