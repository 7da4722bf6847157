// F6, F7 and F8 in the game window: the dummy's tech-roll and block options and the overlay
// switch. Runs on the window thread; everything it changes is an atomic or under the result mutex.

#include <cstdio>

#include "host/clock/clock.h"
#include "host/window/window_messages.h"
#include "runtime/shell/log.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"

namespace framedata {

namespace {

constexpr uint32_t VK_F6 = host::window::VK_F1 + 5;
constexpr uint32_t VK_F7 = host::window::VK_F1 + 6;
constexpr uint32_t VK_F8 = host::window::VK_F1 + 7;

void noteOption(const char* key, const char* word) {
    logMessage(4, "framedata: the practice dummy %s", word);
    char notice[NOTICE_CHARS];
    std::snprintf(notice, sizeof notice, "%s: the dummy %s", key, word);
    SetNotice(notice, host::clock::SteadyNs() + NOTICE_NS);
}

} // namespace

bool OnKey(void*, uint32_t message, uint64_t wparam, int64_t lparam) {
    if (message != host::window::WM_KEYDOWN || (lparam & host::window::KEY_REPEAT_BIT) != 0) {
        return false;
    }
    Flags& f = flags();
    if (wparam == VK_F7) {
        bool was_on = f.overlayEnabled.load();
        while (!f.overlayEnabled.compare_exchange_weak(was_on, !was_on)) {
        }
        logMessage(4, "framedata: %s", was_on ? "hidden" : "shown");
        return false;
    }
    if (f.sparMode) {
        return false;
    }
    if (wparam == VK_F6) {
        const int32_t option = (f.techOption.load() + 1) % 5;
        f.techOption = option;
        noteOption("F6", TechWord(option));
    } else if (wparam == VK_F8) {
        const int32_t option = (f.blockOption.load() + 1) % 3;
        f.blockOption = option;
        noteOption("F8", BlockWord(option));
    }
    return false;
}

} // namespace framedata
