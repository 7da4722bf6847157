// The badge's PNG header read: whatever the bytes, the aspect is 0 or lies between 1/16383 and
// 16383.

#include <cstdint>
#include <cstdlib>

#include "runtime/training/ranks/ranks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const float aspect = ranks::PngAspect(data, size);
    if (aspect != 0 && !(aspect >= 1.0f / 16383 && aspect <= 16383)) {
        std::abort();
    }
    return 0;
}
