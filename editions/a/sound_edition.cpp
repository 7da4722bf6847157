// Edition A's DirectSound hooks: their export names and the stream objects' method tables.

#include "runtime/devices/audio/hooks.h"
#include "runtime/shell/x86_context.h"

// Each entry pairs a handler with the eight hex digits of one function. The digits carry no 0x
// because they form names, not numbers: a token such as 0035990F is not a valid C++ number by
// itself. A handler may stand in several entries, as HookObjectIgnored3 does, but the digits must
// not repeat, here or in the edition's other hook lists. Each line except the last must end in a
// backslash, and a // comment inside the list would swallow the entries after it.
#define EDITION_SOUND_HOOKS(X)                                                                     \
    X(HookCreateObject, 0035C082)                                                                  \
    X(HookObjectIgnored1, 0035990F)                                                                \
    X(HookObjectIgnored0, 00359940)                                                                \
    X(HookObjectIgnored0, 0035995F)                                                                \
    X(HookZeroValue, FFFF002C)                                                                     \
    X(HookWriteEffectData, 0035A96C)                                                               \
    X(HookObjectIgnored2, FFFF0029)                                                                \
    X(HookMixbinHeadroom, 0035A996)                                                                \
    X(HookObjectIgnored1, FFFF0027)                                                                \
    X(HookObjectIgnored3, FFFF002E)                                                                \
    X(HookObjectIgnored3, FFFF0032)                                                                \
    X(HookObjectIgnored3, FFFF002D)                                                                \
    X(HookObjectIgnored5, FFFF0033)                                                                \
    X(HookI3DL2Listener, FFFF002F)                                                                 \
    X(HookListenerPosition, FFFF0031)                                                              \
    X(HookListenerOrientation, FFFF0030)                                                           \
    X(HookDoWork, 0035AB10)                                                                        \
    X(HookSynchronisedStart, FFFF0034)                                                             \
    X(HookEffectsImageFromFile, 0035AB39)                                                          \
    X(HookEffectsImageFromMemory, 0035A945)                                                        \
    X(HookReadEffectData, FFFF002A)                                                                \
    X(HookObjectIgnored1, FFFF0028)                                                                \
    X(HookClearRecord, FFFF002B)                                                                   \
    X(HookCreateBuffer, FFFF0018)                                                                  \
    X(HookCreateBufferMethod, 0035BEB8)                                                            \
    X(HookBufferRelease, 0035992A)                                                                 \
    X(HookBufferIgnored4, 00359925)                                                                \
    X(HookBufferSetData, 0035B913)                                                                 \
    X(HookBufferPlay, 0035AA0A)                                                                    \
    X(HookBufferStop, 0035AA2E)                                                                    \
    X(HookBufferStopWithTime, FFFF0025)                                                            \
    X(HookBufferNotifications, 0035AACE)                                                           \
    X(HookBufferPause, FFFF0019)                                                                   \
    X(HookBufferIgnored1, FFFF001B)                                                                \
    X(HookBufferPlayRegion, FFFF0022)                                                              \
    X(HookBufferLoopRegion, FFFF001E)                                                              \
    X(HookBufferStatus, 0035AA46)                                                                  \
    X(HookBufferCursors, 0035AA62)                                                                 \
    X(HookBufferSetCursor, 0035AA82)                                                               \
    X(HookBufferLock, 0035AA9E)                                                                    \
    X(HookBufferVolume, 0035A9B6)                                                                  \
    X(HookBufferFrequency, 0035B346)                                                               \
    X(HookBufferIgnored1, FFFF001C)                                                                \
    X(HookBufferHeadroom, 0035A9D2)                                                                \
    X(HookBufferMixbinVolumes, 0035A9EE)                                                           \
    X(HookBufferMixbins, 0035B362)                                                                 \
    X(HookBufferMaxDistance, FFFF001F)                                                             \
    X(HookBufferMinDistance, FFFF0020)                                                             \
    X(HookBufferPosition, 0035B37E)                                                                \
    X(HookBufferIgnored4, FFFF0024)                                                                \
    X(HookBufferIgnored2, 0035B3B3)                                                                \
    X(HookBuffer3DParameters, FFFF001A)                                                            \
    X(HookBufferRolloffCurve, FFFF0023)                                                            \
    X(HookBufferIgnored1, FFFF0021)                                                                \
    X(HookBufferFormat, FFFF001D)                                                                  \
    X(HookCreateStream, 0035C0C9)                                                                  \
    X(HookStreamAddRef, 0035A1E7)                                                                  \
    X(HookStreamFormat, FFFF0006)                                                                  \
    X(HookStreamRelease, 0035A22E)                                                                 \
    X(HookStreamInformation, 0035A27C)                                                             \
    X(HookStreamStatus, 0035A37B)                                                                  \
    X(HookStreamSubmitPacket, 0035A3CC)                                                            \
    X(HookStreamDiscontinuity, 0035A2E3)                                                           \
    X(HookStreamFlush, 0035A330)                                                                   \
    X(HookStreamFlushWithTime, 0035A443)                                                           \
    X(HookStreamPause, FFFF0004)                                                                   \
    X(HookStreamVolume, FFFF000D)                                                                  \
    X(HookStreamFrequency, FFFF0007)                                                               \
    X(HookStreamIgnored1, FFFF0005)                                                                \
    X(HookStreamIgnoredNoLookup, FFFF0026)                                                         \
    X(HookStreamHeadroom, 0035A8A1)                                                                \
    X(HookStreamMixbinVolumes, 0035A8F3)                                                           \
    X(HookStreamMixbins, 0035B2F4)                                                                 \
    X(HookStreamMaxDistance, FFFF0009)                                                             \
    X(HookStreamMinDistance, FFFF000A)                                                             \
    X(HookStreamPosition, FFFF000B)                                                                \
    X(HookStreamIgnored4, FFFF000C)                                                                \
    X(HookStreamIgnored2, FFFF0008)

// The list is handed over by name, so the receiving macro can expand it with an X of its own
// choosing. Unlike the entries, the three values after it are real numbers, with 0x and an
// unsigned suffix. The first is the same number as the HookCreateObject entry in the list, so a
// change to one has to be made to the other as well.
DSOUND_EDITION(EDITION_SOUND_HOOKS, 0x0035C082u, 0x003BC528u, 0x003BC518u)
