// Edition C's console-services hooks: their export names and its device-type records.

#include "runtime/devices/xapi/hooks.h"
#include "runtime/devices/xapi/xapi.h"

// Each row pairs a handler with the bare hex digits of its export name. They carry no 0x because
// they serve as name text, not as values.
#define EDITION_XAPI_HOOKS(X)                                                                      \
    X(HookMountUtilityDrive, 002A5E15)                                                             \
    X(HookInitDevices, 004CEC4F)                                                                   \
    X(HookOpenController, 004CF8A5)                                                                \
    X(HookCloseController, 004CF8FB)                                                               \
    X(HookGetState, 004CFADF)                                                                      \
    X(HookGetCapabilities, FFFFFC00)                                                               \
    X(HookSetVibration, 004CFB52)                                                                  \
    X(HookLaunch, 002A30DE)

// The last argument repeats the digits of the HookLaunch row in the same bare form, so both change
// together. The two before it are ordinary values with 0x and have no row.
XAPI_EDITION(EDITION_XAPI_HOOKS, 0x004CE334, 0x004CE2B8, 002A30DE)
