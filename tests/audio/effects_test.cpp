/*
 * Drives the effects code from guest memory to mixed samples: a test builds an image, Download
 * passes it to the hook, and the test then checks the descriptor, the recognised stages, the log
 * or what Run leaves in the mixbins. Further tests compare the reverb parameters with numbers
 * worked out separately and follow a change of listener setting. The effects are global state, so
 * TearDown downloads an image without effects. Stages, tables and active parameters are read under
 * Lock(), while the hooks are called without it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/devices/audio/effect_stages.h"
#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/i3dl2_reverb.h"
#include "runtime/devices/audio/listener.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/effects_image_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

using namespace dsound;
using audiotest::FixtureEffect;
using audiotest::FractionWord;
using audiotest::GuestRead32;
using audiotest::MixbinAddress;

// Stride of the mix buffer: mixbin m of frame f is at f * MIXBINS_IN + m.
constexpr uint32_t MIXBINS_IN = 32;

// Keeps the default of 24 words, so a segment made here is 96 bytes long.
std::vector<uint32_t> State(std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
    return audiotest::StateWords(fields);
}

class EffectsTest : public ::testing::Test {
protected:
    // Names a driver SDL does not have, so that no real sound device is opened. Memory has to be
    // reserved before the scratch block is allocated.
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        ASSERT_TRUE(memory::Reserve());
        m_scratch = memory::AllocateSystem(4096, 16);
    }
    void TearDown() override {
        // Later tests start without effects.
        Download(audiotest::BuildEffectsImage({}));
    }

    // Downloads the image from guest memory; returns the descriptor's address.
    uint32_t Download(const std::vector<uint8_t>& image, uint32_t location = 0) {
        const uint32_t at = audiotest::GuestBytes(image.data(), uint32_t(image.size()));
        // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and this method
        // has to return one.
        EXPECT_EQ(
            call(HookEffectsImageFromMemory, {0, at, uint32_t(image.size()), location, m_scratch}),
            DS_OK);
        return GuestRead32(m_scratch);
    }

    // Runs the effects over `frames` frames whose mixbins hold `value` each.
    std::vector<float> Run(uint32_t frames,
                           const std::vector<std::pair<uint32_t, float>>& mixbins) {
        // Mixbins not named start at zero. The effects work in place, so the returned buffer holds
        // their outputs beside the untouched inputs. The lock is taken here, and the tests call
        // this without holding it.
        std::vector<float> mix(size_t{frames} * MIXBINS_IN, 0.0f);
        for (uint32_t f = 0; f < frames; ++f) {
            for (const auto& [m, value] : mixbins) {
                mix[f * MIXBINS_IN + m] = value;
            }
        }
        Guard lock(Lock());
        RunEffects(mix.data(), frames);
        return mix;
    }

    GuestCall call;
    // Guest block shared by results and arguments. Download overwrites its first word with the
    // descriptor's address, so arguments that must outlast a download sit further in, such as the
    // location at 512.
    uint32_t m_scratch = 0;
};

TEST_F(EffectsTest, DescriptorAndEffectDataOfAnImage) {
    // 70 declared effects count as 64: 8 + 32 x 64 bytes of descriptor, 64 table entries.
    std::vector<FixtureEffect> many(70, {EffectKind::NotRecognised, State({{16, 7}})});
    // The descriptor starts with the effect count and the word that follows it in the image. Its
    // 32-byte entries begin at 8, with address and size pairs in the order of the image's record:
    // program, state, working memory, outside pair.
    const uint32_t descriptor = Download(audiotest::BuildEffectsImage(many));
    ASSERT_NE(descriptor, 0u);
    EXPECT_EQ(GuestRead32(descriptor), 64u);
    EXPECT_EQ(GuestRead32(descriptor + 4), 0xC0FFEEu);
    {
        Guard lock(Lock());
        EXPECT_EQ(EffectDataTable().size(), 64u);
        EXPECT_FALSE(HasEffects()); // nothing recognised: no stages
    }
    // Segment pairs: the state copied, the working memory zero-filled, the one outside empty.
    const uint32_t state = GuestRead32(descriptor + 8 + 8);
    // 24 words of 4 bytes.
    EXPECT_EQ(GuestRead32(descriptor + 8 + 12), 96u);
    EXPECT_EQ(GuestRead32(state + 16), 7u);
    const uint32_t work = GuestRead32(descriptor + 8 + 16);
    EXPECT_EQ(GuestRead32(descriptor + 8 + 20), 256u);
    EXPECT_EQ(GuestRead32(work), 0u);
    EXPECT_EQ(GuestRead32(descriptor + 8 + 28), 16u); // its offset is outside: zeros
    EXPECT_NE(GuestRead32(descriptor + 8 + 24), 0u);

    // Effect data: the bounds of the state segment.
    EXPECT_EQ(call(HookWriteEffectData, {0, 0, 96, m_scratch, 0, 0}), DS_OK);
    EXPECT_EQ(call(HookWriteEffectData, {0, 0, 97, m_scratch, 0, 0}), DSERR_INVALIDCALL);
    // Index 64 is one past the last of the 64 entries kept.
    EXPECT_EQ(call(HookReadEffectData, {0, 64, 0, m_scratch, 4}), DSERR_INVALIDCALL);
    // Effect 3 has the same state as the others, so its word at byte 16 is the 7 set above. The
    // result goes to scratch + 64 to be told apart from the descriptor address at the start.
    EXPECT_EQ(call(HookReadEffectData, {0, 3, 16, m_scratch + 64, 4}), DS_OK);
    EXPECT_EQ(GuestRead32(m_scratch + 64), 7u);

    // An image shorter than its header, or from sections no section has: no effects.
    const uint32_t empty = Download({1, 2, 3});
    EXPECT_EQ(GuestRead32(empty), 0u);
    const char name[] = "NOSUCHSECTION";
    std::memcpy(memory::GuestBase() + m_scratch + 128, name, sizeof name);
    EXPECT_EQ(call(HookEffectsImageFromFile, {m_scratch + 128, 0, 1, m_scratch + 256}), DS_OK);
    // Two reads: the hook stores the descriptor's address at scratch + 256, and the descriptor's
    // first word is the count.
    EXPECT_EQ(GuestRead32(GuestRead32(m_scratch + 256)), 0u);
    Guard lock(Lock());
    EXPECT_TRUE(EffectDataTable().empty());
}

TEST_F(EffectsTest, RecognitionSummaryAndAnIncompleteKeyTable) {
    // The process id keeps test processes running at the same time out of each other's log folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("effects-log-" + std::to_string(::getpid()));
    ASSERT_TRUE(openLog(folder, "test", false));
    Download(audiotest::BuildEffectsImage({{EffectKind::Gain, State({})},
                                           {EffectKind::Mixer, State({})},
                                           {EffectKind::NotRecognised, State({})}}));
    {
        Guard lock(Lock());
        // The unrecognised effect keeps its place in the list, so a stage's index is also its
        // effect's index.
        ASSERT_EQ(Stages().stages.size(), 3u);
        EXPECT_EQ(Stages().stages[0].kind, EffectKind::Gain);
        EXPECT_EQ(Stages().stages[1].kind, EffectKind::Mixer);
        EXPECT_EQ(Stages().stages[2].kind, EffectKind::NotRecognised);
        EXPECT_TRUE(HasEffects());
    }
    // With a location naming effect 1 as the reverb, every kind is recognised.
    audiotest::GuestWrite32(m_scratch + 512, 1);
    Download(audiotest::BuildEffectsImage({{EffectKind::Filter, State({})},
                                           {EffectKind::Reverb, State({})},
                                           {EffectKind::Crosstalk, State({})}}),
             m_scratch + 512);
    audiotest::ImageOptions cut;
    cut.cut_key_table = true;
    // Seven of the eight key bytes remain. The record lies before the key table, so the effect is
    // still listed in the data table, but no stage can be made from it.
    Download(audiotest::BuildEffectsImage({{EffectKind::Gain, State({})}}, cut));
    {
        Guard lock(Lock());
        EXPECT_FALSE(HasEffects());
        EXPECT_EQ(EffectDataTable().size(), 1u);
    }
    // The summary lines may still be buffered, so they are flushed before the file is read back.
    flushLog();
    std::ifstream file(folder / "test.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("dsound: effects image, reverb -1, effects 0 gain, 1 mixer, 2 not "
                              "reproduced,\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("dsound: effects image, reverb 1, effects 0 filter, 1 reverb, 2 "
                              "crosstalk,\n"),
              std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST_F(EffectsTest, GainWrittenThroughTheHookTakesEffectAtTheNextBlock) {
    // Bytes 20 and 24 hold the DSP addresses of input and output, and byte 60 the gain as a 24-bit
    // fraction: 0.5 is 0x400000. Mixbin 6 is at 0x1400 + 32 * 6 = 0x14C0.
    Download(audiotest::BuildEffectsImage({{EffectKind::Gain, State({{20, MixbinAddress(6)},
                                                                     {24, MixbinAddress(0)},
                                                                     {56, 1},
                                                                     {60, FractionWord(0.5)}})}}));
    std::vector<float> mix = Run(32, {{6, 0.8f}, {1, 1.5f}, {9, 1.5f}});
    // 0.8 x 0.5.
    EXPECT_NEAR(mix[0], 0.4f, 1e-6);
    EXPECT_EQ(mix[1], 1.0f); // mixbins 0 to 5 come back from DSP memory, clamped
    EXPECT_EQ(mix[6], 0.8f); // mixbins 6 to 31 keep what the voices mixed
    EXPECT_EQ(mix[9], 1.5f);
    const uint32_t quarter = FractionWord(0.25);
    audiotest::GuestWrite32(m_scratch, quarter);
    // Replaces just the 4 bytes of the gain in effect 0, without a new download: 0.8 x 0.25 gives
    // the 0.2 below.
    EXPECT_EQ(call(HookWriteEffectData, {0, 0, 60, m_scratch, 4, 0}), DS_OK);
    mix = Run(40, {{6, 0.8f}});
    EXPECT_NEAR(mix[0], 0.2f, 1e-6);
    // The last of the 40 frames shows that the new gain holds to the end of the run.
    EXPECT_NEAR(mix[39 * MIXBINS_IN], 0.2f, 1e-6);
}

TEST_F(EffectsTest, MixerFilterAndCrosstalkStages) {
    // Both are given to the crosstalk stage with a partner 32 bytes on, so 0x100 to 0x120 and
    // 0x200 to 0x220 do not overlap.
    const uint32_t a = 0x100;
    const uint32_t b = 0x200;
    Download(audiotest::BuildEffectsImage({
        // mixer without the mix flag: gain B x input B, input A unread
        {EffectKind::Mixer, State({{20, MixbinAddress(6)},
                                   {24, MixbinAddress(7)},
                                   {28, MixbinAddress(0)},
                                   {32, FractionWord(0.9)},
                                   {36, FractionWord(0.5)}})},
        // filter: b0 = 0.5 and nothing else halves its input
        {EffectKind::Filter,
         State({{20, MixbinAddress(8)}, {24, MixbinAddress(1)}, {28, FractionWord(0.5)}})},
        // crosstalk without the mix flag: dry inputs added to the outputs
        {EffectKind::Crosstalk, State({{20, MixbinAddress(10)},
                                       {24, MixbinAddress(11)},
                                       {28, a},
                                       {32, b},
                                       {36, MixbinAddress(2)},
                                       {40, MixbinAddress(3)},
                                       {44, a + 32},
                                       {48, b + 32}})},
    }));
    const std::vector<float> mix =
        Run(64, {{6, 0.7f}, {7, 0.6f}, {8, 0.4f}, {10, 0.25f}, {11, -0.5f}, {2, 0.1f}});
    // The inputs are constant and these outputs carry no history, so the first and the last frame
    // must agree.
    for (uint32_t f : {0u, 63u}) {
        // 0.6 x 0.5. Had input A been read, 0.7 x 0.9 = 0.63 would have been added.
        EXPECT_NEAR(mix[f * MIXBINS_IN + 0], 0.3f, 1e-6);
        EXPECT_NEAR(mix[f * MIXBINS_IN + 1], 0.2f, 1e-6);
        // What mixbin 2 already held stays: 0.1 + 0.25. Mixbin 3 started at zero and gets just the
        // -0.5.
        EXPECT_NEAR(mix[f * MIXBINS_IN + 2], 0.35f, 1e-6);
        EXPECT_NEAR(mix[f * MIXBINS_IN + 3], -0.5f, 1e-6);
    }
    Guard lock(Lock());
    EXPECT_NEAR(Stages().stages[1].work[2], 0.4f, 1e-6); // y1 = clamp(2w), the input
    EXPECT_NE(Stages().stages[2].work[0], 0.0f);         // the delay lines run
}

TEST_F(EffectsTest, WithEffectsCrosstalkMixbinsStayAndHeadroomApplies) {
    Download(audiotest::BuildEffectsImage({{EffectKind::Gain, State({})}}));
    Guard lock(Lock());
    ASSERT_TRUE(HasEffects());
    // A constant signal, so repeated Mix calls on one voice can be compared even though its
    // position moves on.
    std::vector<int16_t> samples(16, 1000);
    Voice& crosstalk = audiotest::PcmVoice(0x900, samples);
    crosstalk.mixbinCount = 2;
    crosstalk.mixbins[0] = 6;
    crosstalk.mixbins[1] = 7;
    std::vector<float> block = audiotest::Mix(crosstalk, 1);
    // With effects present, mixbins 6 and 7 are not folded into the front pair, because an effect
    // may still need them as input.
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(block[1], 0.0f);
    EXPECT_GT(block[6], 0.0f);

    Voice& front = audiotest::PcmVoice(0x901, samples);
    front.mixbinCount = 1;
    front.mixbins[0] = 0;
    MixbinHeadroom()[0] = 0;
    const float full = audiotest::Mix(front, 1)[0];
    MixbinHeadroom()[0] = 2;
    // Each step of headroom halves the mixbin, so 2 gives a quarter of the level at 0.
    EXPECT_NEAR(audiotest::Mix(front, 1)[0], full / 4.0f, 1e-7);
    // Headroom and voices outlive the test and TearDown does not reset them, so both are put back
    // here.
    MixbinHeadroom()[0] = 1;
    Voices().clear();
}

// The parameter block against the formulas worked out apart (in double precision, by a script).
TEST_F(EffectsTest, ReverbParametersOfAListenerSetting) {
    // The twelve values follow the I3DL2 listener order: room, room HF, rolloff, decay time, decay
    // HF ratio, reflections, reflections delay, reverb, reverb delay, diffusion, density, HF
    // reference. Levels are in millibels, times in seconds, diffusion and density in percent.
    const float properties[12] = {-1000,  -100, 0,      1.49f, 0.83f, -2602,
                                  0.007f, 200,  0.011f, 100,   100,   5000};
    const ReverbParams p = ComputeReverbParams(properties);
    // 0.007 s x 24000 per second = 168. The 0.3 s in the edge case gives 7200 by the same factor.
    EXPECT_EQ(p.t0, 168u);
    EXPECT_EQ(p.r, (std::array<uint32_t, 4>{196, 184, 212, 232}));
    EXPECT_EQ(p.q, (std::array<uint32_t, 4>{432, 492, 568, 664}));
    EXPECT_EQ(p.cascade, (std::array<uint32_t, 8>{932, 492, 4520, 6000, 5320, 5780, 5320, 3160}));
    EXPECT_EQ(p.d, (std::array<uint32_t, 4>{152, 140, 148, 164}));
    EXPECT_EQ(p.e, 23292u);
    const double g[4] = {0.009013113823841186, 0.008222489804205995, 0.008538739412060072,
                         0.0094874882356223};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p.g[i], g[i], 1e-7);
    }
    // Room and reverb levels add up: -1000 + 200 = -800 mB, and 10 to the power -800 / 2000 is
    // 0.398.
    EXPECT_NEAR(p.reverb_gain, 0.3981071705534972, 1e-6);
    // Exactly zero because diffusion is at its full 100; with diffusion 0 the edge case below gets
    // -1.
    EXPECT_EQ(p.tail_feed, 0.0f);
    EXPECT_NEAR(p.diffuse_feed, 0.2, 1e-7);
    EXPECT_EQ(p.c, (std::array<float, 8>{1, -1, -1, 1, 1, 1, -1, -1}));
    EXPECT_NEAR(p.input.pole, 0.3037240115377704, 1e-5);
    // Here the gain is 1 - pole.
    EXPECT_NEAR(p.input.gain, 0.6962759884622296, 1e-5);
    const double network[4][2] = {{0.06841738284792143, 0.7123958424131029},
                                  {0.08134279707954419, 0.6639776861325369},
                                  {0.09757259817345927, 0.6087125754946165},
                                  {0.11438377998961, 0.5492190113345559}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p.network_filter[i].pole, network[i][0], 1e-5);
        EXPECT_NEAR(p.network_filter[i].gain, network[i][1], 1e-5);
    }
    EXPECT_NEAR(p.cascade_filter[2].pole, 0.232452040426373, 1e-5);
    EXPECT_NEAR(p.cascade_filter[2].gain, 0.24923298647243375, 1e-5);
    EXPECT_NEAR(p.tail_filter[1].pole, 0.5930835503926849, 1e-5);
    EXPECT_NEAR(p.tail_filter[1].gain, 0.0045238192738123306, 1e-6);

    // Edges: RoomHF 0 inverts the input; no diffusion; a decay too short for a network line.
    float edge[12] = {0, 0, 0, 0.0f, 1.0f, 0, 0.3f, 0, 0, 0, 100, 5000};
    const ReverbParams e = ComputeReverbParams(edge);
    EXPECT_EQ(e.input.gain, -1.0f);
    EXPECT_EQ(e.input.pole, 0.0f);
    EXPECT_EQ(e.tail_feed, -1.0f);
    EXPECT_EQ(e.c, (std::array<float, 8>{}));
    EXPECT_EQ(e.t0, 7200u); // 0.3 s: beyond line 0, reduced when tapped
    // Out-of-range density makes the spread 1 s: the tails' -60000 mB silence their feedback.
    const float short_decay[12] = {0, 0, 0, 0.1f, 1.0f, 0, 0, 0, 0, 0, 300, 5000};
    EXPECT_EQ(ComputeReverbParams(short_decay).tail_filter[0].gain, 0.0f);
    EXPECT_EQ(ComputeReverbParams(short_decay).tail_filter[0].pole, 0.0f);
    edge[1] = -1;
    // One millibel below 0 already leaves the inverted case: the gain is back near +1, with no
    // gradual passage from -1.
    EXPECT_NEAR(ComputeReverbParams(edge).input.gain, 1.0f, 0.01);
    const float wild[12] = {NAN, INFINITY, 0, -5, NAN, 1e30f, -1, INFINITY, 1e30f, -50, NAN, NAN};
    // No values are compared. Converting NaN or a float that is too large to an integer is
    // undefined in C++, so such inputs have to be limited before any delay is computed.
    ComputeReverbParams(wild); // limited, never undefined
}

TEST_F(EffectsTest, ASecondListenerSettingIsHeardAfterTheFade) {
    Download(audiotest::BuildEffectsImage({{EffectKind::Gain, State({})},
                                           {EffectKind::Reverb, State({{20, MixbinAddress(6)},
                                                                       {28, MixbinAddress(0)},
                                                                       {32, MixbinAddress(1)},
                                                                       {36, MixbinAddress(2)},
                                                                       {40, MixbinAddress(3)}})}}),
             [&] {
                 // Arguments are evaluated before Download runs, so the location already names
                 // effect 1 when the hook reads it.
                 audiotest::GuestWrite32(m_scratch + 512, 1);
                 return m_scratch + 512;
             }());
    // No delay on the reflections, so the first setting can be heard within the short run below.
    // The second has 0.02 s there, which makes t0 tell the two apart.
    const float first[12] = {-1000, -100, 0, 1.49f, 0.83f, -2602, 0.0f, 200, 0.0f, 100, 100, 5000};
    const float second[12] = {0, 0, 0, 3.0f, 1.0f, 0, 0.02f, 0, 0.04f, 50, 100, 5000};
    {
        Guard lock(Lock());
        SetI3DL2Reverb(first);
        // The first setting is taken at once since none was active. The second has to wait until
        // the first has faded out.
        SetI3DL2Reverb(second);
        ASSERT_NE(ActiveReverbParams(), nullptr);
        EXPECT_EQ(ActiveReverbParams()->t0, ComputeReverbParams(first).t0);
    }
    // The input is heard through the first setting at once.
    std::vector<float> mix = Run(254, {{6, 0.5f}});
    bool heard = false;
    for (uint32_t f = 0; f < 254; ++f) {
        // Mixbin 0 had no input, so anything found there came from the reverb.
        heard = heard || mix[f * MIXBINS_IN] != 0.0f;
    }
    EXPECT_TRUE(heard);
    {
        Guard lock(Lock());
        EXPECT_EQ(ActiveReverbParams()->t0, ComputeReverbParams(first).t0); // still fading out
    }
    Run(2, {{6, 0.5f}}); // the 128th output frame: switched
    Guard lock(Lock());
    EXPECT_EQ(ActiveReverbParams()->t0, ComputeReverbParams(second).t0);
    // A second field from the same setting, to show that more than t0 was exchanged.
    EXPECT_EQ(ActiveReverbParams()->e, ComputeReverbParams(second).e);
}

TEST_F(EffectsTest, TheListenerHookPassesMillibelsAsNumbers) {
    Download(audiotest::BuildEffectsImage({{EffectKind::Reverb, State({})}}));
    // The levels are stored as 32-bit integers. The remaining entries are floats, and a zero has
    // the same bits in both forms. Read as a float, the bits of -1000 would be NaN.
    const int32_t record[12] = {-1000, -100, 0, 0, 0, -2602, 0, 200, 0, 0, 0, 0};
    std::memcpy(memory::GuestBase() + m_scratch + 1024, record, sizeof record);
    const float decay = 1.49f;
    // Byte 12 is entry 3, the decay time, which has to go in as float bits.
    std::memcpy(memory::GuestBase() + m_scratch + 1024 + 12, &decay, 4);
    EXPECT_EQ(call(HookI3DL2Listener, {0, m_scratch + 1024, 0}), DS_OK);
    float expected[12] = {-1000, -100, 0, 1.49f, 0, -2602, 0, 200, 0, 0, 0, 0};
    Guard lock(Lock());
    ASSERT_NE(ActiveReverbParams(), nullptr);
    // Compared exactly: both sides come from the same computation, so they match only if the hook
    // converted the record to these very numbers.
    EXPECT_EQ(ActiveReverbParams()->g, ComputeReverbParams(expected).g);
    EXPECT_EQ(ActiveReverbParams()->reverb_gain, ComputeReverbParams(expected).reverb_gain);
}

} // namespace
