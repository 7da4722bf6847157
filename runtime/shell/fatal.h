#pragma once

// The two ways the runtime stops on its own failures.

// Exit codes of the runtime.
inline constexpr int EXIT_START_FAILURE = 1;
inline constexpr int EXIT_FATAL = 3;

// Logs "crash: fatal at <reason> on <thread>", flushes the log, restores the display mode, shows
// `message` in a message box captioned with the edition's title and ends with exit code 3.
[[noreturn]] void fatalError(const char* message, const char* reason);

// Shows "The game failed to start, see the log in the logs folder." (caption: the edition tag)
// and ends with exit code 1.
[[noreturn]] void startFailure();

// A message box, or a log line in headless mode.
void showMessage(const char* caption, const char* text);
