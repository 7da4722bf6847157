#pragma once

// The main window and its message queue on SDL2, or a headless stand-in with the same queue when
// there is no display (or XBE_HEADLESS is set). Create, pump and destroy on the main thread;
// Post may be called from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/window/window_messages.h"

namespace host::window {

enum class DisplayMode : int32_t { Fullscreen = 0, Borderless = 1, Windowed = 2 };

// Starts the window system. Headless when asked for or when no display can be opened.
void Init(bool want_headless);
bool IsHeadless();

// The main window, hidden until Show. In headless mode a placeholder handle that is not null.
void* Create(const std::string& title, uint32_t width, uint32_t height, DisplayMode mode);
void Destroy(void* window);
// The window's icon from B8G8R8A8 texels (rows of width * 4 bytes); false when the window system
// refused it. Nothing in headless mode.
bool SetIcon(void* window, uint32_t width, uint32_t height, const uint8_t* texels);
void Show(void* window);
bool IsShown(void* window);
bool IsForeground(void* window);
bool IsMinimised(void* window);
// Applies a display mode and size (0 x 0: the desktop's); false when the host refused it.
bool ApplyMode(void* window, DisplayMode mode, uint32_t width, uint32_t height);
// Returns the desktop to its own mode when the window changed it.
void RestoreDisplayMode();

// Desktop size of the monitor holding `window` (or the primary one); false without a display.
// Off the window thread, the size the window thread last saw, once it has seen the window.
bool DesktopSize(void* window, uint32_t& width, uint32_t& height);
// The inner size of a window; false in headless mode or without the window.
bool ClientSize(void* window, uint32_t& width, uint32_t& height);
// The part of that desktop a window may cover (without panels and docks); false without a
// display.
bool UsableDesktopSize(void* window, uint32_t& width, uint32_t& height);

// Waits up to timeout_ms for the next message; false when none came.
bool NextMessage(Message& message, uint32_t timeout_ms);
// Queues a message for the window thread.
void Post(const Message& message);

// Dear ImGui's platform side on the main window: with a display its input comes from the
// window's events, fed under `lock` (the lock of the Dear ImGui context, held by the caller of
// InitImGuiPlatform). Messages Dear ImGui wanted come out of NextMessage marked taken.
bool InitImGuiPlatform(void* window, std::mutex* lock);
void ShutdownImGuiPlatform();
// Before each ImGui::NewFrame, under the lock: display size, time step, mouse.
void ImGuiPlatformNewFrame();

// Makes a Vulkan surface for the window. SDL's video calls belong to the window thread: from
// any other thread the request is handed to it, and the caller waits until the window thread's
// message loop has answered it. instance is a VkInstance; surface receives a VkSurfaceKHR.
// False without a display or a Vulkan-capable window.
bool CreateVulkanSurface(void* window, void* instance, uint64_t* surface);
// The instance extensions a surface of this window system needs; empty without a display.
std::vector<std::string> VulkanSurfaceExtensions();

// What the window thread last saw of the main window, for threads that may not ask SDL.
struct Observed {
    uint32_t width = 1; // client size, each side at least 1
    uint32_t height = 1;
    bool minimised = false;
    bool visible = false;
};
Observed ObservedState();

// A message box (error icon, topmost); in headless mode nothing is shown.
void ShowError(const std::string& caption, const std::string& text);

} // namespace host::window
