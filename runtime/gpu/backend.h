#pragma once

// The one renderer interface of the process. Every call is made with the D3D lock held, on a
// guest thread; an implementation may replay calls elsewhere but must keep their order.

#include <cstdint>
#include <functional>

namespace gpu {

struct DeviceState;

// A guest surface as the hooks name it to the renderer: the header's words at the moment of the
// call. header 0 means no surface, and then the other words are 0 too.
struct SurfaceRef {
    uint32_t header = 0;
    uint32_t data = 0; // the header's Data word: a console-physical address
    uint32_t format = 0;
    uint32_t size = 0; // width - 1, height - 1, pitch / 64 - 1 in bits 0-11, 12-23, 24-31
};
static_assert(sizeof(SurfaceRef) == 16);

// Primitive value of Draw that asks for a user picture instead of geometry.
inline constexpr uint32_t USER_PICTURE_PRIMITIVE = 0x55494D47; // 'UIMG'

class Backend {
public:
    virtual ~Backend() = default;

    // width and height: the guest frame-buffer size. False when the renderer could not start.
    virtual bool Init(uint32_t width, uint32_t height) = 0;
    // rects: rect_count guest rectangles of four i32 (x1, y1, x2, y2), or null for everything.
    virtual void Clear(const DeviceState& state, uint32_t rect_count, const int32_t* rects,
                       uint32_t flags, uint32_t colour, float z, uint32_t stencil) = 0;
    // indices: count 16-bit indices, or null for a non-indexed draw of count vertices.
    virtual void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex,
                      uint32_t count, const uint16_t* indices) = 0;
    // rects and points are guest addresses; 0 means the whole surface and the same place.
    virtual void CopyRects(const SurfaceRef& source, const SurfaceRef& destination,
                           uint32_t rect_count, uint32_t rects, uint32_t points) = 0;
    virtual void Present(const SurfaceRef& frame) = 0;
    // data: guest virtual address of a surface's first pixel byte; bytes 0 when unknown.
    virtual void ReadBack(uint32_t data, uint32_t bytes) = 0;
    virtual void LockNoOverwrite(uint32_t data) = 0;
    virtual bool HasFinishedCopy(uint32_t data);
    virtual void PrepareLateCopy(uint32_t data);
    // Submits everything recorded so far and waits until the GPU has finished it.
    virtual void Flush() = 0;
    // ramp: 768 bytes, 256 each of red, green and blue.
    virtual void SetGammaRamp(const uint8_t* ramp) = 0;
    virtual void ClearReports();
    virtual void GetReport(uint32_t report);
    // The defaults suit a renderer that finishes every call before it returns.
    virtual uint32_t InsertFence();
    virtual bool IsFencePending(uint32_t fence);
    virtual void BlockOnFence(uint32_t fence);
    virtual bool IsResourceBusy(uint32_t header);
    virtual void BlockOnResource(uint32_t header);
    virtual void BlockUntilIdle();

    // Called inside Present just before the frame goes to the swap chain; empty by default.
    std::function<void()> released;
    uint32_t fenceCounter = 0;
};

} // namespace gpu
