#pragma once

// The main window and the window thread's message loop. Window messages carry the numbering of
// host/window/window_messages.h.

#include <atomic>
#include <cstdint>

#include "formats/title_image.h"
#include "host/window/window_messages.h"

// Messages of the runtime's own.
inline constexpr uint32_t WM_APPLY_DISPLAY_MODE = host::window::WM_APP + 1;
inline constexpr uint32_t WM_SHOW_MAIN_WINDOW = host::window::WM_APP + 2;
// Makes the window thread stop answering for wparam seconds (the hang test switch).
inline constexpr uint32_t WM_TEST_HANG = host::window::WM_APP + 0x7F;

// The main window's handle, null before the window exists: the SDL_Window with a display, a
// placeholder in headless mode (host::window::IsHeadless()).
void* mainWindow();

// Creates the hidden main window (title, instance suffix, size and mode from the settings, the
// icon when given: the game's title image), sets up Dear ImGui and runs EditionInfo::onFonts.
// False when no window could be made.
bool createMainWindow(const formats::texture::TitleImage* icon = nullptr);

// Runs the message loop on the window thread until the window closes. Every message goes first
// to Dear ImGui, then to EditionInfo::onWindowMessage, then to the default handling.
void runMessageLoop();

// The renderer calls this before each ImGui::NewFrame of the overlay, under overlayMutex().
void imguiPlatformNewFrame();

// Asks the window thread to close the window (also the answer to SIGINT and SIGTERM).
void requestClose();

// Marks a display-mode apply as pending; posts WM_APPLY_DISPLAY_MODE when the window exists, is
// in the foreground and not minimised, else the window thread applies it when it can.
void requestReapplyDisplayMode();

// The graphics subsystem's capture flag, set true by F3. Null until it registers.
void setCaptureRequestFlag(std::atomic<bool>* flag);

// First presses of F3 that reached the default handling (repeats are not counted); the capture
// notice reads it.
uint32_t captureKeyPresses();

// Milliseconds on the steady clock at which the window thread last answered, for the watchdog.
int64_t windowLastAnsweredMs();
