#pragma once

// The ways the runtime stops on its own failures and on a guest that cannot go on.

struct X86Context;

// Exit codes of the runtime.
inline constexpr int EXIT_START_FAILURE = 1;
inline constexpr int EXIT_FATAL = 3;

// Logs "crash: fatal at <reason> on <thread>", flushes the log, restores the display mode, shows
// `message` in a message box captioned with the edition's title and ends with exit code 3.
[[noreturn]] void fatalError(const char* message, const char* reason);

// The one end of a guest that cannot go on (an unimplemented kernel export, a call target without
// translated code, a guest bug check): logs `reason` at the error level, writes a crash report with
// the guest registers of `context` (null: none) and the thread list, logs "crash: fatal at
// <reason> on <thread>", shows "The game stopped at a place the runtime cannot run." (a log line
// when headless) and ends with exit code 3. A second thread that traps meanwhile waits for the
// first one's end.
[[noreturn]] void guestTrap(const X86Context* context, const char* reason);

// Shows "The game failed to start, see the log in the logs folder." (caption: the edition tag)
// and ends with exit code 1.
[[noreturn]] void startFailure();

// A message box, or a log line in headless mode.
void showMessage(const char* caption, const char* text);
