#pragma once

// The ways the runtime stops on its own failures and on a guest that cannot go on. Every box is
// captioned with the edition's title.

#include <filesystem>
#include <string>

struct X86Context;

// Exit codes of the runtime.
inline constexpr int EXIT_START_FAILURE = 1;
inline constexpr int EXIT_BAD_OPTION = 2;
inline constexpr int EXIT_FATAL = 3;

// Logs "crash: fatal at <reason> on <thread>", flushes the log, restores the display mode, shows
// `message` in a message box and ends with exit code 3.
[[noreturn]] void fatalError(const char* message, const char* reason);

// The one end of a guest that cannot go on (an unimplemented kernel export, a call target without
// translated code, a guest bug check): logs `reason` at the error level, writes a crash report with
// the guest registers of `context` (null: none) and the thread list, logs "crash: fatal at
// <reason> on <thread>", shows "The game stopped at a place the runtime cannot run." with where
// the report and the log are (a log line when headless) and ends with exit code 3. A second
// thread that traps meanwhile waits for the first one's end.
[[noreturn]] void guestTrap(const X86Context* context, const char* reason);

// Shows "The game failed to start: <reason>.\nThe log is <log file>." and ends with exit code 1.
// `reason` is one line without a final full stop.
[[noreturn]] void startFailure(const std::string& reason);

// "<what>\nThe crash report is <report>,\nthe log is <log file>.": the text of a crash box.
std::string crashText(const char* what, const std::filesystem::path& report);

// The box of a process that ends after a crash: logged, and with a display shown from a thread of
// its own, so the window layer runs on a whole stack and outside the fault's signal context.
void showCrashMessage(const std::string& text);

// A message box captioned with the edition's title when there is a display; always a log line
// "message: <title>: <text>" (line feeds as blanks).
void showMessage(const std::string& text);

enum class PlayerAnswer { Yes, No, Closed };
// A question with Yes and No, captioned with the edition's title; Yes without a display. While
// it is up the log says "question: <text>", then "question: answered yes|no|closed", so the
// launcher can tell that the game waits for the player.
PlayerAnswer askPlayer(const std::string& question);
