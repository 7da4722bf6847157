/*
 * Holds the state that frame captures share and builds the header of their bitmaps. A request is a
 * flag that its taker clears, while the two settings are looked up on first use and then kept.
 */
#include "runtime/gpu/capture_flags.h"

#include <cstdlib>
#include <cstring>

#include "runtime/shell/env.h"

namespace gpu {

bool captureVertices = false;

std::atomic<bool> captureRequested{false};
std::atomic<uint32_t> captureFrameNumber{0};

bool TakeCaptureRequest() {
    // Reading and clearing are one atomic step, so when several threads ask at once only one of
    // them gets true.
    return captureRequested.exchange(false, std::memory_order_acq_rel);
}

const std::filesystem::path& CaptureFolder() {
    static const std::filesystem::path root = [] {
        const char* value = switchValue("CAPTURE_DIR");
        return value ? std::filesystem::path(value) : std::filesystem::path();
    }();
    return root;
}

bool CaptureAllVertices() {
    static const bool all = switchValue("CAPTURE_VERTS") != nullptr;
    return all;
}

void BmpHeader(uint32_t width, uint32_t height, uint8_t header[54]) {
    std::memset(header, 0, 54);
    const uint32_t pixel_bytes = width * height * 4;
    const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(header + at, &v, 4); };
    const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(header + at, &v, 2); };
    header[0] = 'B';
    header[1] = 'M';
    // For 2 x 2 pixels the data is 16 bytes and the file 70.
    put32(2, 54 + pixel_bytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    // A height of 2 is stored as -2, 0xFFFFFFFE.
    put32(22, static_cast<uint32_t>(-static_cast<int32_t>(height))); // rows top-down
    put16(26, 1);
    put16(28, 32);
    put32(34, pixel_bytes);
}

} // namespace gpu
