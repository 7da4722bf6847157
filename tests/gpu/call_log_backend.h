#pragma once

// A renderer for tests: records every call with its arguments, in order, and renders nothing.
// The fence and busy operations keep the interface's defaults unless a test overrides them.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gpu/backend.h"

namespace gpu::testing {

struct Call {
    std::string name;
    std::vector<uint64_t> args;
    std::vector<uint8_t> bytes; // rectangles, indices or the gamma ramp the call carried
};

class CallLogBackend : public Backend {
public:
    bool Init(uint32_t width, uint32_t height) override;
    void Clear(const DeviceState& state, uint32_t rect_count, const int32_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override;
    void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t count,
              const uint16_t* indices) override;
    void CopyRects(const SurfaceRef& source, const SurfaceRef& destination, uint32_t rect_count,
                   uint32_t rects, uint32_t points) override;
    void Present(const SurfaceRef& frame) override;
    void ReadBack(uint32_t data, uint32_t bytes) override;
    void LockNoOverwrite(uint32_t data) override;
    bool HasFinishedCopy(uint32_t data) override;
    void PrepareLateCopy(uint32_t data) override;
    void Flush() override;
    void SetGammaRamp(const uint8_t* ramp) override;
    void ClearReports() override;
    void GetReport(uint32_t report) override;
    uint32_t InsertFence() override;
    bool IsFencePending(uint32_t fence) override;
    void BlockOnFence(uint32_t fence) override;
    bool IsResourceBusy(uint32_t header) override;
    void BlockOnResource(uint32_t header) override;
    void BlockUntilIdle() override;

    std::vector<Call> calls;
    bool initResult = true;

    // Names of the calls so far, for compact comparisons.
    std::vector<std::string> Names() const;
};

// A SurfaceRef as four words.
std::vector<uint64_t> Words(const SurfaceRef& surface);

} // namespace gpu::testing
