// Edition C's DirectSound hooks: their export names and the stream objects' method tables.

#include "runtime/devices/audio/hooks.h"
#include "runtime/shell/x86_context.h"

// The table is an X macro: it yields nothing by itself and, once given a macro name for X, one
// X(handler, number) for each row. The numbers are bare hex digits without 0x, fit for pasting
// into an export name but not for use as values. A handler may serve several rows, as
// HookObjectIgnored3 does three times, so the number tells rows apart and none occurs twice. Rows
// are not in numeric order. Each row but the last needs its backslash, and a line comment inside
// the table would swallow the rows after it, because lines are joined before comments are removed.
#define EDITION_SOUND_HOOKS(X)                                                                     \
    X(HookCreateObject, 004ADD32)                                                                  \
    X(HookObjectIgnored1, 004A823E)                                                                \
    X(HookObjectIgnored0, 004A82C6)                                                                \
    X(HookObjectIgnored0, 004A82E5)                                                                \
    X(HookZeroValue, 004AA48D)                                                                     \
    X(HookWriteEffectData, 004AA4F7)                                                               \
    X(HookObjectIgnored2, 004AA539)                                                                \
    X(HookMixbinHeadroom, 004AA555)                                                                \
    X(HookObjectIgnored1, 004AD407)                                                                \
    X(HookObjectIgnored3, 004ADA70)                                                                \
    X(HookObjectIgnored3, 004ADB13)                                                                \
    X(HookObjectIgnored3, 004ADA4C)                                                                \
    X(HookObjectIgnored5, 004ADB37)                                                                \
    X(HookI3DL2Listener, 004ADB6C)                                                                 \
    X(HookListenerPosition, 004ADADE)                                                              \
    X(HookListenerOrientation, 004ADA94)                                                           \
    X(HookDoWork, 004AA971)                                                                        \
    X(HookSynchronisedStart, 004AA5B1)                                                             \
    X(HookEffectsImageFromFile, 004AA99A)                                                          \
    X(HookEffectsImageFromMemory, 004AA4A9)                                                        \
    X(HookReadEffectData, 004AA4D0)                                                                \
    X(HookObjectIgnored1, 004AA521)                                                                \
    X(HookClearRecord, 004AA591)                                                                   \
    X(HookCreateBuffer, 004ADD79)                                                                  \
    X(HookCreateBufferMethod, 004AD9E4)                                                            \
    X(HookBufferRelease, 004A8274)                                                                 \
    X(HookBufferIgnored4, 004A8254)                                                                \
    X(HookBufferSetData, 004ACF06)                                                                 \
    X(HookBufferPlay, 004AA6FB)                                                                    \
    X(HookBufferStop, 004AA743)                                                                    \
    X(HookBufferStopWithTime, 004AA75B)                                                            \
    X(HookBufferNotifications, 004AA867)                                                           \
    X(HookBufferPause, 004AA77F)                                                                   \
    X(HookBufferIgnored1, 004AA68B)                                                                \
    X(HookBufferPlayRegion, 004AC75D)                                                              \
    X(HookBufferLoopRegion, 004AA7BF)                                                              \
    X(HookBufferStatus, 004AA7DF)                                                                  \
    X(HookBufferCursors, 004AA7FB)                                                                 \
    X(HookBufferSetCursor, 004AA81B)                                                               \
    X(HookBufferLock, 004AA837)                                                                    \
    X(HookBufferVolume, 004AA637)                                                                  \
    X(HookBufferFrequency, 004AC4EE)                                                               \
    X(HookBufferIgnored1, 004AA6A7)                                                                \
    X(HookBufferHeadroom, 004AA6C3)                                                                \
    X(HookBufferMixbinVolumes, 004AA6DF)                                                           \
    X(HookBufferMixbins, 004AC526)                                                                 \
    X(HookBufferMaxDistance, 004AC5DB)                                                             \
    X(HookBufferMinDistance, 004AC5FF)                                                             \
    X(HookBufferPosition, 004AC643)                                                                \
    X(HookBufferIgnored4, 004AC678)                                                                \
    X(HookBufferIgnored2, 004AC73D)                                                                \
    X(HookBuffer3DParameters, 004AC542)                                                            \
    X(HookBufferRolloffCurve, 004AC719)                                                            \
    X(HookBufferIgnored1, 004AC50A)                                                                \
    X(HookBufferFormat, 004ACEEA)                                                                  \
    X(HookCreateStream, 004ADDD0)                                                                  \
    X(HookStreamAddRef, 004A9519)                                                                  \
    X(HookStreamFormat, 004ACE98)                                                                  \
    X(HookStreamRelease, 004A9560)                                                                 \
    X(HookStreamInformation, 004A95AE)                                                             \
    X(HookStreamStatus, 004A96AD)                                                                  \
    X(HookStreamSubmitPacket, 004A96FE)                                                            \
    X(HookStreamDiscontinuity, 004A9615)                                                           \
    X(HookStreamFlush, 004A9662)                                                                   \
    X(HookStreamFlushWithTime, 004A981F)                                                           \
    X(HookStreamPause, 004A9775)                                                                   \
    X(HookStreamVolume, 004AA163)                                                                  \
    X(HookStreamFrequency, 004ABEE9)                                                               \
    X(HookStreamIgnored1, 004AA259)                                                                \
    X(HookStreamIgnoredNoLookup, 004AA8EA)                                                         \
    X(HookStreamHeadroom, 004AA2AB)                                                                \
    X(HookStreamMixbinVolumes, 004AA2FD)                                                           \
    X(HookStreamMixbins, 004ABF8D)                                                                 \
    X(HookStreamMaxDistance, 004AC150)                                                             \
    X(HookStreamMinDistance, 004AC1AA)                                                             \
    X(HookStreamPosition, 004AC25A)                                                                \
    X(HookStreamIgnored4, 004AC2C5)                                                                \
    X(HookStreamIgnored2, 004AC498)

// The table goes in by name: a function-like macro without parentheses after it is not expanded,
// so the receiving macro can apply it to an X of its own. The first number is the one in the
// HookCreateObject row, written here as an unsigned value because the bare digits of the row
// cannot serve as one. A change to that row therefore has to be repeated here, and nothing in this
// file compares the two. The other two numbers are 16 bytes apart and have no row in the table, so
// they too must be set by hand for the edition.
DSOUND_EDITION(EDITION_SOUND_HOOKS, 0x004ADD32u, 0x0051E268u, 0x0051E258u)
