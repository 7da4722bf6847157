#pragma once

// The DirectSound hooks. Each edition exports every one of them under its own `sub_` name (the
// guest address it replaces, or a pseudo address) and supplies SOUND_EDITION; the hooks behave
// the same in every edition. All take the DirectSound lock while they touch voices and never
// hold it while guest code runs.

#include <cstddef>
#include <cstdint>

#include "runtime/kernel/guest_abi.h"

namespace dsound {

using Hook = void (*)(X86Context& context, uint8_t* guest_base);

// Edition data, resolved at link time.
struct SoundEdition {
    const uint32_t* hookedAddresses; // every address the family's hooks are exported under
    size_t hookedCount;
    uint32_t creationHookAddress;  // the object creation hook's guest address, for the audit
    uint32_t streamMethodTable[2]; // written into the first two words of every stream object
};
extern const SoundEdition SOUND_EDITION;

// The DirectSound object.
void HookCreateObject(X86Context&, uint8_t*);
void HookObjectIgnored0(X86Context&, uint8_t*);
void HookObjectIgnored1(X86Context&, uint8_t*);
void HookObjectIgnored2(X86Context&, uint8_t*);
void HookObjectIgnored3(X86Context&, uint8_t*);
void HookObjectIgnored5(X86Context&, uint8_t*);
void HookZeroValue(X86Context&, uint8_t*);
void HookWriteEffectData(X86Context&, uint8_t*);
void HookReadEffectData(X86Context&, uint8_t*);
void HookMixbinHeadroom(X86Context&, uint8_t*);
void HookI3DL2Listener(X86Context&, uint8_t*);
void HookListenerPosition(X86Context&, uint8_t*);
void HookListenerOrientation(X86Context&, uint8_t*);
void HookDoWork(X86Context&, uint8_t*);
void HookSynchronisedStart(X86Context&, uint8_t*);
void HookEffectsImageFromFile(X86Context&, uint8_t*);
void HookEffectsImageFromMemory(X86Context&, uint8_t*);
void HookClearRecord(X86Context&, uint8_t*);

// Sound buffers.
void HookCreateBuffer(X86Context&, uint8_t*);
void HookCreateBufferMethod(X86Context&, uint8_t*);
void HookBufferRelease(X86Context&, uint8_t*);
void HookBufferIgnored1(X86Context&, uint8_t*);
void HookBufferIgnored2(X86Context&, uint8_t*);
void HookBufferIgnored4(X86Context&, uint8_t*);
void HookBufferSetData(X86Context&, uint8_t*);
void HookBufferPlay(X86Context&, uint8_t*);
void HookBufferStop(X86Context&, uint8_t*);
void HookBufferStopWithTime(X86Context&, uint8_t*);
void HookBufferNotifications(X86Context&, uint8_t*);
void HookBufferPause(X86Context&, uint8_t*);
void HookBufferPlayRegion(X86Context&, uint8_t*);
void HookBufferLoopRegion(X86Context&, uint8_t*);
void HookBufferStatus(X86Context&, uint8_t*);
void HookBufferCursors(X86Context&, uint8_t*);
void HookBufferSetCursor(X86Context&, uint8_t*);
void HookBufferLock(X86Context&, uint8_t*);
void HookBufferVolume(X86Context&, uint8_t*);
void HookBufferFrequency(X86Context&, uint8_t*);
void HookBufferHeadroom(X86Context&, uint8_t*);
void HookBufferMixbinVolumes(X86Context&, uint8_t*);
void HookBufferMixbins(X86Context&, uint8_t*);
void HookBufferMaxDistance(X86Context&, uint8_t*);
void HookBufferMinDistance(X86Context&, uint8_t*);
void HookBufferPosition(X86Context&, uint8_t*);
void HookBuffer3DParameters(X86Context&, uint8_t*);
void HookBufferRolloffCurve(X86Context&, uint8_t*);
void HookBufferFormat(X86Context&, uint8_t*);

// Sound streams.
void HookCreateStream(X86Context&, uint8_t*);
void HookStreamAddRef(X86Context&, uint8_t*);
void HookStreamFormat(X86Context&, uint8_t*);
void HookStreamRelease(X86Context&, uint8_t*);
void HookStreamInformation(X86Context&, uint8_t*);
void HookStreamStatus(X86Context&, uint8_t*);
void HookStreamSubmitPacket(X86Context&, uint8_t*);
void HookStreamDiscontinuity(X86Context&, uint8_t*);
void HookStreamFlush(X86Context&, uint8_t*);
void HookStreamFlushWithTime(X86Context&, uint8_t*);
void HookStreamPause(X86Context&, uint8_t*);
void HookStreamVolume(X86Context&, uint8_t*);
void HookStreamFrequency(X86Context&, uint8_t*);
void HookStreamIgnored1(X86Context&, uint8_t*);
void HookStreamIgnored2(X86Context&, uint8_t*);
void HookStreamIgnored4(X86Context&, uint8_t*);
void HookStreamIgnoredNoLookup(X86Context&, uint8_t*);
void HookStreamHeadroom(X86Context&, uint8_t*);
void HookStreamMixbinVolumes(X86Context&, uint8_t*);
void HookStreamMixbins(X86Context&, uint8_t*);
void HookStreamMaxDistance(X86Context&, uint8_t*);
void HookStreamMinDistance(X86Context&, uint8_t*);
void HookStreamPosition(X86Context&, uint8_t*);

} // namespace dsound

// Declares the `sub_` export of one hook: DSOUND_EXPORT(HookDoWork, 0035AB10).
#define DSOUND_EXPORT(hook, address) GUEST_HOOK_EXPORT(dsound::hook, address)
#define DSOUND_ADDRESS(hook, address) 0x##address##u,

// One edition's sound data from its X-macro hook list: the 78 exports, the hooked-address table
// and the record the audit and the stream objects read.
#define DSOUND_EDITION(HOOK_LIST, creation_hook, method_table_0, method_table_1)                   \
    HOOK_LIST(DSOUND_EXPORT)                                                                       \
    namespace {                                                                                    \
    const uint32_t HOOKED_ADDRESSES[] = {HOOK_LIST(DSOUND_ADDRESS)};                               \
    static_assert(sizeof HOOKED_ADDRESSES / sizeof HOOKED_ADDRESSES[0] == 78);                     \
    }                                                                                              \
    const dsound::SoundEdition dsound::SOUND_EDITION = {HOOKED_ADDRESSES,                          \
                                                        sizeof HOOKED_ADDRESSES /                  \
                                                            sizeof HOOKED_ADDRESSES[0],            \
                                                        creation_hook,                             \
                                                        {method_table_0, method_table_1}};
