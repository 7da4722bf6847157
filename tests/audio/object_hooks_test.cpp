/*
 * Calls the object, buffer and stream hooks with guest argument lists and checks the result codes,
 * the guest memory they write and the engine state they change. A separate test builds a small
 * image and function table by hand and checks which library functions the audit lists. The
 * listener and the voices are reached through global functions and can outlive a test, so the
 * tests that change them put the listener back or erase their voices.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/devices/audio/audit.h"
#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/listener.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/journal.h"
#include "runtime/shell/game_code.h"
#include "tests/audio/audio_fixture.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

using namespace dsound;
using audiotest::GuestRead32;
using audiotest::GuestWrite32;
using guesttest::FloatBits;

class ObjectHooksTest : public ::testing::Test {
protected:
    // The driver name is set before a hook can start sound output, so the tests need no audio
    // device. Guest memory has to be reserved before the scratch block is allocated from it.
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        ASSERT_TRUE(memory::Reserve());
        m_scratch = memory::AllocateSystem(4096, 16);
    }
    // Ends the journal even when a test stops at a failed assertion, so it does not stay open for
    // the next test.
    void TearDown() override { journal::End(); }
    GuestCall call;
    // Guest address of 4096 bytes for out values and records, allocated anew for each test.
    uint32_t m_scratch = 0;
};

// Both calls must hand out the same object, each through its own out address.
TEST_F(ObjectHooksTest, CreationReturnsOneObject) {
    EXPECT_EQ(call(HookCreateObject, {0, m_scratch, 0}), DS_OK);
    EXPECT_EQ(call(HookCreateObject, {0, m_scratch + 4, 0}), DS_OK);
    EXPECT_NE(GuestRead32(m_scratch), 0u);
    EXPECT_EQ(GuestRead32(m_scratch), GuestRead32(m_scratch + 4));
}

TEST_F(ObjectHooksTest, HeadroomListenerAndRecords) {
    // The 9 is stored as 1, not as passed. Index 32 also returns DS_OK, but entry 31 must stay 0.
    EXPECT_EQ(call(HookMixbinHeadroom, {0, 3, 9}), DS_OK);
    EXPECT_EQ(call(HookMixbinHeadroom, {0, 32, 5}), DS_OK);
    EXPECT_EQ(MixbinHeadroom()[3], 1);
    EXPECT_EQ(MixbinHeadroom()[31], 0);
    // Floats travel as their bit patterns, one per 32-bit argument slot.
    EXPECT_EQ(call(HookListenerPosition, {0, FloatBits(1), FloatBits(2), FloatBits(3), 0}), DS_OK);
    EXPECT_EQ(TheListener().position[2], 3.0f);
    // After the object come three words for the front vector and three for the top, so the sixth
    // lands in top[2].
    EXPECT_EQ(call(HookListenerOrientation, {0, FloatBits(1), 0, 0, 0, 0, FloatBits(-1), 0}),
              DS_OK);
    EXPECT_EQ(TheListener().front[0], 1.0f);
    EXPECT_EQ(TheListener().top[2], -1.0f);
    // Puts back front (0, 0, 1), top (0, 1, 0) and the position at the origin for tests that run
    // later in this process.
    call(HookListenerOrientation, {0, 0, 0, FloatBits(1), 0, FloatBits(1), 0, 0});
    call(HookListenerPosition, {0, 0, 0, 0, 0});

    // The 0xAB fill shows where clearing stops: exactly 64 bytes, as the word at 60 is 0 and the
    // one at 64 is untouched. A null record is accepted too.
    std::memset(memory::GuestBase() + m_scratch, 0xAB, 128);
    EXPECT_EQ(call(HookClearRecord, {0, m_scratch, 0}), DS_OK);
    EXPECT_EQ(GuestRead32(m_scratch + 60), 0u);
    EXPECT_EQ(GuestRead32(m_scratch + 64), 0xABABABABu);
    EXPECT_EQ(call(HookClearRecord, {0, 0, 0}), DS_OK);
    EXPECT_EQ(call(HookZeroValue, {0, m_scratch + 64}), DS_OK);
    EXPECT_EQ(GuestRead32(m_scratch + 64), 0u);
    for (Hook ignored : {HookObjectIgnored0}) {
        EXPECT_EQ(call(ignored, {}), DS_OK);
    }
    EXPECT_EQ(call(HookObjectIgnored5, {1, 2, 3, 4, 5}), DS_OK);
}

TEST_F(ObjectHooksTest, EffectDataBeforeAnyImageAndAnImageWithoutEffects) {
    EXPECT_FALSE(HasEffects());
    // Holds only while no effects image has been loaded, so these calls must come before the image
    // hook below.
    for (uint32_t index : {0u, 1u, 63u}) {
        EXPECT_EQ(call(HookWriteEffectData, {0, index, 0, m_scratch, 4, 0}), DSERR_INVALIDCALL);
        EXPECT_EQ(call(HookReadEffectData, {0, index, 0, m_scratch, 4}), DSERR_INVALIDCALL);
    }
    // Too short for a header: a 40-byte descriptor with no effects, never a null one.
    GuestWrite32(m_scratch + 8, 0x1234);
    EXPECT_EQ(call(HookEffectsImageFromMemory, {0, m_scratch, 16, 0, m_scratch + 8}), DS_OK);
    const uint32_t descriptor = GuestRead32(m_scratch + 8);
    // The next check reads through this address, so the test stops here if it is 0.
    ASSERT_NE(descriptor, 0u);
    EXPECT_EQ(GuestRead32(descriptor), 0u);
    EXPECT_FALSE(HasEffects());
    EXPECT_EQ(call(HookI3DL2Listener, {0, m_scratch, 0}), DS_OK);
}

TEST_F(ObjectHooksTest, SynchronisedStartReleasesEveryHeldVoiceAndJournalsIt) {
    {
        Guard lock(Lock());
        Voice& held = FindOrCreateVoice(0x100);
        held.heldForSync = 1;
        held.firstThread = CurrentThreadId();
        FindOrCreateVoice(0x200).heldForSync = 1;
    }
    // Begins after the voices are held, so the rollback returns to that state and not to one
    // without voices.
    journal::Begin(4);
    EXPECT_EQ(call(HookSynchronisedStart, {0}), DS_OK);
    {
        Guard lock(Lock());
        EXPECT_EQ(FindVoice(0x100)->heldForSync, 0);
        EXPECT_EQ(FindVoice(0x200)->heldForSync, 0);
    }
    journal::Rollback(4);
    Guard lock(Lock());
    // The rollback undoes the release made by the hook: heldForSync goes from 0 back to 1.
    EXPECT_EQ(FindVoice(0x100)->heldForSync, 1);
    EraseVoice(0x100);
    EraseVoice(0x200);
}

// Hooks on an address that names no voice: the lookup fails, and every hook still pops exactly
// its arguments (HookCall checks the stack pointer).
TEST_F(ObjectHooksTest, HooksPopTheirArgumentsAndNameNoVoiceWithoutOne) {
    const uint32_t none = 0x00000040;
    // args counts every word the hook pops, the object address included. HookObjectIgnored1
    // therefore takes 1, but HookBufferIgnored1 takes 2.
    struct Case {
        Hook hook;
        uint32_t args;
        uint32_t result;
    } cases[] = {
        {HookObjectIgnored1, 1, DS_OK},
        {HookObjectIgnored2, 2, DS_OK},
        {HookObjectIgnored3, 3, DS_OK},
        {HookBufferIgnored1, 2, DSERR_GENERIC},
        {HookBufferIgnored2, 3, DSERR_GENERIC},
        {HookBufferIgnored4, 5, DSERR_GENERIC},
        {HookBufferMinDistance, 3, DSERR_GENERIC},
        {HookBufferFrequency, 2, DSERR_GENERIC},
        {HookStreamIgnored1, 2, DSERR_GENERIC},
        {HookStreamIgnored2, 3, DSERR_GENERIC},
        {HookStreamIgnored4, 5, DSERR_GENERIC},
        {HookStreamHeadroom, 2, DSERR_GENERIC},
        {HookStreamMixbins, 2, DSERR_GENERIC},
        {HookStreamMixbinVolumes, 2, DSERR_GENERIC},
        {HookStreamFrequency, 2, DSERR_GENERIC},
        {HookStreamMinDistance, 3, DSERR_GENERIC},
        {HookStreamMaxDistance, 3, DSERR_GENERIC},
        {HookStreamPosition, 5, DSERR_GENERIC},
        {HookStreamPause, 2, DSERR_GENERIC},
        {HookStreamFormat, 2, DSERR_GENERIC},
        {HookStreamStatus, 2, DSERR_GENERIC},
        {HookStreamFlushWithTime, 4, DSERR_GENERIC},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> args(c.args, 0);
        args[0] = none;
        uint32_t result = 0;
        // An initializer list needs its length at compile time, so each count has its own call.
        // The default stands for 5, the one other count in the table; a row with more arguments
        // needs a new case.
        switch (c.args) {
        case 1:
            result = call(c.hook, {args[0]});
            break;
        case 2:
            result = call(c.hook, {args[0], 0});
            break;
        case 3:
            result = call(c.hook, {args[0], 0, 0});
            break;
        case 4:
            result = call(c.hook, {args[0], 0, 0, 0});
            break;
        default:
            result = call(c.hook, {args[0], 0, 0, 0, 0});
            break;
        }
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(SOUND_EDITION.hookedCount, 78u);
    std::vector<uint32_t> addresses(SOUND_EDITION.hookedAddresses,
                                    SOUND_EDITION.hookedAddresses + SOUND_EDITION.hookedCount);
    // adjacent_find compares neighbours only, so the copy is sorted first; a hit would mean an
    // address hooked twice.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

void TranslatedStub(X86Context&, uint8_t*) {}

TEST(AuditTest, ListsReachableUnhookedLibraryFunctions) {
    ASSERT_TRUE(memory::Reserve());
    ASSERT_TRUE(memory::Commit(0x00013000, 4096, memory::PAGE_READWRITE));
    // 0x13000 unhooked; 0x13010 jumps to the hooked 0x12010; 0x13020 jumps elsewhere.
    uint8_t* guest = memory::GuestBase();
    // Writes an x86 near jump: 0xE9 and a displacement counted from the end of the 5-byte
    // instruction. From 0x13010 to 0x12010 that is 0x12010 - 0x13015, which wraps to 0xFFFFEFFB, a
    // backward jump.
    const auto jump = [&](uint32_t at, uint32_t target) {
        guest[at] = 0xE9;
        const uint32_t displacement = target - (at + 5);
        std::memcpy(guest + at + 1, &displacement, 4);
    };
    jump(0x13010, 0x12010);
    jump(0x13020, 0x13000);
    static const X86FuncMapping mappings[] = {
        {0x00012010, TranslatedStub}, {0x00013000, TranslatedStub}, {0x00013010, TranslatedStub},
        {0x00013020, TranslatedStub}, {0x00013030, TranslatedStub}, {0, nullptr}};
    gamecode::Tables tables;
    tables.mappings = mappings;
    // Leaves out the closing {0, nullptr} entry.
    tables.mapping_count = 5;
    tables.code_base = 0x11000;
    tables.code_end = 0x15000;
    gamecode::Install(tables);

    xbe::Image image;
    image.sections.push_back({".text", 0x00011000, 0x4000, 0x1000, 0x4000, 0});
    const uint32_t records[][2] = {
        {0xB0123, 0x00013000}, // reported
        {0xB0124, 0x00012010}, // hooked
        {0xB0125, 0x00013010}, // a jump to a hooked function
        {0xB0126, 0x00013020}, // reported: its jump goes elsewhere
        {0xA0001, 0x00013030}, // not a DirectSound function
        {0xB0127, 0x00013040}, // no translated function
        {0xB0128, 0x00090000}, // outside the code
        {0xB0129, 0x00013030}, // past the section's file size: not read
    };
    // Large enough for .text, which ends at file offset 0x5000, and for the records placed right
    // after it.
    image.bytes.assign(0x6000, 0);
    std::memcpy(image.bytes.data() + 0x5000, records, sizeof records);
    // The file size of 7 * 8 bytes is smaller than the 64 bytes in memory, which cuts off the
    // eighth record.
    image.sections.push_back({".XTLID", 0x00020000, sizeof records, 0x5000, 7 * 8, 0});
    // Points at the first record again under a longer name. If sections were matched by prefix,
    // B0123 would be listed twice.
    image.sections.push_back({".XTLIDX", 0x00030000, 8, 0x5000, 8, 0});
    EXPECT_EQ(AuditText(image), " B0123 at 00013000 B0126 at 00013020");
    // Clears the function table, so later tests do not see these mappings.
    gamecode::Install({});
}

} // namespace
