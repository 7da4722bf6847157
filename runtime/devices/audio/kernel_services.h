#pragma once

// The kernel services the sound engine uses: guest events and a host thread that can call guest
// code.

#include <cstdint>

struct X86Context;

namespace dsound {

// Starts a named host thread with its own guest context and runs `body` on it; returns at once.
void StartGuestThread(const char* name, void (*body)(X86Context& context));

} // namespace dsound
