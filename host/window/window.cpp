/*
 * Runs the main window on SDL and turns SDL's events into Windows-style messages. The thread that
 * calls Init is the window thread and must also be the one to call NextMessage, which pumps
 * events, serves surface requests from other threads and publishes the window's state to atomics.
 * Other threads read those atomics, send messages with Post or wait in CreateVulkanSurface for the
 * window thread's answer. In headless mode no SDL window exists: Create returns a placeholder
 * handle, and Post and NextMessage work on an internal queue instead.
 */
#include "host/window/window.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <algorithm>
#include <atomic>
#include <backends/imgui_impl_sdl.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <imgui.h>
#include <mutex>
#include <thread>

#include "host/window/box.h"

namespace host::window {

namespace {

// True until Init finds a display, so calls made earlier take the headless paths.
bool g_headless = true;
bool g_video = false;
uint32_t g_post_event = 0;
bool g_shown = false;
// Set when the window went fullscreen, so RestoreDisplayMode knows there is something to undo;
// leaving fullscreen in ApplyMode does not clear it.
bool g_mode_changed = false;
// Its address is the headless window handle, which passes null checks but must never reach SDL.
char g_placeholder = 0;
SDL_Window* g_window = nullptr;

// Belongs to the caller of InitImGuiPlatform and must outlive the platform's use in NextMessage.
std::mutex* g_imgui_lock = nullptr;
bool g_imgui_platform = false;
std::chrono::steady_clock::time_point g_imgui_last_frame;

// Surface requests from other threads, served by the window thread's message loop.
constexpr Sint32 SURFACE_REQUEST = -1;
// Lives on the stack of the waiting thread; the queue holds just its address. For a queued request
// the fields after instance are written under g_request_lock, and done is what the waiter tests.
struct SurfaceRequest {
    SDL_Window* window = nullptr;
    void* instance = nullptr;
    uint64_t surface = 0;
    bool done = false;
    bool ok = false;
};
std::mutex g_request_lock;
std::condition_variable g_request_done;
std::deque<SurfaceRequest*> g_requests;
std::thread::id g_window_thread;
std::vector<std::string> g_surface_extensions; // under g_request_lock

// Window thread, once a Vulkan window exists.
void noteSurfaceExtensions(SDL_Window* window) {
    // SDL is asked twice, first for the number of names and then for the names. They are copied
    // into strings, so the list does not depend on SDL's memory.
    unsigned count = 0;
    if (!window || !SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) {
        return;
    }
    std::vector<const char*> found(count);
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, found.data())) {
        return;
    }
    std::lock_guard guard(g_request_lock);
    g_surface_extensions.assign(found.begin(), found.begin() + count);
}

// The sizes start at 1 and publish never stores less, so a reader gets no zero size.
std::atomic<uint32_t> g_seen_width{1};
std::atomic<uint32_t> g_seen_height{1};
std::atomic<bool> g_seen_minimised{false};
std::atomic<bool> g_seen_visible{false};
std::atomic<uint64_t> g_seen_desktop{0}; // width << 32 | height
std::atomic<uint64_t> g_seen_usable{0};

bool makeSurface(SurfaceRequest& request) {
    VkSurfaceKHR surface{};
    const bool ok = SDL_Vulkan_CreateSurface(request.window,
                                             static_cast<VkInstance>(request.instance), &surface);
    request.surface = ok ? reinterpret_cast<uint64_t>(surface) : 0;
    return ok;
}

void serveSurfaceRequests() {
    // Held during the surface creation too, so a waiter that times out cannot return and take its
    // request off the stack while it is being filled.
    std::lock_guard guard(g_request_lock);
    for (SurfaceRequest* request : g_requests) {
        request->ok = makeSurface(*request);
        request->done = true;
    }
    // One call serves everything queued, so the events of the other requests may later find an
    // empty queue and do nothing. All waiters wake, and each checks its own done flag.
    g_requests.clear();
    g_request_done.notify_all();
}

// Window thread: the client size and flags, for the threads that may not ask SDL.
void publish(SDL_Window* window, uint32_t fallback_width = 1, uint32_t fallback_height = 1) {
    // Without a window the size comes from the caller: headless Create publishes the size it was
    // asked for, and a failed creation 1 by 1.
    int w = static_cast<int>(fallback_width);
    int h = static_cast<int>(fallback_height);
    bool minimised = false;
    bool visible = g_shown;
    if (window) {
        SDL_Vulkan_GetDrawableSize(window, &w, &h);
        const Uint32 flags = SDL_GetWindowFlags(window);
        minimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
        visible = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
    }
    g_seen_width = static_cast<uint32_t>(std::max(w, 1));
    g_seen_height = static_cast<uint32_t>(std::max(h, 1));
    g_seen_minimised = minimised;
    g_seen_visible = visible;
    if (window) {
        // Other threads read the desktop through these instead of asking SDL.
        const int display = std::max(SDL_GetWindowDisplayIndex(window), 0);
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(display, &mode) == 0) {
            // Both halves go in one atomic, so a reader cannot mix an old width with a new height:
            // 1920 by 1080 is 1920 * 2^32 + 1080. A failed query keeps the last value.
            g_seen_desktop = uint64_t(uint32_t(mode.w)) << 32 | uint32_t(mode.h);
        }
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            g_seen_usable = uint64_t(uint32_t(usable.w)) << 32 | uint32_t(usable.h);
        }
    }
}

// Off the window thread, the desktop sizes the window thread last saw; false when none yet.
bool seenSize(const std::atomic<uint64_t>& seen, uint32_t& width, uint32_t& height) {
    if (std::this_thread::get_id() == g_window_thread) {
        return false;
    }
    const uint64_t both = seen.load();
    if (both == 0) {
        return false;
    }
    width = uint32_t(both >> 32);
    height = uint32_t(both);
    return true;
}

std::mutex g_queue_lock;
std::condition_variable g_queue_ready;
std::deque<Message> g_queue;

uint32_t virtualKey(SDL_Keycode key) {
    // SDL codes letters in lower case and these messages in upper case: SDLK_c gives 'A' + 2,
    // which is 'C'. Keys without an entry below give 0, which translate drops.
    if (key >= SDLK_a && key <= SDLK_z) {
        return static_cast<uint32_t>('A' + (key - SDLK_a));
    }
    if (key >= SDLK_0 && key <= SDLK_9) {
        return static_cast<uint32_t>('0' + (key - SDLK_0));
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) {
        return VK_F1 + static_cast<uint32_t>(key - SDLK_F1);
    }
    switch (key) {
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_END:
        return VK_END;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    default:
        return 0;
    }
}

// An SDL event as a window message; false for events the window procedure does not see.
bool translate(const SDL_Event& event, Message& out) {
    // Tested before the general case, or the request would reach the caller as a message numbered
    // 0xFFFFFFFF. A g_post_event of 0 means that none was registered.
    if (event.type == g_post_event && g_post_event != 0 && event.user.code == SURFACE_REQUEST) {
        serveSurfaceRequests();
        return false;
    }
    if (event.type == g_post_event && g_post_event != 0) {
        out.message = static_cast<uint32_t>(event.user.code);
        out.wparam = reinterpret_cast<uintptr_t>(event.user.data1);
        out.lparam = static_cast<int64_t>(reinterpret_cast<intptr_t>(event.user.data2));
        return true;
    }
    switch (event.type) {
    case SDL_QUIT:
        out = {WM_CLOSE, 0, 0};
        return true;
    case SDL_WINDOWEVENT:
        // The state is refreshed on every window event of the main window, so moves, resizes and
        // minimising all reach the atomics; events of other windows do not touch it.
        if (g_window && event.window.windowID == SDL_GetWindowID(g_window)) {
            publish(g_window);
        }
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            out = {WM_CLOSE, 0, 0};
            return true;
        }
        return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const uint32_t key = virtualKey(event.key.keysym.sym);
        if (key == 0) {
            return false;
        }
        const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
        const bool down = event.type == SDL_KEYDOWN;
        out.message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        out.wparam = key;
        // Bit 0 is a repeat count of 1. A release also sets bits 30 and 31, giving 0xC0000001; the
        // 64-bit type keeps the value positive.
        out.lparam = 1 | (event.key.repeat ? KEY_REPEAT_BIT : 0) | (down ? 0 : int64_t(3) << 30);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

void Init(bool want_headless) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    g_headless = want_headless || ((!display || !*display) && (!wayland || !*wayland));
    if (g_headless) {
        return;
    }
    // The runtime handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The splash and the preparation window draw into their own surfaces: a surface backed by a
    // GL texture would have SDL destroy each window it just showed and show it again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A display that SDL cannot open also ends in headless mode, so callers need to test just
    // IsHeadless.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_headless = true;
        return;
    }
    g_video = true;
    g_post_event = SDL_RegisterEvents(1);
    g_window_thread = std::this_thread::get_id();
}

bool IsHeadless() {
    return g_headless;
}

void* Create(const std::string& title, uint32_t width, uint32_t height, DisplayMode mode) {
    if (g_headless) {
        publish(nullptr, width, height);
        return &g_placeholder;
    }
    // Created hidden, so nothing shows until Show is called.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_VULKAN;
    if (mode == DisplayMode::Fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN;
    } else if (mode == DisplayMode::Borderless) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         static_cast<int>(width), static_cast<int>(height), flags);
    if (!window) {
        // A display without Vulkan still gets a window.
        window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  static_cast<int>(width), static_cast<int>(height),
                                  flags & ~SDL_WINDOW_VULKAN);
    }
    g_mode_changed = window && mode == DisplayMode::Fullscreen;
    g_window = window;
    publish(window);
    if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN) != 0) {
        noteSurfaceExtensions(window);
    }
    return window;
}

void Destroy(void* window) {
    if (!g_headless && window) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(window));
        // A cleared g_window keeps RestoreDisplayMode and translate from using the destroyed
        // window.
        if (window == g_window) {
            g_window = nullptr;
        }
    }
}

bool SetIcon(void* window, uint32_t width, uint32_t height, const uint8_t* texels) {
    if (g_headless || !window) {
        return true;
    }
    // SDL borrows the texels here, hence the const_cast, and SDL_SetWindowIcon makes its own copy,
    // so they need to last only for this call. Rows are width * 4 bytes with no padding, in the
    // byte order blue, green, red, alpha.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(texels), static_cast<int>(width), static_cast<int>(height), 32,
        static_cast<int>(width * 4), SDL_PIXELFORMAT_BGRA32);
    if (!icon) {
        return false;
    }
    SDL_SetWindowIcon(static_cast<SDL_Window*>(window), icon);
    SDL_FreeSurface(icon);
    return true;
}

void Show(void* window) {
    g_shown = true;
    if (!g_headless && window) {
        SDL_Window* sdl = static_cast<SDL_Window*>(window);
        SDL_ShowWindow(sdl);
        SDL_RaiseWindow(sdl);
        // The player's keys go to the game at once, unless the starter asked for a window that
        // takes no focus (the launcher's background mode).
        if (!SDL_GetHintBoolean(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, SDL_FALSE)) {
            SDL_SetWindowInputFocus(sdl);
        }
        // Published at once, so other threads see the window as visible without waiting for its
        // event.
        publish(sdl);
    } else {
        g_seen_visible = true;
    }
}

bool IsShown(void*) {
    return g_shown;
}

bool IsForeground(void* window) {
    if (g_headless || !window) {
        return window != nullptr;
    }
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(window)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool IsMinimised(void* window) {
    if (g_headless || !window) {
        return false;
    }
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(window)) & SDL_WINDOW_MINIMIZED) != 0;
}

bool ApplyMode(void* window, DisplayMode mode, uint32_t width, uint32_t height) {
    if (g_headless || !window) {
        return window != nullptr;
    }
    SDL_Window* sdl = static_cast<SDL_Window*>(window);
    // One zero is enough to replace both sides with the desktop size, so 1280 by 0 does not keep
    // its 1280.
    if (width == 0 || height == 0) {
        DesktopSize(window, width, height);
    }
    bool ok = true;
    switch (mode) {
    case DisplayMode::Fullscreen: {
        SDL_DisplayMode wanted{};
        wanted.w = static_cast<int>(width);
        wanted.h = static_cast<int>(height);
        SDL_DisplayMode closest{};
        // If no mode is large enough SDL returns null, and the window keeps the display mode set
        // earlier.
        if (SDL_GetClosestDisplayMode(SDL_GetWindowDisplayIndex(sdl), &wanted, &closest)) {
            SDL_SetWindowDisplayMode(sdl, &closest);
        }
        ok = SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) == 0;
        g_mode_changed = g_mode_changed || ok;
        break;
    }
    case DisplayMode::Borderless:
        // Fullscreen is left first, because SDL does not change the border of a fullscreen window.
        // The result covers only this step, not the border, size or position.
        ok = SDL_SetWindowFullscreen(sdl, 0) == 0;
        SDL_SetWindowBordered(sdl, SDL_FALSE);
        SDL_SetWindowSize(sdl, static_cast<int>(width), static_cast<int>(height));
        SDL_SetWindowPosition(sdl, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        break;
    case DisplayMode::Windowed:
        ok = SDL_SetWindowFullscreen(sdl, 0) == 0;
        SDL_SetWindowBordered(sdl, SDL_TRUE);
        SDL_SetWindowSize(sdl, static_cast<int>(width), static_cast<int>(height));
        break;
    }
    return ok;
}

void RestoreDisplayMode() {
    // Works once per change: the flag is cleared before the window is touched, so a second call
    // does nothing.
    if (!g_video || !g_mode_changed) {
        return;
    }
    // Leaving fullscreen returns the desktop to its own mode.
    g_mode_changed = false;
    if (g_window) {
        SDL_SetWindowFullscreen(g_window, 0);
    }
}

bool DesktopSize(void* window, uint32_t& width, uint32_t& height) {
    if (!g_video) {
        return false;
    }
    if (seenSize(g_seen_desktop, width, height)) {
        return true;
    }
    int display = 0;
    if (window && !g_headless) {
        display = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
    }
    SDL_DisplayMode mode{};
    // If the window's display is unknown or the query fails, the first display is tried; if that
    // fails too, width and height stay untouched.
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0) {
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
            return false;
        }
    }
    width = static_cast<uint32_t>(mode.w);
    height = static_cast<uint32_t>(mode.h);
    return width != 0 && height != 0;
}

bool ClientSize(void* window, uint32_t& width, uint32_t& height) {
    if (g_headless || !window) {
        return false;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(window), &w, &h);
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

bool UsableDesktopSize(void* window, uint32_t& width, uint32_t& height) {
    if (!g_video) {
        return false;
    }
    if (seenSize(g_seen_usable, width, height)) {
        return true;
    }
    int display = 0;
    if (window && !g_headless) {
        display = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
    }
    SDL_Rect bounds{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &bounds) != 0) {
        if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) {
            return DesktopSize(window, width, height);
        }
    }
    width = static_cast<uint32_t>(bounds.w);
    height = static_cast<uint32_t>(bounds.h);
    return width != 0 && height != 0;
}

bool NextMessage(Message& message, uint32_t timeout_ms) {
    if (!g_headless) {
        // Fixed once, so events that give no message do not prolong the wait: with 100 ms, an
        // ignored event after 30 leaves about 70.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        SDL_Event event;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (!SDL_WaitEventTimeout(&event, left > 0 ? static_cast<int>(left) : 0)) {
                return false;
            }
            bool wanted = false;
            if (g_imgui_platform) {
                // The lock ends with this block, so translate can create surfaces without holding
                // it.
                std::lock_guard guard(*g_imgui_lock);
                ImGui_ImplSDL2_ProcessEvent(&event);
                const ImGuiIO& io = ImGui::GetIO();
                const bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP ||
                                 event.type == SDL_TEXTINPUT;
                // The key is still delivered, marked as taken, and the caller decides what to do
                // with it.
                wanted = key && io.WantCaptureKeyboard;
            }
            if (translate(event, message)) {
                message.taken_by_imgui = wanted;
                return true;
            }
            // Ends the loop when time is up even if events keep coming; with a timeout of 0 one
            // event is looked at.
            if (left <= 0) {
                return false;
            }
        }
    }
    std::unique_lock guard(g_queue_lock);
    if (!g_queue_ready.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [] { return !g_queue.empty(); })) {
        return false;
    }
    message = g_queue.front();
    g_queue.pop_front();
    return true;
}

void Post(const Message& message) {
    if (!g_headless) {
        SDL_Event event{};
        event.type = g_post_event;
        // SDL copies the event, so a local one will do. The bits of this code come back unchanged
        // in translate; 0xFFFFFFFF would read as SURFACE_REQUEST and must not be posted.
        event.user.code = static_cast<Sint32>(message.message);
        event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(message.wparam));
        event.user.data2 = reinterpret_cast<void*>(static_cast<intptr_t>(message.lparam));
        SDL_PushEvent(&event);
        return;
    }
    {
        std::lock_guard guard(g_queue_lock);
        g_queue.push_back(message);
    }
    g_queue_ready.notify_one();
}

bool InitImGuiPlatform(void* window, std::mutex* lock) {
    g_imgui_lock = lock;
    // Stamped in the headless case too, where ImGuiPlatformNewFrame measures its first step from
    // here.
    g_imgui_last_frame = std::chrono::steady_clock::now();
    if (g_headless || !window || !lock) {
        return false;
    }
    g_imgui_platform = ImGui_ImplSDL2_InitForVulkan(static_cast<SDL_Window*>(window));
    return g_imgui_platform;
}

void ShutdownImGuiPlatform() {
    if (g_imgui_platform) {
        ImGui_ImplSDL2_Shutdown();
        g_imgui_platform = false;
    }
}

void ImGuiPlatformNewFrame() {
    if (g_imgui_platform) {
        ImGui_ImplSDL2_NewFrame();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const float step = std::chrono::duration<float>(now - g_imgui_last_frame).count();
    g_imgui_last_frame = now;
    // ImGui needs a time step above zero, so two calls within one clock tick get a sixtieth of a
    // second.
    ImGui::GetIO().DeltaTime = step > 0 ? step : 1.0f / 60;
}

bool CreateVulkanSurface(void* window, void* instance, uint64_t* surface) {
    if (g_headless || !g_video || !window || window == &g_placeholder || !surface) {
        return false;
    }
    SurfaceRequest request;
    request.window = static_cast<SDL_Window*>(window);
    request.instance = instance;
    // Waiting would block the very thread that has to answer, so the window thread makes the
    // surface itself.
    if (std::this_thread::get_id() == g_window_thread) {
        request.ok = makeSurface(request);
        *surface = request.surface;
        return request.ok;
    }
    std::unique_lock guard(g_request_lock);
    // The lock is held from here until wait_for releases it, so the request cannot be served
    // before this thread is waiting, and the wake-up is not lost.
    g_requests.push_back(&request);
    SDL_Event event{};
    event.type = g_post_event;
    event.user.code = SURFACE_REQUEST;
    SDL_PushEvent(&event);
    // A window thread that does not answer within seconds is stuck: no surface then.
    if (!g_request_done.wait_for(guard, std::chrono::seconds(10), [&] { return request.done; })) {
        // The request is about to go out of scope, so its address must leave the queue; the lock
        // is held again here.
        std::erase(g_requests, &request);
        return false;
    }
    *surface = request.surface;
    return request.ok;
}

std::vector<std::string> VulkanSurfaceExtensions() {
    std::lock_guard guard(g_request_lock);
    // Returns a copy made under the lock; it is empty until Create has made a Vulkan window.
    return g_surface_extensions;
}

Observed ObservedState() {
    Observed seen;
    seen.width = g_seen_width;
    seen.height = g_seen_height;
    seen.minimised = g_seen_minimised;
    seen.visible = g_seen_visible;
    return seen;
}

void ShowError(const std::string& caption, const std::string& text) {
    if (g_headless) {
        return;
    }
    ShowBox(BoxKind::Error, caption, text);
}

} // namespace host::window
