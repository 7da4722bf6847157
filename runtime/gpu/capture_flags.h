#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace gpu {

// True while a frame capture that records vertices runs; written and read on the render thread.
extern bool captureVertices;

// The capture request of F3: the shell's F3 hook sets it (registered with setCaptureRequestFlag at
// start-up); its users read and clear it, from any thread.
extern std::atomic<bool> captureRequested;

// The match frame a requested capture records, set with the request by netplay; the capture's
// folder then carries it in its name. 0 outside a match.
extern std::atomic<uint32_t> captureFrameNumber;

// True once per request: reads and clears captureRequested.
bool TakeCaptureRequest();

// Where captures go: XBE_CAPTURE_DIR as it is (empty when unset), read once. A relative folder
// is taken from the executable's folder.
const std::filesystem::path& CaptureFolder();

// XBE_CAPTURE_VERTS is set: captures write every vertex of every draw. Read once.
bool CaptureAllVertices();

// The 54-byte header of a top-down 32-bit BMP of width x height pixels.
void BmpHeader(uint32_t width, uint32_t height, uint8_t header[54]);

} // namespace gpu
