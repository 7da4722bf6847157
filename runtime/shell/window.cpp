/*
 * Creates the main window with its Dear ImGui context and runs its message loop. createMainWindow
 * must succeed before runMessageLoop, which offers each message to Dear ImGui, then to the
 * edition's hook and last to the default handling, until a close message gets through and the
 * window is destroyed. Other code reaches the loop through posted messages and atomics:
 * requestClose and requestReapplyDisplayMode only ask, and the loop does the work.
 */
#include "runtime/shell/window.h"

#include <chrono>
#include <imgui.h>
#include <mutex>
#include <string>
#include <thread>

#include "host/signals/signals.h"
#include "host/window/window.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/handover.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/training/edition_info.h"

namespace {

constexpr uint32_t POLL_MS = 50;
constexpr uint32_t DEFAULT_WINDOW_WIDTH = 1280;
constexpr uint32_t DEFAULT_WINDOW_HEIGHT = 720;

// Null before createMainWindow and again once the loop has ended.
std::atomic<void*> g_window{nullptr};
// A display mode change that waits until the window is shown and in the foreground.
std::atomic<bool> g_reapply_pending{false};
std::atomic<std::atomic<bool>*> g_capture_flag{nullptr};
std::atomic<uint32_t> g_capture_presses{0};
std::atomic<int64_t> g_last_answer_ms{0};

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

host::window::DisplayMode settingsMode() {
    const int32_t mode = settings().display_mode;
    // Any value other than 0 and 2 gives borderless, so an out-of-range number in the settings
    // still yields a valid mode.
    return mode == 0   ? host::window::DisplayMode::Fullscreen
           : mode == 2 ? host::window::DisplayMode::Windowed
                       : host::window::DisplayMode::Borderless;
}

void applyDisplayMode() {
    // Cleared before the work, so a request that arrives while the mode is being applied stays
    // pending for the next pass.
    g_reapply_pending = false;
    const Settings& record = settings();
    const auto [width, height] = fittedSettingsSize(g_window.load());
    if (!host::window::ApplyMode(g_window.load(), settingsMode(), width, height)) {
        logMessage(3, "window: display mode %d %ux%u could not be applied", record.display_mode,
                   record.width, record.height);
    }
}

bool isKeyMessage(uint32_t message) {
    using namespace host::window;
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
           message == WM_SYSKEYUP || message == WM_CHAR;
}

// Dear ImGui takes keys while one of its windows wants the keyboard.
bool imguiTakes(const host::window::Message& message) {
    if (message.taken_by_imgui) {
        return true;
    }
    // With a real window taken_by_imgui has already decided. Only headless messages are fed to
    // Dear ImGui by hand below.
    if (!host::window::IsHeadless()) {
        return false;
    }
    std::lock_guard guard(overlayMutex());
    if (!ImGui::GetCurrentContext() || !isKeyMessage(message.message)) {
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    if (!io.WantCaptureKeyboard) {
        return false;
    }
    // The bound keeps the index inside KeysDown, which has 512 entries. WM_CHAR carries a
    // character instead of a key code, so it is taken without marking a key as down.
    if (message.wparam < 512 && message.message != host::window::WM_CHAR) {
        io.KeysDown[message.wparam] = message.message == host::window::WM_KEYDOWN ||
                                      message.message == host::window::WM_SYSKEYDOWN;
    }
    return true;
}

// The default handling; true when the loop should end.
bool defaultHandling(const host::window::Message& message) {
    using namespace host::window;
    switch (message.message) {
    case WM_CLOSE:
        return true;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // the comparison.
        return (message.wparam & 0xFFF0) == SC_CLOSE;
    case WM_KEYDOWN:
        if (message.wparam == VK_F3) {
            if (std::atomic<bool>* flag = g_capture_flag.load()) {
                flag->store(true);
            }
            // Auto-repeat while F3 is held sets the capture flag again but counts as one press.
            if ((message.lparam & KEY_REPEAT_BIT) == 0) {
                g_capture_presses.fetch_add(1);
            }
        }
        return false;
    case WM_APPLY_DISPLAY_MODE:
        applyDisplayMode();
        return false;
    case WM_TEST_HANG:
        std::this_thread::sleep_for(std::chrono::seconds(message.wparam));
        return false;
    case WM_SHOW_MAIN_WINDOW:
        closeSplashWindow();
        host::window::Show(g_window.load());
        // The loop applies a pending mode only to a shown window, so one requested before this
        // moment is caught up here.
        if (g_reapply_pending) {
            applyDisplayMode();
        }
        return false;
    default:
        return false;
    }
}

} // namespace

void* mainWindow() {
    return g_window.load();
}

bool createMainWindow(const formats::texture::TitleImage* icon) {
    const Settings& record = settings();
    auto [width, height] = fittedSettingsSize(nullptr);
    // A single zero replaces both values: a windowed 1920x0 opens at 1280x720.
    if (width == 0 || height == 0) {
        const auto desktop = desktopResolution();
        width = settingsMode() == host::window::DisplayMode::Windowed ? DEFAULT_WINDOW_WIDTH
                                                                      : desktop.first;
        height = settingsMode() == host::window::DisplayMode::Windowed ? DEFAULT_WINDOW_HEIGHT
                                                                       : desktop.second;
    }
    const std::string title = editionInfo().title + instanceTitleSuffix(instanceNumber());
    void* window = host::window::Create(title, width, height, settingsMode());
    if (!window) {
        logMessage(3, "window: cannot create the main window");
        return false;
    }
    if (icon && !host::window::SetIcon(window, icon->width, icon->height, icon->texels.data())) {
        logMessage(3, "window: the title image cannot be the window's icon; it keeps the default");
    }
    g_window = window;
    setOutputWindow(window);
    // Gives windowLastAnsweredMs a real starting time, so the window does not seem long unanswered
    // before the loop's first pass.
    g_last_answer_ms = nowMs();
    {
        std::lock_guard guard(overlayMutex());
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps Dear ImGui from reading or writing its own imgui.ini.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
        host::window::InitImGuiPlatform(window, &overlayMutex());
    }
    logMessage(4, "window: %ux%u, %s%s", width, height,
               host::window::IsHeadless() ? "headless" : "on the desktop",
               record.display_mode == 0   ? ", fullscreen"
               : record.display_mode == 2 ? ", windowed"
                                          : ", borderless");
    // Called after the block above has released overlayMutex, which is not recursive, and with the
    // context already in place.
    if (editionInfo().onFonts) {
        editionInfo().onFonts(window);
    }
    return true;
}

void runMessageLoop() {
    host::window::Message message;
    for (;;) {
        // Renewed on every pass, idle ones included, so its age grows only while a step of the
        // loop takes long.
        g_last_answer_ms = nowMs();
        if (host::signals::CloseRequested()) {
            // A signal becomes a WM_CLOSE message and so takes the same path as any other close,
            // including the edition's hook.
            requestClose();
        }
        if (g_reapply_pending && host::window::IsForeground(g_window.load()) &&
            !host::window::IsMinimised(g_window.load()) && host::window::IsShown(g_window.load())) {
            applyDisplayMode();
        }
        if (!host::window::NextMessage(message, POLL_MS)) {
            continue;
        }
        if (imguiTakes(message)) {
            continue;
        }
        if (EditionInfo& edition = editionInfo(); edition.onWindowMessage) {
            int64_t result = 0;
            if (edition.onWindowMessage(g_window.load(), message.message, message.wparam,
                                        message.lparam, &result)) {
                continue;
            }
        }
        if (defaultHandling(message)) {
            break;
        }
    }
    {
        std::lock_guard guard(overlayMutex());
        host::window::ShutdownImGuiPlatform();
    }
    setOutputWindow(nullptr);
    // The exchange clears the pointer before Destroy runs, so mainWindow() does not hand out a
    // window that is being destroyed.
    host::window::Destroy(g_window.exchange(nullptr));
}

void imguiPlatformNewFrame() {
    host::window::ImGuiPlatformNewFrame();
}

void requestClose() {
    host::window::Post({host::window::WM_CLOSE, 0, 0});
}

void requestReapplyDisplayMode() {
    // Set first and withdrawn only if the message can be posted now. For a window in the
    // background or minimised it stays set, and runMessageLoop applies the mode once the window is
    // back in front.
    g_reapply_pending = true;
    void* window = g_window.load();
    if (window && host::window::IsForeground(window) && !host::window::IsMinimised(window)) {
        g_reapply_pending = false;
        host::window::Post({WM_APPLY_DISPLAY_MODE, 0, 0});
    }
}

void setCaptureRequestFlag(std::atomic<bool>* flag) {
    g_capture_flag = flag;
}

uint32_t captureKeyPresses() {
    return g_capture_presses.load();
}

int64_t windowLastAnsweredMs() {
    return g_last_answer_ms.load();
}
