/*
 * Drives the stream hooks the way guest code would, with descriptors, packets and results laid out
 * in one scratch block of guest memory. Submitted packets queue on a Voice; mixing or flushing
 * completes them and writes their status words, while their callbacks wait until do-work, a flush
 * or the last release of the stream, or the sound thread runs them. Where a test needs playback it
 * calls Mix itself under the audio lock, then checks the guest words and the recorded callbacks.
 */
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/journal.h"
#include "runtime/shell/game_code.h"
#include "tests/audio/audio_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

using namespace dsound;
using audiotest::GuestRead32;
using audiotest::GuestWrite32;

struct Callback {
    uint32_t context, packet_context, status;
};
// RecordCallback can run on the sound thread as well as on the test's own, hence the lock. The
// list outlives each test, so SetUp empties it.
std::vector<Callback> callbacks;
std::mutex callbacks_lock;

// The stream's completion callback as guest code: stdcall (context, packet context, status).
void RecordCallback(X86Context& context, uint8_t*) {
    std::lock_guard lock(callbacks_lock);
    // On entry esp points at the return address, so the three arguments start at esp + 4.
    callbacks.push_back({audiotest::GuestRead32(context.esp + 4),
                         audiotest::GuestRead32(context.esp + 8),
                         audiotest::GuestRead32(context.esp + 12)});
    // A stdcall function removes its own arguments: 4 bytes of return address plus 3 * 4 bytes of
    // arguments make 16. Any other amount would leave the guest stack shifted after the call.
    context.esp += 16;
}

class StreamHooksTest : public ::testing::Test {
protected:
    // The driver name set here matches no SDL driver, so no real device should play the streams
    // and the tests decide when frames are mixed.
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        ASSERT_TRUE(memory::Reserve());
        m_scratch = memory::AllocateSystem(8192, 16);
        // The fixture is built anew for each test, but the static registers the callback once per
        // process and its guest address is reused.
        static const uint32_t callback = registerHostCallback(RecordCallback);
        m_callback = callback;
        callbacks.clear();
        // A fresh do-work stamp keeps the "dsound" thread from running the callbacks itself.
        call(HookDoWork, {});
    }
    // Ends the journal here so that a test stopped early by a failed assertion does not leave one
    // running for the next test.
    void TearDown() override { journal::End(); }

    uint32_t Create(uint32_t flags, uint32_t max_packets, bool with_callback,
                    uint16_t tag = FORMAT_PCM, uint16_t channels = 2) {
        const uint32_t descriptor = m_scratch;
        const uint32_t format = m_scratch + 64;
        // The format packs two 16-bit fields per word: tag and channels here, block size and bits
        // per sample at + 12. For stereo the latter holds 4 and 16, and it is written the same way
        // for an ADPCM tag.
        GuestWrite32(format, tag | uint32_t{channels} << 16);
        GuestWrite32(format + 4, 48000);
        GuestWrite32(format + 12, uint32_t{2u * channels} | 16u << 16);
        GuestWrite32(descriptor, flags);
        GuestWrite32(descriptor + 4, max_packets);
        GuestWrite32(descriptor + 8, format);
        GuestWrite32(descriptor + 12, with_callback ? m_callback : 0);
        GuestWrite32(descriptor + 16, 0xC0DE);
        GuestWrite32(descriptor + 20, 0);
        EXPECT_EQ(call(HookCreateStream, {descriptor, Out()}), DS_OK);
        // Other hooks write their results to Out() as well, so the stream's address has to be read
        // back before the next call.
        return GuestRead32(Out());
    }
    // Packet k: 16 bytes of data, its completed-size and status words, context 0x100 + k.
    uint32_t Packet(uint32_t k) {
        // Each packet owns a 64-byte slot: the descriptor at its start, the completed-size word at
        // + 32 and the status word at + 36. The descriptor points at those two words, and the
        // hooks write through the pointers. Slots run from 1024 up to the data at 4096, so k must
        // stay below 48.
        const uint32_t packet = m_scratch + 1024 + 64 * k;
        GuestWrite32(packet, m_scratch + 4096 + 64 * k);
        // At 4 bytes per stereo frame, 16 bytes are 4 frames; the frame counts passed to Mix in
        // the tests build on this.
        GuestWrite32(packet + 4, 16);
        GuestWrite32(packet + 8, packet + 32);
        GuestWrite32(packet + 12, packet + 36);
        GuestWrite32(packet + 16, 0x100 + k);
        return packet;
    }
    uint32_t StatusWord(uint32_t k) const { return GuestRead32(m_scratch + 1024 + 64 * k + 36); }
    uint32_t SizeWord(uint32_t k) const { return GuestRead32(m_scratch + 1024 + 64 * k + 32); }
    uint32_t Out(uint32_t k = 0) const { return m_scratch + 512 + 4 * k; }

    GuestCall call;
    uint32_t m_scratch = 0;
    uint32_t m_callback = 0;
};

TEST_F(StreamHooksTest, CreationWritesTheMethodTablesAndReadsTheDescriptor) {
    const uint32_t stream = Create(0, 0, true);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(GuestRead32(stream), SOUND_EDITION.streamMethodTable[0]);
    EXPECT_EQ(GuestRead32(stream + 4), SOUND_EDITION.streamMethodTable[1]);
    Guard lock(Lock());
    const Voice& voice = *FindVoice(stream);
    EXPECT_EQ(voice.isStream, 1);
    // The descriptor asked for 0 packets, which is raised to 1.
    EXPECT_EQ(voice.maxPackets, 1u);
    EXPECT_EQ(voice.callback, m_callback);
    EXPECT_EQ(voice.callbackContext, 0xC0DEu);
    EXPECT_FLOAT_EQ(voice.headroomGain, DEFAULT_HEADROOM_GAIN);
    EXPECT_EQ(voice.firstThread, 0u); // stream hooks leave the thread marks alone
    // Flag 0x10 makes the stream 3D, and such a stream starts at full gain instead of the default
    // headroom.
    const Voice& spatial = *FindVoice(Create(0x10, 1, false));
    EXPECT_EQ(spatial.is3D, 1);
    EXPECT_EQ(spatial.headroomGain, 1.0f);
}

TEST_F(StreamHooksTest, StatusFollowsTheQueueAndPacketsArePending) {
    const uint32_t stream = Create(0, 2, false);
    std::vector<uint32_t> status;
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(call(HookStreamStatus, {stream, Out()}), DS_OK);
        status.push_back(GuestRead32(Out()));
        // A nonzero value put here first shows that submitting clears the completed size, not that
        // it happened to be zero.
        GuestWrite32(m_scratch + 1024 + 64 * k + 32, 0x55);
        EXPECT_EQ(call(HookStreamSubmitPacket, {stream, Packet(k), 0}), DS_OK);
        EXPECT_EQ(StatusWord(k), PACKET_PENDING);
        EXPECT_EQ(SizeWord(k), 0u);
    }
    // Status is read before each submit, with 0, 1 and 2 packets queued against a maximum of 2. It
    // is 1 while there is room and 0 once the queue is full, yet the third submit still succeeds.
    EXPECT_EQ(status, (std::vector<uint32_t>{1, 1, 0}));
    Guard lock(Lock());
    EXPECT_EQ(FindVoice(stream)->packets.size(), 3u); // not limited by maxPackets
    EXPECT_EQ(call(HookStreamSubmitPacket, {stream, 0, 0}), DS_OK);
}

TEST_F(StreamHooksTest, FlushRunsTheCallbacksBeforeReturning) {
    const uint32_t stream = Create(0, 4, true);
    call(HookStreamSubmitPacket, {stream, Packet(0), 0});
    call(HookStreamSubmitPacket, {stream, Packet(1), 0});
    EXPECT_EQ(call(HookStreamFlush, {stream}), DS_OK);
    // Do-work has not been called since SetUp, so both callbacks must come from the flush, in the
    // order of submission.
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0].context, 0xC0DEu);
    EXPECT_EQ(callbacks[0].packet_context, 0x100u);
    EXPECT_EQ(callbacks[1].packet_context, 0x101u);
    EXPECT_EQ(callbacks[1].status, PACKET_FLUSHED);
    EXPECT_EQ(StatusWord(0), PACKET_FLUSHED);
    EXPECT_EQ(StatusWord(1), PACKET_FLUSHED);
}

TEST_F(StreamHooksTest, CompletionsWaitForDoWorkOrTheFlushOfTheirStream) {
    const uint32_t stream = Create(0, 4, true);
    call(HookStreamSubmitPacket, {stream, Packet(0), 0});
    call(HookStreamSubmitPacket, {stream, Packet(1), 0});
    {
        Guard lock(Lock());
        Voice& voice = *FindVoice(stream);
        std::vector<float> block(8 * MIXBINS);
        // Five frames use up the 4 of packet 0 and one of packet 1, which therefore stays in the
        // queue, partly played.
        voice.Mix(block.data(), 5); // the first packet (4 frames) completes
    }
    EXPECT_TRUE(callbacks.empty());
    // The guest's status and size words are written as soon as the packet completes, before its
    // callback has run.
    EXPECT_EQ(StatusWord(0), 0u);
    EXPECT_EQ(SizeWord(0), 16u);
    // A flush also runs the stream's callbacks still waiting in the queue, in order.
    EXPECT_EQ(call(HookStreamFlush, {stream}), DS_OK);
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0].status, 0u);
    // Packet 1 had started to play but not finished, so it counts as flushed, while packet 0 keeps
    // its status of 0.
    EXPECT_EQ(callbacks[1].status, PACKET_FLUSHED);

    call(HookStreamSubmitPacket, {stream, Packet(2), 0});
    {
        Guard lock(Lock());
        std::vector<float> block(8 * MIXBINS);
        FindVoice(stream)->Mix(block.data(), 5);
    }
    EXPECT_EQ(call(HookDoWork, {}), DS_OK);
    ASSERT_EQ(callbacks.size(), 3u);
    EXPECT_EQ(callbacks[2].packet_context, 0x102u);
}

TEST_F(StreamHooksTest, DiscontinuityAndFlushWithTime) {
    const uint32_t stream = Create(0, 4, false);
    call(HookStreamSubmitPacket, {stream, Packet(0), 0});
    EXPECT_EQ(call(HookStreamDiscontinuity, {stream}), DS_OK);
    {
        Guard lock(Lock());
        Voice& voice = *FindVoice(stream);
        // With a packet still queued, a discontinuity just marks the stream to finish. Mixing 8
        // frames then outlasts the packet's 4, and the 4 missing ones are not counted as dry
        // frames.
        EXPECT_EQ(voice.finishPending, 1);
        std::vector<float> block(8 * MIXBINS);
        voice.Mix(block.data(), 8); // plays out, then the stream goes idle
        EXPECT_EQ(voice.streamActive, 0);
        EXPECT_EQ(voice.dryFrames, 0u);
    }
    call(HookStreamSubmitPacket, {stream, Packet(1), 0});
    // Pausing first lets the check after the next discontinuity show that the immediate flush also
    // clears the pause.
    EXPECT_EQ(call(HookStreamPause, {stream, 1}), DS_OK);
    {
        Guard lock(Lock());
        FindVoice(stream)->packets.clear(); // an active stream with an empty queue
    }
    EXPECT_EQ(call(HookStreamDiscontinuity, {stream}), DS_OK);
    {
        Guard lock(Lock());
        EXPECT_EQ(FindVoice(stream)->streamActive, 0); // flushed at once
        EXPECT_EQ(FindVoice(stream)->paused, 0);
    }
    call(HookStreamSubmitPacket, {stream, Packet(2), 0});
    {
        Guard lock(Lock());
        FindVoice(stream)->streamActive = 0; // idle with a packet: flags 1 leave it
    }
    EXPECT_EQ(call(HookStreamFlushWithTime, {stream, 0, 0, 1}), DS_OK);
    EXPECT_EQ(StatusWord(2), PACKET_PENDING);
    // With flags 0 the flush takes the packet even from an idle stream, unlike the call with flags
    // 1 above.
    EXPECT_EQ(call(HookStreamFlushWithTime, {stream, 0, 0, 0}), DS_OK);
    EXPECT_EQ(StatusWord(2), PACKET_FLUSHED);
}

TEST_F(StreamHooksTest, InformationReferencesAndRelease) {
    const uint32_t adpcm = Create(0, 1, false, FORMAT_XBOX_ADPCM, 2);
    EXPECT_EQ(call(HookStreamInformation, {adpcm, Out()}), DS_OK);
    EXPECT_EQ(GuestRead32(Out()), 3u);
    // The ADPCM block size is 36 bytes * 2 channels = 72, not the 4 that Create wrote into the
    // format. The PCM stream below does report 4.
    EXPECT_EQ(GuestRead32(Out(1)), 72u);
    const uint32_t stream = Create(0, 1, true);
    EXPECT_EQ(call(HookStreamInformation, {stream, Out()}), DS_OK);
    EXPECT_EQ(GuestRead32(Out(1)), 4u);

    EXPECT_EQ(call(HookStreamAddRef, {stream}), 2u);
    EXPECT_EQ(call(HookStreamRelease, {stream}), 1u);
    call(HookStreamSubmitPacket, {stream, Packet(0), 0});
    EXPECT_EQ(call(HookStreamRelease, {stream}), 0u);
    EXPECT_EQ(callbacks.size(), 1u); // the flushed packet's callback ran before the return
    // The last release removed the stream, so a hook that looks it up fails, while one that does
    // no lookup still returns DS_OK.
    EXPECT_EQ(call(HookStreamVolume, {stream, 0}), DSERR_GENERIC);
    EXPECT_EQ(call(HookStreamIgnoredNoLookup, {stream, 0}), DS_OK);
}

TEST_F(StreamHooksTest, UndoingTheFrameOfAStreamsCreationRemovesIt) {
    journal::Begin(1);
    const uint32_t stream = Create(0, 1, true);
    call(HookStreamSubmitPacket, {stream, Packet(0), 0});
    journal::Advance(2);
    journal::Rollback(1);
    Guard lock(Lock());
    // The stream was created inside frame 1, so rolling back to that frame removes the voice along
    // with its queued packet.
    EXPECT_EQ(FindVoice(stream), nullptr);
}

TEST_F(StreamHooksTest, WithoutDoWorkTheSoundThreadRunsTheCallbacksInOrder) {
    const uint32_t stream = Create(0, 4, true);
    for (uint32_t k = 0; k < 3; ++k) {
        call(HookStreamSubmitPacket, {stream, Packet(k), 0});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // do-work is now too old
    {
        Guard lock(Lock());
        std::vector<float> block(16 * MIXBINS);
        // Three packets of 4 frames are 12, and the 13th frame takes the mix past the end of the
        // last one.
        FindVoice(stream)->Mix(block.data(), 13);
    }
    // Waits up to 200 * 10 ms = 2 s for the sound thread. The lock is released before each sleep,
    // since RecordCallback needs it to add an entry.
    for (int k = 0; k < 200; ++k) {
        {
            std::lock_guard lock(callbacks_lock);
            if (callbacks.size() == 3) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(callbacks_lock);
    ASSERT_EQ(callbacks.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(callbacks[k].packet_context, 0x100 + k);
        EXPECT_EQ(callbacks[k].status, 0u);
    }
}

TEST_F(StreamHooksTest, TraceSwitchIsOnWhenTheVariableExistsEvenEmpty) {
    EXPECT_TRUE(dsound::TraceOn()); // the test program runs with XBE_DSOUND_TRACE set to ""
}

} // namespace
