/*
 * Calls the sound buffer hooks with arguments and structures laid out in guest memory, then checks
 * the return codes, the words written back and the fields of the host-side voice. Create builds a
 * buffer through the creation hook, and its guest address is the key by which VoiceOf finds the
 * voice. Several tests set voice fields directly to reach a state without playing sound, and the
 * notification test mixes by hand to move the position.
 */
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/sync_objects.h"
#include "tests/audio/audio_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

using namespace dsound;
using audiotest::GuestRead32;
using audiotest::GuestWrite32;

// The tests share one layout of the scratch block: the descriptor at 0, the format at 64, result
// words from 256, and test-specific arrays and records from 1024 up. Create rewrites the
// descriptor, the format and the first result word, so read Out() before creating another buffer.
class BufferHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1); // the output ends at once
        ASSERT_TRUE(memory::Reserve());
        m_scratch = memory::AllocateSystem(4096, 16);
    }
    // Ends the journal here so that a test which began one does not leave it running for the next,
    // even when an assertion failed.
    void TearDown() override { journal::End(); }

    // A buffer of `bytes` bytes of 16-bit PCM with `channels` channels, made by the free creator.
    uint32_t Create(uint32_t bytes, uint16_t channels = 2, uint32_t flags = 0,
                    uint16_t tag = FORMAT_PCM) {
        const uint32_t descriptor = m_scratch;
        const uint32_t format = m_scratch + 64;
        GuestWrite32(descriptor + 4, flags);
        GuestWrite32(descriptor + 8, bytes);
        GuestWrite32(descriptor + 12, format);
        GuestWrite32(descriptor + 16, 0);
        // Two 16-bit fields share this word: the format tag in the low half and the channel count
        // in the high half.
        GuestWrite32(format, tag | uint32_t{channels} << 16);
        GuestWrite32(format + 4, 48000);
        // Block align is in the low half and bits per sample in the high half; stereo gives 4 and
        // 16. The ADPCM buffer gets these PCM values too, yet its cursor test expects 72-byte
        // blocks.
        GuestWrite32(format + 12, uint32_t{2u * channels} | 16u << 16);
        EXPECT_EQ(call(HookCreateBuffer, {descriptor, Out()}), DS_OK);
        return GuestRead32(Out());
    }
    uint32_t Out(uint32_t k = 0) const { return m_scratch + 256 + 4 * k; }
    Voice& VoiceOf(uint32_t buffer) {
        Voice* voice = FindVoice(buffer);
        EXPECT_NE(voice, nullptr);
        return *voice;
    }

    GuestCall call;
    uint32_t m_scratch = 0;
};

TEST_F(BufferHooksTest, CreationReadsTheDescriptorAndReleaseFreesAtTheLastReference) {
    const uint32_t buffer = Create(1000);
    ASSERT_NE(buffer, 0u);
    Voice& voice = VoiceOf(buffer);
    EXPECT_EQ(voice.channels, 2);
    EXPECT_EQ(voice.blockAlign, 4);
    EXPECT_EQ(voice.bufferBytes, 1000u);
    EXPECT_EQ(voice.playLength, 1000u);
    EXPECT_NE(voice.dataAddress, 0u);
    EXPECT_EQ(voice.ownedData, voice.dataAddress);
    EXPECT_FLOAT_EQ(voice.headroomGain, DEFAULT_HEADROOM_GAIN);
    EXPECT_EQ(voice.firstThread, CurrentThreadId());
    // Flag 0x10 makes a 3D voice, which starts at a headroom gain of 1.0 in place of the default.
    EXPECT_EQ(VoiceOf(Create(16, 1, 0x10)).headroomGain, 1.0f);
    EXPECT_EQ(VoiceOf(Create(16, 1, 0x10)).is3D, 1);

    // The count is raised by hand so that the first release returns 1 and keeps the voice, and the
    // second returns 0 and removes it. The reference was taken before two more creations, so
    // adding voices must not move existing ones.
    voice.refCount = 2;
    EXPECT_EQ(call(HookBufferRelease, {buffer}), 1u);
    EXPECT_NE(FindVoice(buffer), nullptr);
    EXPECT_EQ(call(HookBufferRelease, {buffer}), 0u);
    EXPECT_EQ(FindVoice(buffer), nullptr);
    // The guest object itself is freed along with the voice, and later calls with its address are
    // answered with an error.
    EXPECT_EQ(memory::SystemSize(buffer), 0u);
    EXPECT_EQ(call(HookBufferPlay, {buffer, 0, 0, 0}), DSERR_GENERIC);
    EXPECT_EQ(call(HookBufferIgnored1, {buffer, 0}), DSERR_GENERIC);
}

TEST_F(BufferHooksTest, CreationWithoutGuestMemoryFailsCleanly) {
    const size_t voices = Voices().size();
    const uint32_t descriptor = m_scratch;
    GuestWrite32(descriptor + 8, 0xF0000000); // more data than guest memory holds
    GuestWrite32(descriptor + 12, 0);
    // A nonzero marker, so the zero read afterwards proves that the failing hook wrote the result
    // word.
    GuestWrite32(Out(), 0xDEAD);
    EXPECT_EQ(call(HookCreateBuffer, {descriptor, Out()}), DSERR_OUTOFMEMORY);
    EXPECT_EQ(GuestRead32(Out()), 0u);
    // The failed creation must not leave a voice behind in the map.
    EXPECT_EQ(Voices().size(), voices);
}

TEST_F(BufferHooksTest, RegionsAreCheckedAgainstTheBuffer) {
    const uint32_t buffer = Create(1000);
    // The rows run in order on one buffer, and the last four columns are the state after the call,
    // so a refused call repeats the regions of the row before. Length 0 means up to the end: start
    // 1000 of 1000 bytes is accepted and gives 0. Setting the play region also resets the loop
    // region to cover it. Loop offsets count from the play region's start, so a loop at 100 inside
    // 400 bytes leaves 300, and 401 is refused.
    struct Case {
        dsound::Hook hook;
        uint32_t start, length, result, play_start, play_length, loop_start, loop_length;
    } cases[] = {
        {HookBufferPlayRegion, 0, 0, DS_OK, 0, 1000, 0, 1000},
        {HookBufferPlayRegion, 1000, 0, DS_OK, 1000, 0, 0, 0},
        {HookBufferPlayRegion, 1001, 0, DSERR_INVALIDCALL, 1000, 0, 0, 0},
        {HookBufferPlayRegion, 500, 501, DSERR_INVALIDCALL, 1000, 0, 0, 0},
        {HookBufferPlayRegion, 100, 400, DS_OK, 100, 400, 0, 400},
        {HookBufferLoopRegion, 100, 0, DS_OK, 100, 400, 100, 300},
        {HookBufferLoopRegion, 401, 0, DSERR_INVALIDCALL, 100, 400, 100, 300},
        {HookBufferLoopRegion, 0xFFFFFFF0, 0x20, DSERR_INVALIDCALL, 100, 400, 100, 300},
    };
    // The last row guards the bounds check against 32-bit wrap-around: 0xFFFFFFF0 + 0x20 becomes
    // 0x10, which would look as if it fitted.
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.hook, {buffer, c.start, c.length}), c.result)
            << c.start << "," << c.length;
        const Voice& voice = VoiceOf(buffer);
        EXPECT_EQ(voice.playStart, c.play_start);
        EXPECT_EQ(voice.playLength, c.play_length);
        EXPECT_EQ(voice.loopStart, c.loop_start);
        EXPECT_EQ(voice.loopLength, c.loop_length);
    }
}

TEST_F(BufferHooksTest, CursorsInBytesOfThePlayRegion) {
    const uint32_t pcm = Create(40000);
    // Stereo 16-bit frames take 4 bytes and the fraction is dropped, so frame 1000 is byte 4000.
    // The second cursor is expected 1024 bytes further on, wrapped at the buffer's size.
    VoiceOf(pcm).position = 1000.7;
    EXPECT_EQ(call(HookBufferCursors, {pcm, Out(0), Out(1)}), DS_OK);
    EXPECT_EQ(GuestRead32(Out(0)), 4000u);
    EXPECT_EQ(GuestRead32(Out(1)), (4000u + 1024u) % 40000u);

    const uint32_t adpcm = Create(7200, 2, 0, FORMAT_XBOX_ADPCM);
    // A stereo ADPCM block is 72 bytes for 64 frames. Frame 130 lies in the third block, so the
    // cursor is 2 * 72 = 144; the second result pointer may be 0.
    VoiceOf(adpcm).position = 130;
    EXPECT_EQ(call(HookBufferCursors, {adpcm, Out(0), 0}), DS_OK);
    EXPECT_EQ(GuestRead32(Out(0)), 144u);
    // Byte 150 lies inside the block that starts at 144, so the position goes back to that block's
    // first frame, 128.
    EXPECT_EQ(call(HookBufferSetCursor, {adpcm, 150}), DS_OK);
    EXPECT_EQ(VoiceOf(adpcm).position, 128.0);
    EXPECT_EQ(VoiceOf(adpcm).notifyCursor, 128);
}

TEST_F(BufferHooksTest, LockTreatsTheBufferAsARing) {
    const uint32_t buffer = Create(1000);
    const uint32_t data = VoiceOf(buffer).dataAddress;
    // Offset 900 with 300 bytes splits into 100 at the end and 200 from the start. Offset 2500 is
    // taken modulo 1000. With flag 1 the count of 5 is ignored and the whole buffer is returned. A
    // lock that does not wrap writes 0 for the second address and length.
    struct Case {
        uint32_t offset, count, flags, address1, length1, address2, length2;
    } cases[] = {
        {900, 300, 0, data + 900, 100, data, 200},
        {2500, 100, 0, data + 500, 100, 0, 0},
        {0, 5, 1, data, 1000, 0, 0},
        {100, 5000, 0, data + 100, 900, data, 100}, // cut to the buffer's size
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(HookBufferLock,
                       {buffer, c.offset, c.count, Out(0), Out(1), Out(2), Out(3), c.flags}),
                  DS_OK);
        EXPECT_EQ(GuestRead32(Out(0)), c.address1) << c.offset;
        EXPECT_EQ(GuestRead32(Out(1)), c.length1) << c.offset;
        EXPECT_EQ(GuestRead32(Out(2)), c.address2) << c.offset;
        EXPECT_EQ(GuestRead32(Out(3)), c.length2) << c.offset;
    }
    // A buffer of 0 bytes has no ring to take the offset in, so the lock is refused.
    const uint32_t empty = Create(0);
    EXPECT_EQ(call(HookBufferLock, {empty, 0, 4, Out(0), Out(1), 0, 0, 0}), DSERR_GENERIC);
}

TEST_F(BufferHooksTest, VolumeAndHeadroomInHundredthsOfADecibel) {
    const uint32_t buffer = Create(16);
    // Volume is given as a negative number and headroom as a positive attenuation, so -600 and 600
    // both mean 6 dB down: 10^(-6/20) is about 0.501. A value of 10000 either way gives exact
    // silence. The rows share one voice, which is why the volume gain stays 0 in the headroom
    // rows.
    struct Case {
        dsound::Hook hook;
        uint32_t value;
        float volume_gain, headroom_gain;
    } cases[] = {
        {HookBufferVolume, static_cast<uint32_t>(-600), 0.5011872f, DEFAULT_HEADROOM_GAIN},
        {HookBufferVolume, static_cast<uint32_t>(-10000), 0.0f, DEFAULT_HEADROOM_GAIN},
        {HookBufferHeadroom, 600, 0.0f, 0.5011872f},
        {HookBufferHeadroom, 10000, 0.0f, 0.0f},
        {HookBufferHeadroom, 0, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.hook, {buffer, c.value}), DS_OK);
        EXPECT_NEAR(VoiceOf(buffer).volumeGain, c.volume_gain, 1e-6);
        EXPECT_NEAR(VoiceOf(buffer).headroomGain, c.headroom_gain, 1e-6);
    }
}

TEST_F(BufferHooksTest, PlayStopPauseAndStatus) {
    const uint32_t buffer = Create(4000);
    Voice& voice = VoiceOf(buffer);
    // Values a fresh voice would not show, so the checks below can tell what Play keeps and what
    // it resets.
    voice.position = 50;
    voice.lastGainsValid = 1;
    EXPECT_EQ(call(HookBufferPlay, {buffer, 0, 0, 1}), DS_OK);
    EXPECT_EQ(voice.playing, 1);
    EXPECT_EQ(voice.looping, 1);
    EXPECT_EQ(voice.lastGainsValid, 0);
    // Play puts the notification cursor one frame before the position: 49 for frame 50, and -1
    // after the restart at 0.
    EXPECT_EQ(voice.notifyCursor, 49);
    EXPECT_EQ(call(HookBufferStatus, {buffer, Out()}), DS_OK);
    // The status word combines playing (1) and looping (4).
    EXPECT_EQ(GuestRead32(Out()), 5u);
    voice.position = 70;
    EXPECT_EQ(call(HookBufferPlay, {buffer, 0, 0, 2 | 4}), DS_OK); // restart, held for the start
    EXPECT_EQ(voice.position, 0.0);
    EXPECT_EQ(voice.heldForSync, 1);
    EXPECT_EQ(voice.notifyCursor, -1);
    EXPECT_EQ(call(HookBufferPause, {buffer, 1}), DS_OK);
    EXPECT_EQ(voice.paused, 1);
    // Pausing also drops the hold that the synchronised play set, and resuming does not bring it
    // back into play here.
    EXPECT_EQ(voice.heldForSync, 0);
    EXPECT_EQ(call(HookBufferPause, {buffer, 0}), DS_OK);
    EXPECT_EQ(voice.paused, 0);
    voice.position = 12;
    EXPECT_EQ(call(HookBufferStop, {buffer}), DS_OK);
    EXPECT_EQ(voice.playing, 0);
    EXPECT_EQ(voice.position, 12.0); // a later play resumes here
    EXPECT_EQ(call(HookBufferStatus, {buffer, Out()}), DS_OK);
    EXPECT_EQ(GuestRead32(Out()), 0u);
    EXPECT_EQ(call(HookBufferStopWithTime, {buffer, 1, 2, 3}), DS_OK);
}

TEST_F(BufferHooksTest, NotificationPositionsAreChecked) {
    const uint32_t buffer = Create(1000);
    const uint32_t array = m_scratch + 1024;
    // Pairs of byte offset and event value. 0xFFFFFFFF stands for the stop of the buffer and is
    // accepted, while 1000 is one past the last byte of a 1000-byte buffer and is refused.
    const uint32_t entries[][2] = {{0, 0x11}, {0xFFFFFFFF, 0x12}, {1000, 0x13}, {10, 0x14}};
    for (uint32_t k = 0; k < 4; ++k) {
        GuestWrite32(array + 8 * k, entries[k][0]);
        GuestWrite32(array + 8 * k + 4, entries[k][1]);
    }
    // A nonzero count with a null array is refused; a count of 0 with a null array, further down,
    // clears the list.
    EXPECT_EQ(call(HookBufferNotifications, {buffer, 1, 0}), DSERR_INVALIDCALL);
    EXPECT_EQ(call(HookBufferNotifications, {buffer, 4, array}), DSERR_INVALIDCALL);
    EXPECT_EQ(VoiceOf(buffer).notifications.size(), 2u); // those before the bad one
    EXPECT_EQ(call(HookBufferNotifications, {buffer, 2, array}), DS_OK);
    EXPECT_EQ(call(HookBufferNotifications, {buffer, 0, 0}), DS_OK);
    EXPECT_TRUE(VoiceOf(buffer).notifications.empty());
}

TEST_F(BufferHooksTest, SetDataOwnsWhatItAllocates) {
    const uint32_t buffer = Create(0);
    EXPECT_EQ(call(HookBufferSetData, {buffer, 0, 4096}), DS_OK);
    const uint32_t first = VoiceOf(buffer).ownedData;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(memory::ContiguousSize(first), 4096u);
    EXPECT_EQ(call(HookBufferSetData, {buffer, 0, 4096}), DS_OK);
    const uint32_t second = VoiceOf(buffer).ownedData;
    EXPECT_NE(second, 0u);
    // The allocator may hand out the freed address again. Then the size is that of the new block;
    // otherwise 0 shows that the old block was released.
    EXPECT_EQ(memory::ContiguousSize(first), first == second ? 4096u : 0u);
    // The same address and size again change nothing.
    EXPECT_EQ(call(HookBufferPlayRegion, {buffer, 8, 16}), DS_OK);
    EXPECT_EQ(call(HookBufferSetData, {buffer, second, 4096}), DS_OK);
    // The play region set just before survives, which shows that the repeated call did not reset
    // it.
    EXPECT_EQ(VoiceOf(buffer).playStart, 8u);
    // The game's own data: the runtime's block is freed.
    const uint32_t own = memory::AllocateContiguous(64, 0, 0xFFFFFFFF, 4);
    EXPECT_EQ(call(HookBufferSetData, {buffer, own, 64}), DS_OK);
    EXPECT_EQ(memory::ContiguousSize(second), 0u);
    EXPECT_EQ(VoiceOf(buffer).ownedData, 0u);
    // New data resets the play region to the whole of it, so the earlier start of 8 is gone.
    EXPECT_EQ(VoiceOf(buffer).playStart, 0u);
    EXPECT_EQ(VoiceOf(buffer).playLength, 64u);
    // Without guest memory the buffer has no data.
    EXPECT_EQ(call(HookBufferSetData, {buffer, 0, 0xF0000000}), DSERR_OUTOFMEMORY);
    EXPECT_EQ(VoiceOf(buffer).dataAddress, 0u);
    EXPECT_EQ(VoiceOf(buffer).bufferBytes, 0u);
}

TEST_F(BufferHooksTest, MixbinsFormatAnd3DParameters) {
    const uint32_t buffer = Create(64, 1);
    const uint32_t list = m_scratch + 1024;
    const uint32_t pairs = m_scratch + 1100;
    GuestWrite32(list, 40);
    GuestWrite32(list + 4, pairs);
    // Bin 32 + k becomes bin k for the first 32 pairs, each with volume -k. Were pair 32 read as
    // well, it would land on bin 0 again.
    for (uint32_t k = 0; k < 40; ++k) {
        GuestWrite32(pairs + 8 * k, 32 + k); // taken modulo 32
        GuestWrite32(pairs + 8 * k + 4, static_cast<uint32_t>(-static_cast<int32_t>(k)));
    }
    EXPECT_EQ(call(HookBufferMixbinVolumes, {buffer, list}), DS_OK);
    EXPECT_EQ(VoiceOf(buffer).mixbinVolumes[31], -31); // the first 32 pairs only
    // Setting volumes does not change which bins the voice is routed to; that is left to
    // HookBufferMixbins, which takes at most 8 of the 10 pairs offered below.
    EXPECT_EQ(VoiceOf(buffer).mixbinCount, 0);
    GuestWrite32(list, 10);
    EXPECT_EQ(call(HookBufferMixbins, {buffer, list}), DS_OK);
    EXPECT_EQ(VoiceOf(buffer).mixbinCount, 8);
    EXPECT_EQ(VoiceOf(buffer).mixbins[7], 7);

    const uint32_t format = m_scratch + 2048;
    GuestWrite32(format, 0x0000 | 0 << 16); // tag 0, channels 0: read as PCM, one channel
    GuestWrite32(format + 4, 22050);
    // Block align is given as 0 with 8 bits per sample, and the voice is expected to hold 1, the
    // size of one mono 8-bit frame.
    GuestWrite32(format + 12, 0 | 8u << 16);
    // A frequency set earlier must not outlive a format change; the hook puts it back to 0.
    VoiceOf(buffer).frequency = 1234;
    EXPECT_EQ(call(HookBufferFormat, {buffer, format}), DS_OK);
    EXPECT_EQ(VoiceOf(buffer).channels, 1);
    EXPECT_EQ(VoiceOf(buffer).blockAlign, 1);
    EXPECT_EQ(VoiceOf(buffer).bitsPerSample, 8);
    EXPECT_EQ(VoiceOf(buffer).frequency, 0u);

    // The fields checked here are the position at offsets 4 to 12, the minimum and maximum
    // distance at 52 and 56, and the mode at 60.
    const uint32_t record = m_scratch + 3000;
    GuestWrite32(record + 4, guesttest::FloatBits(1.0f));
    GuestWrite32(record + 8, guesttest::FloatBits(2.0f));
    GuestWrite32(record + 12, guesttest::FloatBits(3.0f));
    GuestWrite32(record + 52, guesttest::FloatBits(4.0f));
    GuestWrite32(record + 56, guesttest::FloatBits(5.0f));
    GuestWrite32(record + 60, 1);
    EXPECT_EQ(call(HookBuffer3DParameters, {buffer, record, 0}), DS_OK);
    EXPECT_EQ(VoiceOf(buffer).position3D[2], 3.0f);
    EXPECT_EQ(VoiceOf(buffer).minDistance, 4.0f);
    EXPECT_EQ(VoiceOf(buffer).maxDistance, 5.0f);
    EXPECT_EQ(VoiceOf(buffer).mode3D, 1u);
    EXPECT_EQ(call(HookBufferRolloffCurve, {buffer, record, 100, 0}), DS_OK);
    // The curve was offered with 100 points and is cut to 64.
    EXPECT_EQ(VoiceOf(buffer).rolloffCurve.size(), 64u);
    // Float arguments travel as their bit patterns in 32-bit argument words.
    EXPECT_EQ(call(HookBufferPosition, {buffer, guesttest::FloatBits(7), guesttest::FloatBits(8),
                                        guesttest::FloatBits(9), 0}),
              DS_OK);
    EXPECT_EQ(VoiceOf(buffer).position3D[0], 7.0f);
    EXPECT_EQ(call(HookBufferMaxDistance, {buffer, guesttest::FloatBits(50), 0}), DS_OK);
    EXPECT_EQ(VoiceOf(buffer).maxDistance, 50.0f);
}

TEST_F(BufferHooksTest, HooksJournalTheVoiceAndCreationIsUndone) {
    // The creation belongs to frame 1 and the volume change to frame 2. Rolling back to 2 undoes
    // just the volume, and rolling back to 1 then removes the voice as well.
    journal::Begin(1);
    const uint32_t buffer = Create(64);
    journal::Advance(2);
    EXPECT_EQ(call(HookBufferVolume, {buffer, static_cast<uint32_t>(-600)}), DS_OK);
    journal::Rollback(2);
    EXPECT_EQ(VoiceOf(buffer).volumeGain, 1.0f);
    journal::Rollback(1);
    EXPECT_EQ(FindVoice(buffer), nullptr);
}

TEST_F(BufferHooksTest, NotificationsSignalTheirEventsAsThePositionPasses) {
    const uint32_t buffer = Create(400, 1); // 200 mono frames
    const auto early = kernel::MakeEvent(true, false);
    const auto late = kernel::MakeEvent(true, false);
    const auto at_stop = kernel::MakeEvent(true, false);
    const uint32_t array = m_scratch + 1024;
    // Mono 16-bit frames take 2 bytes, so offset 20 is frame 10 and offset 300 is frame 150; the
    // last entry waits for the stop.
    const uint32_t entries[][2] = {{20, kernel::CreateHandle(early)},
                                   {300, kernel::CreateHandle(late)},
                                   {0xFFFFFFFF, kernel::CreateHandle(at_stop)}};
    for (uint32_t k = 0; k < 3; ++k) {
        GuestWrite32(array + 8 * k, entries[k][0]);
        GuestWrite32(array + 8 * k + 4, entries[k][1]);
    }
    EXPECT_EQ(call(HookBufferNotifications, {buffer, 3, array}), DS_OK);
    EXPECT_EQ(call(HookBufferPlay, {buffer, 0, 0, 0}), DS_OK);
    // Sized for the larger of the two mixes below, with MIXBINS floats per frame.
    std::vector<float> block(160 * MIXBINS);
    {
        // Mix is called directly here, not through a hook, so the test takes the lock itself.
        Guard lock(Lock());
        VoiceOf(buffer).Mix(block.data(), 100); // frames 0..99: the offset 20 (frame 10) passes
    }
    EXPECT_EQ(early->signal_state, 1);
    EXPECT_EQ(late->signal_state, 0);
    EXPECT_EQ(at_stop->signal_state, 0);
    {
        Guard lock(Lock());
        // Just 100 of the 200 frames are left, so this mix passes frame 150 and then reaches the
        // end, which counts as a stop.
        VoiceOf(buffer).Mix(block.data(), 160); // past the end: stops and signals the rest
    }
    EXPECT_EQ(late->signal_state, 1);
    EXPECT_EQ(at_stop->signal_state, 1);
    EXPECT_EQ(VoiceOf(buffer).playing, 0);
}

TEST_F(BufferHooksTest, StopSignalsStopEventsOnlyWhenPlaying) {
    const uint32_t buffer = Create(400, 1);
    const auto at_stop = kernel::MakeEvent(true, false);
    const uint32_t array = m_scratch + 1024;
    GuestWrite32(array, 0xFFFFFFFF);
    GuestWrite32(array + 4, kernel::CreateHandle(at_stop));
    EXPECT_EQ(call(HookBufferNotifications, {buffer, 1, array}), DS_OK);
    // The buffer has not been played yet, so this stop changes nothing and must leave the event
    // unsignalled.
    EXPECT_EQ(call(HookBufferStop, {buffer}), DS_OK);
    EXPECT_EQ(at_stop->signal_state, 0);
    EXPECT_EQ(call(HookBufferPlay, {buffer, 0, 0, 0}), DS_OK);
    EXPECT_EQ(call(HookBufferStop, {buffer}), DS_OK);
    EXPECT_EQ(at_stop->signal_state, 1);
}

} // namespace
