// F9 record, F10 play or stop, F11 next slot, F12 playback mode, from the window thread. Only the
// atomic counters change here; the game thread takes them at its next step.

#include "host/window/window_messages.h"
#include "runtime/training/recordings/module.h"
#include "runtime/training/recordings/recordings.h"

namespace record {

namespace {

namespace window = host::window;

constexpr uint32_t VK_F9 = window::VK_F1 + 8;
constexpr uint32_t VK_F10 = window::VK_F1 + 9;
constexpr uint32_t VK_F11 = window::VK_F1 + 10;
constexpr uint32_t VK_F12 = window::VK_F1 + 11;
constexpr uint32_t KEY_UP_AND_SYSTEM_BITS = 0x5; // WM_KEYUP and WM_SYSKEYDOWN over WM_KEYDOWN

} // namespace

bool OnKey(void*, uint32_t message, uint64_t wparam, int64_t lparam, int64_t* result) {
    if ((message & ~KEY_UP_AND_SYSTEM_BITS) != window::WM_KEYDOWN) {
        return false;
    }
    const bool first_press = (lparam & window::KEY_REPEAT_BIT) == 0;
    const bool down = message == window::WM_KEYDOWN || message == window::WM_SYSKEYDOWN;
    Requests& r = requests();
    if (wparam == VK_F10) {
        if (down && first_press) {
            r.play.fetch_add(1);
        }
        // Every F10 message is taken, so F10 never opens the system menu.
        if (result) {
            *result = 0;
        }
        return true;
    }
    if (message != window::WM_KEYDOWN || !first_press) {
        return false;
    }
    if (wparam == VK_F9) {
        r.record.fetch_add(1);
    } else if (wparam == VK_F11) {
        r.slotStep.fetch_add(1);
    } else if (wparam == VK_F12) {
        r.modeStep.fetch_add(1);
    }
    return false;
}

} // namespace record
