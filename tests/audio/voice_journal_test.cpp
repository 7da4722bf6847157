/*
 * Checks that voice changes made during a journaled frame can be undone. JournalVoice must come
 * before the change, because it records the voice as it is at that moment; Rollback then restores
 * the recorded states, Commit drops older ones and End drops the rest.
 */
#include <thread>

#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/kernel/journal.h"
#include "tests/audio/adpcm_reference.h"
#include "tests/audio/audio_fixture.h"

namespace {

using audiotest::AudioTest;

class VoiceJournalTest : public AudioTest {
protected:
    void TearDown() override {
        journal::End();
        AudioTest::TearDown();
    }
};

TEST_F(VoiceJournalTest, AVoiceMadeInAnUndoneFrameDisappears) {
    journal::Begin(10);
    // The voice does not exist yet, so the entry records its absence and the rollback removes it.
    dsound::JournalVoice(0x100);
    dsound::FindOrCreateVoice(0x100).firstThread = dsound::CurrentThreadId();
    journal::Advance(11);
    journal::Rollback(10);
    EXPECT_EQ(dsound::FindVoice(0x100), nullptr);
}

TEST_F(VoiceJournalTest, OneEntryPerVoiceAndFrameMadeBeforeTheFirstChange) {
    dsound::Voice& voice = dsound::FindOrCreateVoice(0x100);
    voice.volumeGain = 0.25f;
    journal::Begin(1);
    const size_t before = dsound::JournalSize();
    dsound::JournalVoice(0x100);
    voice.volumeGain = 0.5f;
    dsound::JournalVoice(0x100);
    voice.volumeGain = 0.75f;
    EXPECT_EQ(dsound::JournalSize(), before + 1);
    journal::Advance(2);
    dsound::JournalVoice(0x100);
    voice.volumeGain = 1.0f;
    // Frame 1 recorded 0.25 and ignored the second call at 0.5; frame 2 recorded 0.75. Undoing
    // both frames ends at the oldest value, 0.25.
    journal::Rollback(1);
    EXPECT_EQ(dsound::FindVoice(0x100)->volumeGain, 0.25f);
}

TEST_F(VoiceJournalTest, OtherThreadsVoicesAreNotJournaled) {
    // This id stands for a thread other than the test's, and the next voice is marked as shared;
    // either is enough to keep a voice out of the journal.
    dsound::FindOrCreateVoice(0x100).firstThread = 0x7FFFFFFF;
    dsound::FindOrCreateVoice(0x200).shared = 1;
    journal::Begin(1);
    const size_t before = dsound::JournalSize();
    dsound::JournalVoice(0x100);
    dsound::JournalVoice(0x200);
    EXPECT_EQ(dsound::JournalSize(), before);
    // Nor are calls from a thread other than the journaling one.
    std::thread([] { dsound::JournalVoice(0x300); }).join();
    EXPECT_EQ(dsound::JournalSize(), before);
}

TEST_F(VoiceJournalTest, CommitDropsOlderFramesAndUndoDecodesAgain) {
    const std::vector<uint8_t> data = audiotest::NoiseBlocks(2, 1, 5);
    const uint32_t base = audiotest::GuestBytes(data.data(), 72);
    dsound::Voice& voice = dsound::FindOrCreateVoice(0x100);
    voice.formatTag = dsound::FORMAT_XBOX_ADPCM;
    // Decodes a block first, so the voice has a filled decode slot when the journal records it.
    voice.Sample(base, 0, 0, dsound::ReadableSpan(base, 72));
    journal::Begin(1);
    dsound::JournalVoice(0x100);
    journal::Advance(2);
    dsound::JournalVoice(0x100);
    journal::Commit(2);
    // Of the two entries, the commit drops the one of frame 1 and keeps that of frame 2.
    EXPECT_EQ(dsound::JournalSize(), 1u);
    journal::Rollback(2);
    // A restored voice comes back with both tags at -1, which matches no block, so its next Sample
    // decodes again instead of relying on old decoded data.
    EXPECT_EQ(dsound::FindVoice(0x100)->decodeTags[0], -1);
    EXPECT_EQ(dsound::FindVoice(0x100)->decodeTags[1], -1);
    journal::End();
    EXPECT_EQ(dsound::JournalSize(), 0u);
}

} // namespace
