// Edition B's console-services hooks: their export names and its device-type records.

#include "runtime/devices/xapi/hooks.h"
#include "runtime/devices/xapi/xapi.h"

// Lists the handlers for controllers, the utility drive and launching, each with the hex digits of
// the function it stands for. Nothing is produced until XAPI_EDITION applies a macro to each row;
// the digits are bare so that they can become part of a name.
#define EDITION_XAPI_HOOKS(X)                                                                      \
    X(HookMountUtilityDrive, 0015A5F7)                                                             \
    X(HookInitDevices, 0022A0E8)                                                                   \
    X(HookOpenController, 0022AB80)                                                                \
    X(HookCloseController, 0022ABD6)                                                               \
    X(HookGetState, 0022ADBF)                                                                      \
    X(HookGetCapabilities, 0022ABE2)                                                               \
    X(HookSetVibration, 0022AE2E)                                                                  \
    X(HookLaunch, 0015AD32)

// The last argument repeats the digits of the HookLaunch row and, like them, has no 0x, while the
// two before it are ordinary numbers. Change the launch digits in both places.
XAPI_EDITION(EDITION_XAPI_HOOKS, 0x0022990C, 0x00229890, 0015AD32)
