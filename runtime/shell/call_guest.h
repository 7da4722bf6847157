#pragma once

// Host-to-guest calls on an explicit guest base (X86Context::callGuest uses the process's).

#include <cstdint>

#include "runtime/shell/x86_context.h"

uint32_t callGuestWithBase(X86Context& context, uint8_t* guest_base, uint32_t guest_function,
                           const uint32_t* args, uint32_t count);
