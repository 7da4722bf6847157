/*
 * Turns an action variable's text into a number, with -1 for no override.
 */
#include "runtime/training/events/action.h"

#include <cstdlib>

#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

namespace events {

int32_t ParseAction(const char* text) {
    if (!text) {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    // strtol leaves end at the start when it reads no digits.
    if (end == text) {
        logMessage(3, "event: %s_ACTION \"%s\" is not a number, the menu actions stay the game's",
                   editionInfo().tag, text);
        return -1;
    }
    return static_cast<int32_t>(value);
}

} // namespace events
