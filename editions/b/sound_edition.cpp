// Edition B's DirectSound hooks: their export names and the stream objects' method tables.

#include "runtime/devices/audio/hooks.h"
#include "runtime/shell/x86_context.h"

// Pairs each DirectSound handler with the eight hex digits of the function it stands for, as a
// list that produces nothing until a macro is passed in as X. The digits have no 0x because they
// serve as parts of names, not as numbers; FFFF0039 alone would be read as an identifier. One
// handler may serve several rows, as HookObjectIgnored3 does, but each row has its own digits. All
// rows except the last need the closing backslash, and a line comment between them would swallow
// the rows that follow.
#define EDITION_SOUND_HOOKS(X)                                                                     \
    X(HookCreateObject, 001E5F1B)                                                                  \
    X(HookObjectIgnored1, 001E4012)                                                                \
    X(HookObjectIgnored0, 001E4043)                                                                \
    X(HookObjectIgnored0, 001E406B)                                                                \
    X(HookZeroValue, FFFF0039)                                                                     \
    X(HookWriteEffectData, FFFF003C)                                                               \
    X(HookObjectIgnored2, FFFF0036)                                                                \
    X(HookMixbinHeadroom, FFFF003E)                                                                \
    X(HookObjectIgnored1, 001E5494)                                                                \
    X(HookObjectIgnored3, FFFF003B)                                                                \
    X(HookObjectIgnored3, FFFF0041)                                                                \
    X(HookObjectIgnored3, FFFF003A)                                                                \
    X(HookObjectIgnored5, FFFF0042)                                                                \
    X(HookI3DL2Listener, FFFF003D)                                                                 \
    X(HookListenerPosition, FFFF0040)                                                              \
    X(HookListenerOrientation, FFFF003F)                                                           \
    X(HookDoWork, 001E4CAD)                                                                        \
    X(HookSynchronisedStart, FFFF0043)                                                             \
    X(HookEffectsImageFromFile, FFFF004C)                                                          \
    X(HookEffectsImageFromMemory, 001E4B86)                                                        \
    X(HookReadEffectData, FFFF0037)                                                                \
    X(HookObjectIgnored1, FFFF0035)                                                                \
    X(HookClearRecord, FFFF0038)                                                                   \
    X(HookCreateBuffer, 001E5F62)                                                                  \
    X(HookCreateBufferMethod, 001E5D61)                                                            \
    X(HookBufferRelease, 001E402D)                                                                 \
    X(HookBufferIgnored4, 001E4028)                                                                \
    X(HookBufferSetData, 001E5A46)                                                                 \
    X(HookBufferPlay, 001E4BC9)                                                                    \
    X(HookBufferStop, 001E4BED)                                                                    \
    X(HookBufferStopWithTime, FFFF0033)                                                            \
    X(HookBufferNotifications, 001E4C8D)                                                           \
    X(HookBufferPause, FFFF0028)                                                                   \
    X(HookBufferIgnored1, FFFF002A)                                                                \
    X(HookBufferPlayRegion, FFFF0031)                                                              \
    X(HookBufferLoopRegion, FFFF002E)                                                              \
    X(HookBufferStatus, 001E4C05)                                                                  \
    X(HookBufferCursors, 001E4C21)                                                                 \
    X(HookBufferSetCursor, 001E4C41)                                                               \
    X(HookBufferLock, 001E4C5D)                                                                    \
    X(HookBufferVolume, 001E4BAD)                                                                  \
    X(HookBufferFrequency, 001E54AC)                                                               \
    X(HookBufferIgnored1, FFFF002B)                                                                \
    X(HookBufferHeadroom, FFFF002D)                                                                \
    X(HookBufferMixbinVolumes, FFFF002F)                                                           \
    X(HookBufferMixbins, FFFF0030)                                                                 \
    X(HookBufferMaxDistance, 001E5519)                                                             \
    X(HookBufferMinDistance, 001E553D)                                                             \
    X(HookBufferPosition, 001E5561)                                                                \
    X(HookBufferIgnored4, 001E5596)                                                                \
    X(HookBufferIgnored2, 001E55CB)                                                                \
    X(HookBuffer3DParameters, FFFF0029)                                                            \
    X(HookBufferRolloffCurve, FFFF0032)                                                            \
    X(HookBufferIgnored1, 001E54C8)                                                                \
    X(HookBufferFormat, FFFF002C)                                                                  \
    X(HookCreateStream, 001E5FB9)                                                                  \
    X(HookStreamAddRef, 001E4874)                                                                  \
    X(HookStreamFormat, FFFF0007)                                                                  \
    X(HookStreamRelease, 001E48BB)                                                                 \
    X(HookStreamInformation, 001E4909)                                                             \
    X(HookStreamStatus, 001E4A0A)                                                                  \
    X(HookStreamSubmitPacket, 001E4A5B)                                                            \
    X(HookStreamDiscontinuity, 001E4970)                                                           \
    X(HookStreamFlush, 001E49BD)                                                                   \
    X(HookStreamFlushWithTime, FFFF0004)                                                           \
    X(HookStreamPause, FFFF0005)                                                                   \
    X(HookStreamVolume, FFFF0011)                                                                  \
    X(HookStreamFrequency, FFFF0008)                                                               \
    X(HookStreamIgnored1, FFFF0006)                                                                \
    X(HookStreamIgnoredNoLookup, FFFF0034)                                                         \
    X(HookStreamHeadroom, FFFF0009)                                                                \
    X(HookStreamMixbinVolumes, FFFF000D)                                                           \
    X(HookStreamMixbins, FFFF000E)                                                                 \
    X(HookStreamMaxDistance, FFFF000B)                                                             \
    X(HookStreamMinDistance, FFFF000C)                                                             \
    X(HookStreamPosition, FFFF000F)                                                                \
    X(HookStreamIgnored4, FFFF0010)                                                                \
    X(HookStreamIgnored2, FFFF000A)

// Hands over the list by its bare name: without parentheses it is not expanded here, so
// DSOUND_EDITION can apply a macro of its own to each row. The three numbers do carry 0x and a u
// suffix, as they are used as values. The first repeats the digits of the HookCreateObject row, so
// a change to one must be made to the other. The last two lie 12 bytes apart, 0x002485FC and
// 0x002485F0. There is no semicolon, because the macro has to supply complete definitions.
DSOUND_EDITION(EDITION_SOUND_HOOKS, 0x001E5F1Bu, 0x002485FCu, 0x002485F0u)
