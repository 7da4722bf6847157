#pragma once

// The runtime's message boxes: drawn in the launcher's dark look, the text wrapped to a width that
// fits the screen (a text taller than the screen scrolls) and all of it selectable, so a path can
// be copied. A box runs in a process of its own, the program started again for it with a clean
// environment, so it can come up from any thread, beside the main window and after a crash; it
// ends with this process. When that process cannot run, SDL's own box stands in.

#include <string>

#include "host/window/splash.h"

namespace host::window {

enum class BoxKind { Error, Question };

// Shows the box and waits for it: an error box answers Yes once closed, a question Yes, No or
// Closed. Call only with a display (not in headless mode).
Answer ShowBox(BoxKind kind, const std::string& caption, const std::string& text);

// First thing in main: when this process was started to show a box, shows it and ends the process
// with the answer as its exit code; otherwise returns at once.
void RunBoxWhenAsked();

} // namespace host::window
