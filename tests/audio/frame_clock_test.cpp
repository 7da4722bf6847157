/*
 * Checks the path from game frames to output: AdvanceFrame mixes voices into a stereo ring and
 * RenderOutput drains it, with silence until enough is queued, fades at the edges and a slightly
 * varying read rate. Most tests play a counting ramp, so a sample's value tells which source frame
 * it came from. One test rolls the journal back to see that repeated frames add no sound, and
 * others cover real-time mode and the stereo downmix. Voices, ring and clock are shared state, set
 * up and cleared by the fixture.
 */
#include <thread>
#include <vector>

#include "runtime/devices/audio/frame_clock.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/journal.h"
#include "tests/audio/audio_fixture.h"

namespace {

using audiotest::AudioTest;

// A mono voice heard on the left only: its sample k is k / 32768 (up to 32767).
dsound::Voice& CountingVoice(uint32_t key, uint32_t frames) {
    std::vector<int16_t> samples(frames);
    for (uint32_t k = 0; k < frames; ++k) {
        // Wraps to 0 after 32767 to stay within int16_t.
        samples[k] = static_cast<int16_t>(k % 32768);
    }
    dsound::Voice& voice = audiotest::PcmVoice(key, samples);
    voice.mixbinCount = 1;
    voice.mixbins[0] = 0;
    // Makes this the calling thread's own voice, which matters when frames are run again: such a
    // voice moves then, another thread's does not.
    voice.firstThread = dsound::CurrentThreadId();
    return voice;
}

class FrameClockTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        // Off and on again, so that each test begins with an empty ring whatever state the clock
        // was in.
        dsound::SetFrameClock(false);
        dsound::SetFrameClock(true);
    }
    void TearDown() override {
        // The journal ends before the clock is switched off, and also after tests that never began
        // one.
        journal::End();
        dsound::SetFrameClock(false);
        AudioTest::TearDown();
    }
    std::vector<float> Render(uint32_t frames) {
        // -9 lies outside the output range of -1 to 1, so a sample that RenderOutput failed to
        // write stands out.
        std::vector<float> out(2 * frames, -9.0f);
        dsound::RenderOutput(out.data(), frames);
        return out;
    }
};

TEST_F(FrameClockTest, NothingMovesWhileOffOrForNoFrames) {
    dsound::Voice& voice = CountingVoice(0x100, 4000);
    // The clock is still on here: zero frames must leave the voice and the ring alone. The second
    // call has frames but the clock is off.
    dsound::AdvanceFrame(0, true);
    dsound::SetFrameClock(false);
    dsound::AdvanceFrame(800, true);
    EXPECT_EQ(voice.position, 0.0);
    EXPECT_EQ(dsound::InspectRing().floats, 0u);
}

TEST_F(FrameClockTest, SilentUntilThreeFramesThenFadesIn) {
    CountingVoice(0x100, 8000);
    // The counter runs on across tests, so only its increase is compared.
    const uint32_t silence_before = dsound::InspectRing().silenceFrames;
    dsound::AdvanceFrame(800, true);
    dsound::AdvanceFrame(800, true);
    for (float value : Render(480)) {
        EXPECT_EQ(value, 0.0f);
    }
    EXPECT_EQ(dsound::InspectRing().silenceFrames - silence_before, 480u);
    // The third frame brings the ring to 2400 frames, the level at which output starts.
    dsound::AdvanceFrame(800, true);
    const std::vector<float> out = Render(480);
    // Frame k of the ring holds k / 32768 on the left; the first 96 frames fade in.
    for (uint32_t k = 0; k < 120; ++k) {
        // This equals k / 96: frame 48 is at half level and frame 96 at full.
        const float gain = k < 96 ? 1.0f - (96.0f - k) / 96.0f : 1.0f;
        EXPECT_NEAR(out[2 * k], gain * k / 32768.0f, 1e-6) << k;
        EXPECT_EQ(out[2 * k + 1], 0.0f);
    }
    EXPECT_TRUE(dsound::InspectRing().primed);
}

TEST_F(FrameClockTest, RateRatioFollowsTheFillLevel) {
    CountingVoice(0x100, 30000);
    struct Case {
        // At 2400 queued frames the ring is read at its normal rate; at 4800 it is read 0.2
        // percent faster to bring the level down.
        uint32_t frames; // queued before the render
        double ratio;    // after one render
    } cases[] = {{2400, 1.0}, {4800, 1.002}};
    for (const Case& c : cases) {
        dsound::SetFrameClock(false);
        dsound::SetFrameClock(true);
        dsound::AdvanceFrame(c.frames, true);
        Render(480);
        EXPECT_NEAR(dsound::InspectRing().rateRatio, c.ratio, 1e-12) << c.frames;
    }
}

TEST_F(FrameClockTest, UnderrunFadesOutAndWaitsForThePrimingLevel) {
    CountingVoice(0x100, 30000);
    dsound::AdvanceFrame(2400, true);
    std::vector<float> out;
    // 2400 frames are five renders of 480 at the normal rate, and slightly more if reading slows
    // as the ring empties. The k == 0 test lets the first render run, since the ring need not
    // count as primed before it.
    for (int k = 0; k < 6 && (k == 0 || dsound::InspectRing().primed); ++k) {
        out = Render(480); // the ring runs short inside the fifth or sixth call
    }
    EXPECT_FALSE(dsound::InspectRing().primed);
    // The fade-out is over before the end of the last request, so its final frame is silent.
    EXPECT_EQ(out[2 * 479], 0.0f);
}

TEST_F(FrameClockTest, OverflowKeepsTheNewest2400Frames) {
    CountingVoice(0x100, 30000);
    const uint32_t dropped_before = dsound::InspectRing().droppedFrames;
    for (int k = 0; k < 9; ++k) {
        dsound::AdvanceFrame(800, true);
    }
    // Nine frames of 800 fill 7200, and one more goes over the limit. The ring then keeps 2400
    // frames, or 4800 floats, and drops 7201 - 2400 = 4801.
    dsound::AdvanceFrame(1, true); // 7201 frames
    const dsound::RingState ring = dsound::InspectRing();
    EXPECT_EQ(ring.floats, 4800u);
    EXPECT_EQ(ring.droppedFrames - dropped_before, 4801u);
    // Dropping frames makes the signal jump, so the fade-in starts over.
    EXPECT_EQ(ring.fadeIn, dsound::FADE_FRAMES);
}

TEST_F(FrameClockTest, FramesRunAgainAreSilentAndARestoredVoiceContinues) {
    dsound::Voice& own = CountingVoice(0x100, 30000);
    dsound::Voice& other = CountingVoice(0x200, 30000);
    other.firstThread = 0x7FFFFFFF; // another guest thread's voice
    journal::Begin(0);
    for (uint32_t frame = 0; frame < 5; ++frame) {
        journal::Advance(frame);
        dsound::AdvanceFrame(800, true);
    }
    EXPECT_EQ(own.position, 4000.0);
    const uint32_t queued = dsound::InspectRing().floats;
    ASSERT_EQ(queued, 2u * 4000);

    journal::Rollback(2);
    // Looked up again by its key, since the rollback may have replaced the object behind the
    // earlier reference.
    dsound::Voice* restored = dsound::FindVoice(0x100);
    ASSERT_NE(restored, nullptr);
    // Two frames of 800: the position from before frame 2 ran.
    EXPECT_EQ(restored->position, 1600.0);
    for (uint32_t frame = 2; frame < 5; ++frame) {
        journal::Advance(frame);
        dsound::AdvanceFrame(800, false);
    }
    EXPECT_EQ(dsound::InspectRing().floats, queued); // nothing of the re-run reached the ring
    EXPECT_EQ(restored->position, 4000.0);
    // It is not taken back either: had the rollback reset it to 1600, the inaudible frames would
    // have left it there.
    EXPECT_EQ(dsound::FindVoice(0x200)->position, 4000.0); // moves only in audible frames

    journal::Advance(5);
    dsound::AdvanceFrame(800, true);
    // The ring continues the counting signal of both voices where frame 4 left it.
    const std::vector<float> ring = dsound::InspectRing().samples;
    ASSERT_EQ(ring.size(), 2u * 4800);
    // The window straddles frame 4000, where the sound mixed before the rollback meets that of
    // frame 5. Two equal ramps add up, hence 2k / 32768; a repeated or skipped frame would show as
    // a step.
    for (uint32_t k = 3990; k < 4010; ++k) {
        EXPECT_NEAR(ring[2 * k], 2.0f * k / 32768.0f, 1e-5) << k;
    }
}

TEST_F(FrameClockTest, RealTimeModeMixesStraightIntoTheRequest) {
    dsound::SetFrameClock(false);
    CountingVoice(0x100, 4000);
    const std::vector<float> out = Render(480);
    EXPECT_NEAR(out[2 * 100], 100.0f / 32768.0f, 1e-7);
    dsound::AdvanceFrame(800, true); // does nothing in real time
    // All 480 come from Render, the size of its request.
    EXPECT_EQ(dsound::FindVoice(0x100)->position, 480.0);
}

TEST(DownmixTest, CentreAndSurroundsAt0707AndClipped) {
    float mixbins[2 * 32] = {};
    mixbins[0] = 0.1f;
    mixbins[1] = 0.2f;
    mixbins[2] = 0.3f;
    mixbins[4] = 0.1f;
    mixbins[5] = -0.4f;
    // Large enough to clip both sides if it were mixed in.
    mixbins[3] = 5.0f; // low frequency: not heard
    // Index 32 is mixbin 0 of the second frame.
    mixbins[32] = 3.0f;
    mixbins[33] = -3.0f;
    float stereo[4];
    dsound::Downmix(mixbins, stereo, 2);
    // Left takes mixbins 2 and 4 at 0.707: 0.3 + 0.1 = 0.4. Right takes 2 and 5: 0.3 - 0.4 = -0.1.
    EXPECT_FLOAT_EQ(stereo[0], 0.1f + 0.707f * 0.4f);
    EXPECT_FLOAT_EQ(stereo[1], 0.2f + 0.707f * -0.1f);
    EXPECT_EQ(stereo[2], 1.0f);
    EXPECT_EQ(stereo[3], -1.0f);
}

} // namespace
