// Edition B's window callback: the practice-recording keys first, then the frame-data keys, and
// last the close-message log, which never handles a message.

#include "editions/b/window_message.h"

#include "runtime/training/framedata/framedata.h"
#include "runtime/training/recordings/recordings.h"
#include "runtime/training/window/close_log.h"

namespace edition {

bool OnWindowMessage(void* window, uint32_t message, uint64_t wparam, int64_t lparam,
                     int64_t* result) {
    if (record::OnKey(window, message, wparam, lparam, result)) {
        return true;
    }
    framedata::OnKey(window, message, wparam, lparam);
    return window::LogCloseMessage(message, wparam);
}

} // namespace edition
