// Edition A's console-services hooks: their export names and its device-type records.

#include "runtime/devices/xapi/hooks.h"
#include "runtime/devices/xapi/xapi.h"

// The digits are written without 0x, as in the sound list, since they serve as parts of names.
// FFFFFC00 lies apart from the FFFF00xx entries of the sound and network lists, so the names do
// not collide.
#define EDITION_XAPI_HOOKS(X)                                                                      \
    X(HookMountUtilityDrive, 001E840C)                                                             \
    X(HookInitDevices, 00378148)                                                                   \
    X(HookOpenController, 00378D92)                                                                \
    X(HookCloseController, 00378DE8)                                                               \
    X(HookGetState, 00378FCC)                                                                      \
    X(HookGetCapabilities, FFFFFC00)                                                               \
    X(HookSetVibration, 0037903F)                                                                  \
    X(HookLaunch, 001E6B9D)

// The two middle arguments are numbers and carry 0x; the last is bare digits like the list's own
// and repeats the HookLaunch entry, so the two must be kept the same.
XAPI_EDITION(EDITION_XAPI_HOOKS, 0x00377834, 0x003777B8, 001E6B9D)
