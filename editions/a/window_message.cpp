/*
 * Offers each window message to the recordings' key handler, then, if that declines, to the
 * frame-data handler, whose answer is returned.
 */
#include "editions/a/window_message.h"

#include "runtime/training/framedata/framedata.h"
#include "runtime/training/recordings/recordings.h"

namespace edition {

bool OnWindowMessage(void* window, uint32_t message, uint64_t wparam, int64_t lparam,
                     int64_t* result) {
    if (record::OnKey(window, message, wparam, lparam, result)) {
        return true;
    }
    return framedata::OnKey(window, message, wparam, lparam);
}

} // namespace edition
