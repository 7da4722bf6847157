#pragma once

// The splash window and the code-preparation window: small windows of their own beside the
// main window. None of them appears in headless mode (the functions return null or the default).

#include <string>

namespace host::window {

// A borderless window centred on the desktop showing the picture file; null when there is no
// display or the picture cannot be read.
void* ShowSplash(const std::string& picture, const std::string& title);
void CloseSplash(void* splash);

// A window with a progress bar.
void* CreateProgressWindow(const std::string& title);
// Draws the step in words above the bar (0 to 1) and the share done beside it, and answers the
// window's pending events; false once the player closed the window (its close button or Alt+F4).
bool UpdateProgressWindow(void* window, double fraction, const std::string& step);
void DestroyProgressWindow(void* window);

enum class Answer { Yes, No, Closed };

// A question with Yes and No; Yes in headless mode, Closed when the box was closed instead.
Answer Ask(const std::string& caption, const std::string& text);
// True for Yes, and in headless mode.
bool AskYesNo(const std::string& caption, const std::string& text);

} // namespace host::window
