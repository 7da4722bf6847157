#pragma once

// The runtime's side of the launcher link: the launcher writes one command at a time into the
// command file (BRUX_CMD), the link thread takes it away every 50 ms, obeys it and reports the
// runtime's state as the one line of the status file (BRUX_STATUS). Runs only with BRUX_NET=1.
// (The namespace is not `link`: that clashes with the C library's link().)

#include <cstdint>
#include <string>

namespace launcher_link {

// Once, from the edition's static initialiser: false (and nothing runs) unless BRUX_NET is
// exactly "1" and both paths are set; else releases the autopilot's hold, registers the
// frame-start callback and starts the detached link thread.
bool Start();
bool IsActive();
// Asks the link thread to end and waits until it has (tests and benchmarks, before their
// process's static objects go); nothing when it does not run.
void Stop();

// Parks at once: netplay stopped, names and ranks cleared, the autopilot sent to the menus and
// the game asked to go back to its main menu at its next frame start.
void ParkNow();

// Frame-start callback on the game's main thread: serves a back-to-menu request.
void OnFrameStart(uint64_t frame);

// A new status line; written at once unless it equals the last one written.
void SetStatus(const std::string& text);
// Writes the pending status, if any; a busy file keeps it pending for the next try.
void WriteStatusFile();

// The edition's start-up callback: the BRUX_LOG redirect, the volume categories, the six display
// variables and the display-file watcher (BRUX_DISPLAY_FILE). Once, before the main window.
void ReadEnvironment();

// True while the players' pads must be held off because the link is in charge.
bool PadsBlocked();

// "3", or "5.2" with an extra that is not negative.
std::string FormatCharacter(int32_t character, int64_t extra);

} // namespace launcher_link
