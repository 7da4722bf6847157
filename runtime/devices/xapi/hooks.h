#pragma once

// The guest side of the console services: stdcall adapters that read the arguments at esp + 4
// onward, leave the result in eax and pop their arguments. Each edition exports them under its
// own names.

#include <cstdint>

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
