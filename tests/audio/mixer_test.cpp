/*
 * Runs voices through the mixer and compares the output with values worked out by hand. Usually a
 * test builds a voice from 16-bit samples, sets its fields directly and mixes n output frames. The
 * block that comes back holds MIXBINS floats per frame, so mixbin m of frame i is at i * MIXBINS +
 * m. A voice keeps its position, gain and packets from one mix to the next, so the order and
 * length of the calls in a test matter. Output runs at 48000 frames a second, and a sample of
 * 32768 would count as 1.0.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/devices/audio/listener.h"
#include "runtime/devices/audio/packets.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/shell/log.h"
#include "tests/audio/audio_fixture.h"

namespace {

using audiotest::AudioTest;
using audiotest::Mix;
using audiotest::PcmVoice;
using dsound::MIXBINS;

// The gain of a volume of -600 hundredths of a decibel: 10^(-600 / 2000) = 0.5011872.
constexpr float HEADROOM = 0.5011872f;

// Interleaved frames where channel c of every frame holds 1000 * (c + 1).
std::vector<int16_t> Constant(uint32_t channels, uint32_t frames) {
    std::vector<int16_t> samples;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Each channel gets its own level, so the value in a mixbin tells which channel
            // reached it. The levels fit int16_t up to 32 channels (32000).
            samples.push_back(static_cast<int16_t>(1000 * (c + 1)));
        }
    }
    return samples;
}

// A mixbin that no route names is expected to stay silent. A channel may stand in several routes,
// as mono does, and is then heard at full level in each.
struct RoutingCase {
    uint16_t channels;
    std::vector<std::pair<uint32_t, uint32_t>> routes; // {channel, mixbin} heard
};

TEST_F(AudioTest, DefaultRoutingSendsChannelsToTheirMixbins) {
    const RoutingCase cases[] = {
        {1, {{0, 0}, {0, 1}}},
        {2, {{0, 0}, {1, 1}}},
        {6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
    };
    uint32_t key = 0x100;
    for (const RoutingCase& c : cases) {
        dsound::Voice& voice = PcmVoice(key++, Constant(c.channels, 16), c.channels);
        voice.headroomGain = HEADROOM;
        // Mixes fewer frames than the 16 the voice holds, so it cannot end here; the checks read
        // the last frame, index 3.
        const std::vector<float> block = Mix(voice, 4);
        std::vector<float> expected(MIXBINS, 0.0f);
        for (auto [channel, mixbin] : c.routes) {
            // For stereo, channel 1 gives 0.5011872 * 2000 / 32768 = 0.03059 in mixbin 1.
            expected[mixbin] += HEADROOM * 1000.0f * (channel + 1) / 32768.0f;
        }
        for (uint32_t m = 0; m < MIXBINS; ++m) {
            EXPECT_NEAR(block[3 * MIXBINS + m], expected[m], 1e-6)
                << c.channels << " channels, mixbin " << m;
        }
    }
}

// -10000 must give exactly 0, not the 1e-5 the formula would yield. -9999 still follows the
// formula: a gain of about 1.001e-5 and a sample of about 3.06e-7, hence the narrow tolerance and
// the separate check that it is above 0.
TEST_F(AudioTest, VolumesBelowMinus9999AreSilent) {
    dsound::Voice& voice = PcmVoice(0x100, Constant(1, 16));
    voice.mixbinVolumes[0] = -10000;
    voice.mixbinVolumes[1] = -9999;
    const std::vector<float> block = Mix(voice, 2);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_NEAR(block[1], std::pow(10.0f, -9999.0f / 2000.0f) * 1000.0f / 32768.0f, 1e-9);
    EXPECT_GT(block[1], 0.0f);
}

TEST_F(AudioTest, VolumeChangeRampsOverTheNextCallAndLandsOnTheGain) {
    dsound::Voice& voice = PcmVoice(0x100, Constant(1, 64));
    Mix(voice, 8); // starts at its target gain: no ramp
    voice.volumeGain = dsound::VolumeToGain(-600);
    const uint32_t n = 10;
    const std::vector<float> block = Mix(voice, n);
    const float sample = 1000.0f / 32768.0f;
    for (uint32_t i = 0; i < n; ++i) {
        // The ramp counts from i + 1, so the first frame has already moved a tenth of the way
        // (gain 0.950) and the tenth frame has the full new gain.
        const float gain = 1.0f + (HEADROOM - 1.0f) * static_cast<float>(i + 1) / n;
        EXPECT_NEAR(block[i * MIXBINS], gain * sample, 1e-6) << i;
    }
    EXPECT_NEAR(block[(n - 1) * MIXBINS], HEADROOM * sample, 1e-7);
}

TEST_F(AudioTest, WithoutEffectsCrosstalkFoldsAndEffectSendsAreHeardInFront) {
    dsound::Voice& crosstalk = PcmVoice(0x100, Constant(1, 16));
    crosstalk.mixbinCount = 2;
    crosstalk.mixbins[0] = 6;
    crosstalk.mixbins[1] = 7;
    std::vector<float> block = Mix(crosstalk, 1);
    EXPECT_NEAR(block[0], 1000.0f / 32768.0f, 1e-7);
    EXPECT_NEAR(block[1], 1000.0f / 32768.0f, 1e-7);
    // The folded copy must not stay in its own mixbin as well, or it would be there twice for
    // whoever reads the block.
    EXPECT_EQ(block[6], 0.0f);

    dsound::Voice& sends = PcmVoice(0x200, Constant(1, 16));
    sends.mixbinCount = 2;
    sends.mixbins[0] = 3;
    sends.mixbins[1] = 12;
    // mixbinVolumes is indexed by mixbin number, not by place in mixbins. -2000 is a gain of 0.1,
    // while the route to mixbin 12 keeps 1.0; the result is the larger, 1.0, and not the sum, 1.1.
    sends.mixbinVolumes[3] = -2000; // the louder route decides
    block = Mix(sends, 1);
    EXPECT_NEAR(block[0], 1000.0f / 32768.0f, 1e-7);
    EXPECT_NEAR(block[1], 1000.0f / 32768.0f, 1e-7);
    EXPECT_EQ(block[3], 0.0f);
    EXPECT_EQ(block[12], 0.0f);
}

TEST_F(AudioTest, DistanceGainOf3DVoices) {
    // The expected gain is min / distance, with the distance held between min and max: 1 / 2 =
    // 0.5, and 500 is held at 100, so 2 / 100 = 0.02.
    struct Case {
        float x, min, max, gain;
    } cases[] = {
        {0.5f, 1.0f, 100.0f, 1.0f}, // within the minimum distance
        {2.0f, 1.0f, 100.0f, 0.5f},
        {500.0f, 2.0f, 100.0f, 0.02f}, // beyond the maximum: min / max
    };
    uint32_t key = 0x100;
    for (const Case& c : cases) {
        dsound::Voice& voice = PcmVoice(key++, Constant(1, 16));
        voice.is3D = 1;
        voice.position3D[2] = c.x; // straight ahead
        voice.minDistance = c.min;
        voice.maxDistance = c.max;
        const std::vector<float> block = Mix(voice, 1);
        EXPECT_NEAR(block[0], c.gain * 1000.0f / 32768.0f, 1e-7) << c.x;
        EXPECT_NEAR(block[1], c.gain * 1000.0f / 32768.0f, 1e-7) << c.x;
    }
}

TEST_F(AudioTest, RolloffCurvePointsStandAtEvenSteps) {
    dsound::Voice& voice = PcmVoice(0x100, Constant(1, 16));
    voice.is3D = 1;
    voice.minDistance = 0.0f;
    voice.maxDistance = 4.0f;
    // Two points stand at t = 0.5 and t = 1, not at 0 and 1: t = 0.75 then gives 0.6, where the
    // other reading would give 0.5.
    voice.rolloffCurve = {0.8f, 0.4f};
    voice.position3D[2] = 3.0f; // t = 0.75: halfway between the two points
    const std::vector<float> block = Mix(voice, 1);
    EXPECT_NEAR(block[0], 0.6f * 1000.0f / 32768.0f, 1e-6);
}

// An impulse through the crosstalk routes of a mono 3D voice: mixbin 0 hears the left-ear row.
std::vector<uint32_t> ImpulseDelays(float x, float z) {
    std::vector<int16_t> impulse(200, 0);
    impulse[0] = 16384;
    dsound::Voice& voice = PcmVoice(0x300, impulse);
    voice.is3D = 1;
    // Keeps the source within the minimum distance, so its gain stays 1 and the sides differ only
    // in delay.
    voice.minDistance = 1000.0f;
    voice.position3D[0] = x;
    voice.position3D[2] = z;
    voice.mixbinCount = 2;
    voice.mixbins[0] = 6;
    voice.mixbins[1] = 7;
    const std::vector<float> block = Mix(voice, 100);
    std::vector<uint32_t> delays;
    for (uint32_t side = 0; side < 2; ++side) {
        // 999 remains if a side is silent for all 100 frames, so a lost impulse cannot pass for a
        // delay.
        uint32_t at = 999;
        for (uint32_t i = 0; i < 100; ++i) {
            if (block[i * MIXBINS + side] != 0.0f) {
                at = i;
                break;
            }
        }
        delays.push_back(at);
    }
    // The next call in the same test uses this key again and needs a voice without this one's
    // position and delay state.
    dsound::EraseVoice(0x300);
    return delays;
}

// The pairs are {left, right}: a source on the right reaches the left ear late. The delay is not
// longest at 90 degrees, where it is 30 frames; 84 degrees gives 31.
TEST_F(AudioTest, InterauralDelayOfMono3DVoices) {
    EXPECT_EQ(ImpulseDelays(5.0f, 0.0f), (std::vector<uint32_t>{30, 0})); // +90 degrees
    EXPECT_EQ(ImpulseDelays(-5.0f, 0.0f), (std::vector<uint32_t>{0, 30}));
    EXPECT_EQ(ImpulseDelays(0.0f, 5.0f), (std::vector<uint32_t>{0, 0}));
    // 84 degrees: 90 - 45 x / y with x / y = 6 / 45.
    EXPECT_EQ(ImpulseDelays(4.5f, 0.6f), (std::vector<uint32_t>{31, 0}));
}

TEST_F(AudioTest, LoopWrapKeepsTheFraction) {
    dsound::Voice& voice = PcmVoice(0x100, Constant(1, 20));
    voice.looping = 1;
    // Loop values are in bytes, two per frame here: 8 is frame 4, and a length of 12 is 6 frames,
    // so the loop ends at frame 10.
    voice.loopStart = 8; // frames 4..10 of the play region
    voice.loopLength = 12;
    voice.frequency = 60000; // 1.25 frames per output frame
    voice.position = 9.5;
    Mix(voice, 1);
    // The position may rest past the loop end between calls; the wrap is made when the next frame
    // is mixed.
    EXPECT_DOUBLE_EQ(voice.position, 10.75);
    Mix(voice, 1); // 10.75 is past the end: 4 + fmod(6.75, 6) = 4.75, then + 1.25
    // Going back to frame 4 without the 0.75 would give 5.25 here, and the loop would drift in
    // pitch.
    EXPECT_DOUBLE_EQ(voice.position, 6.0);
    EXPECT_EQ(voice.playing, 1);
}

TEST_F(AudioTest, BufferEndStopsWithinTheCall) {
    dsound::Voice& voice = PcmVoice(0x100, Constant(1, 5));
    const std::vector<float> block = Mix(voice, 8);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(block[i * MIXBINS] != 0.0f, i < 5) << i;
    }
    // Reaching the end clears playing and rewinds the position in the same call; the last three
    // output frames stay silent.
    EXPECT_EQ(voice.playing, 0);
    EXPECT_EQ(voice.position, 0.0);
}

TEST_F(AudioTest, BufferWithoutDataOrUncommittedDataIsSilent) {
    dsound::Voice& empty = PcmVoice(0x100, Constant(1, 16));
    empty.dataAddress = 0;
    Mix(empty, 4);
    EXPECT_EQ(empty.position, 0.0); // keeps its state
    EXPECT_EQ(empty.playing, 1);

    dsound::Voice& wild = PcmVoice(0x200, Constant(1, 16));
    wild.dataAddress = 0x40000000; // not committed
    const std::vector<float> block = Mix(wild, 4);
    for (float value : block) {
        EXPECT_EQ(value, 0.0f);
    }
    // With an address that is set but not committed, time still runs: 4 output frames move it 4
    // source frames. With address 0 the voice above stood still.
    EXPECT_EQ(wild.position, 4.0);

    // A play region that claims more than the data holds reads silence past the data.
    dsound::Voice& tall = PcmVoice(0x300, Constant(1, 4));
    tall.playLength = 64;
    const std::vector<float> tall_block = Mix(tall, 6);
    EXPECT_NE(tall_block[2 * MIXBINS], 0.0f);
    EXPECT_EQ(tall_block[5 * MIXBINS], 0.0f);
}

TEST_F(AudioTest, StreamPacketsCompleteAndInterpolateAcrossTheBoundary) {
    dsound::Voice& voice = dsound::FindOrCreateVoice(0x100);
    voice.isStream = 1;
    voice.headroomGain = 1.0f;
    voice.streamActive = 1;
    voice.frequency = 24000; // half speed: every other output frame lies between two frames
    // Four guest words, two per packet: the completed size, then the status.
    const uint32_t words = memory::AllocateSystem(16, 16);
    const uint32_t first = audiotest::GuestPcm16({0, 0, 0, 8000});
    const uint32_t second = audiotest::GuestPcm16({16000, 16000, 16000, 16000});
    // Each packet has 8 bytes, or 4 frames, and lasts 8 output frames at half speed. Ten output
    // frames therefore finish the first and stop at frame 1 of the second.
    voice.packets.push_back({first, 8, words, words + 4, 0, 0});
    voice.packets.push_back({second, 8, words + 8, words + 12, 0, 0});
    const std::vector<float> block = Mix(voice, 10);
    // Output frame 7 is source position 3.5: halfway between 8000 and the next packet's 16000.
    EXPECT_NEAR(block[7 * MIXBINS], 12000.0f / 32768.0f, 1e-6);
    EXPECT_EQ(audiotest::GuestRead32(words), 8u);     // completed size
    EXPECT_EQ(audiotest::GuestRead32(words + 4), 0u); // status
    EXPECT_EQ(voice.packets.size(), 1u);
    // Positions 1.0 to 3.5 take six output frames, which leaves two of the eight without data.
    Mix(voice, 8); // the second packet ends, the stream runs dry
    EXPECT_TRUE(voice.packets.empty());
    EXPECT_EQ(audiotest::GuestRead32(words + 8), 8u);
    EXPECT_EQ(voice.dryFrames, 2u); // frames 6 and 7 of the second call
}

TEST_F(AudioTest, FlushedPacketReportsItsConsumedBytes) {
    dsound::Voice& voice = dsound::FindOrCreateVoice(0x100);
    voice.isStream = 1;
    voice.streamActive = 1;
    voice.paused = 1;
    const uint32_t words = memory::AllocateSystem(16, 16);
    // A value other than 0 shows that the flush really writes the count, which is 0 because the
    // packet was never mixed.
    audiotest::GuestWrite32(words, 77);
    voice.packets.push_back({audiotest::GuestPcm16({1, 2}), 4, words, words + 4, 0, 0});
    dsound::FlushStream(voice);
    EXPECT_EQ(audiotest::GuestRead32(words), 0u);
    EXPECT_EQ(audiotest::GuestRead32(words + 4), dsound::PACKET_FLUSHED);
    EXPECT_EQ(voice.streamActive, 0);
    EXPECT_EQ(voice.paused, 0);
}

TEST_F(AudioTest, ReportNamesDryStreamsInMilliseconds) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("audio-report-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    ASSERT_TRUE(openLog(folder, "audio", false));
    dsound::Voice& voice = dsound::FindOrCreateVoice(0x00ABC000);
    voice.isStream = 1;
    voice.channels = 2;
    // 4800 frames at 48000 a second are the 100 ms expected in the log.
    voice.dryFrames = 4800;
    dsound::ReportFrameClock();
    EXPECT_EQ(voice.dryFrames, 0u);
    voice.dryFrames = 4800;
    dsound::ReportFrameClock(); // not a second later: nothing
    // A call that comes too early must leave the count alone, so that the dry frames still reach a
    // later report.
    EXPECT_EQ(voice.dryFrames, 4800u);
    std::ifstream file(logPath());
    const std::string log{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(log.find("dsound: stream 00ABC000 (48000 Hz, 2 ch) ran dry for 100 ms"),
              std::string::npos)
        << log;
    std::filesystem::remove_all(folder);
}

} // namespace
