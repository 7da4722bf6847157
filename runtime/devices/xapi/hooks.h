#pragma once

// The guest side of the console services: stdcall adapters that read the arguments at esp + 4
// onward, leave the result in eax and pop their arguments. Each edition exports them under its
// own names.

#include <cstdint>

#include "runtime/kernel/guest_abi.h"
#include "runtime/shell/x86_context.h"

namespace xapi {

void HookMountUtilityDrive(X86Context& context, uint8_t* guest_base);
void HookInitDevices(X86Context& context, uint8_t* guest_base);
void HookOpenController(X86Context& context, uint8_t* guest_base);
void HookCloseController(X86Context& context, uint8_t* guest_base);
void HookGetState(X86Context& context, uint8_t* guest_base);
void HookGetCapabilities(X86Context& context, uint8_t* guest_base);
void HookSetVibration(X86Context& context, uint8_t* guest_base);
// Runs the game's own launch routine for a translated image, else refuses with 2.
void HookLaunch(X86Context& context, uint8_t* guest_base);

} // namespace xapi

// One edition's console-services hooks from its X-macro list X(hook, address), with its
// device-type records; `launch_address` is the list's HookLaunch address.
#define XAPI_EXPORT(hook, address) GUEST_HOOK_EXPORT(xapi::hook, address)
#define XAPI_EDITION(HOOK_LIST, gamepad_type, second_type, launch_address)                         \
    HOOK_LIST(XAPI_EXPORT)                                                                         \
    const xapi::EditionDevices xapi::EDITION_DEVICES = {gamepad_type, second_type,                 \
                                                        "sub_" #launch_address};
