#pragma once

// One hook told each time host code enters guest code through X86Context::callGuest, on the
// calling thread, before the call: page tracking learns of threads other than the game's main
// one that run guest code (callbacks of the vertical blank, sound completions, deferred calls).

using GuestCallHook = void (*)();
// Returns the previous hook; null installs none.
GuestCallHook SetGuestCallHook(GuestCallHook hook);
