#pragma once

// Host threads with a chosen stack size and a name that debuggers and crash reports show.

#include <cstddef>
#include <functional>

namespace host::threads {

// Starts a detached thread running `body` on a stack of `stack_bytes` (reserved, committed as it
// is touched), whose timed waits end within a microsecond or so of their time. The name is cut
// to what the system keeps (15 bytes). False when the system refused.
bool Start(const char* name, size_t stack_bytes, std::function<void()> body);

// Names the calling thread.
void SetCurrentName(const char* name);

// The system's id of the calling thread.
unsigned long CurrentId();

} // namespace host::threads
