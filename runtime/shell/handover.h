#pragma once

// The first frames of a process: the splash closes and the main window appears, or, after a
// relaunch, the waiting previous process is told that this one now shows the game.

#include <chrono>
#include <string>

// The previous process makes the event just after this one started (its name needs this
// process's id), so a relaunched process waits this long for it to appear.
inline constexpr std::chrono::milliseconds HANDOVER_EVENT_WAIT{2000};

// Opens this process's hand-over event when started with --relaunched and the previous process
// made one within `wait`. Called once at start-up, before the main window.
void checkHandover(std::chrono::milliseconds wait = HANDOVER_EVENT_WAIT);

// True while a previous process of the same game waits for this process's first frames.
bool handoverPending();

// Shows the main window, signals the hand-over event and closes it.
void finishHandover();

// Closes the splash and shows the main window the first time it is called (not while a
// hand-over is pending: finishHandover shows it then); later calls do nothing.
void closeSplashOnFirstFrame();

// Shows the edition's splash picture (<splash name>.png, .jpg or .bmp beside the program) when
// there is a display and the process was not relaunched. Window thread.
void showSplash();
// Closes the splash; the window thread calls it when it shows the main window.
void closeSplashWindow();

// The event's name for the process `pid`: "Local\" + window class + "Handover-" + pid.
std::string handoverEventName(long long pid);
