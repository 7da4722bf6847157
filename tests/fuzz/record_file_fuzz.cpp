// The practice recordings file: whatever the bytes, every slot read holds at most 30 seconds, and
// what was read saves and reads back the same.

#include <cstdint>
#include <cstdlib>

#include "runtime/shell/log.h"
#include "runtime/training/recordings/recordings.h"
#include "tests/fuzz/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setLogSink([](int, std::string_view) {}), true);
    (void)quiet;
    static const std::string path = fuzz::ScratchPath("record.rec");
    if (!fuzz::WriteScratch(path, data, size)) {
        return 0;
    }
    record::Slots slots;
    record::LoadFile(path, "fuzz", slots);
    for (const record::Slot& slot : slots) {
        if (slot.frames.size() > record::MAX_FRAMES || (slot.frames.empty() && slot.style != -1)) {
            std::abort();
        }
    }
    const std::string saved = record::Serialise(slots);
    if (!fuzz::WriteScratch(path, reinterpret_cast<const uint8_t*>(saved.data()), saved.size())) {
        return 0;
    }
    record::Slots again;
    record::LoadFile(path, "fuzz", again);
    if (record::Serialise(again) != saved) {
        std::abort();
    }
    return 0;
}
