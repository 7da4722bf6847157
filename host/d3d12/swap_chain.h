#pragma once

// A three-buffer swap chain, on a window or offscreen. The offscreen form has buffers of the
// given size whose presents complete at once, for headless runs and pixel tests.

#include <cstdint>
#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct SwapChainImpl;

inline constexpr uint32_t SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 0x40;
inline constexpr uint32_t SWAP_CHAIN_FLAG_ALLOW_TEARING = 0x800;
inline constexpr uint32_t PRESENT_ALLOW_TEARING = 0x200;

struct SwapChainDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    Format format = FORMAT_B8G8R8A8_UNORM;
    uint32_t bufferCount = 3;
    uint32_t flags = 0;
    // The sync interval the presents will use. A Vulkan chain fixes its present mode when it is
    // made, so the mode follows this and the flags.
    uint32_t syncInterval = 1;
};

class SwapChain {
public:
    explicit SwapChain(std::unique_ptr<SwapChainImpl> impl);
    ~SwapChain();
    SwapChain(const SwapChain&) = delete;
    SwapChain& operator=(const SwapChain&) = delete;

    bool IsOffscreen() const;
    SwapChainDesc GetDesc() const;
    // Acquires the next buffer on the first call after a present; the next submission waits
    // until the buffer is free.
    uint32_t GetCurrentBackBufferIndex();
    Result GetBuffer(uint32_t index, Ref<Resource>& out);
    // sync_interval 1: wait for the display (FIFO, or relaxed FIFO when the chain allows
    // tearing); 0: the newest frame wins (immediate with the tearing flag, else mailbox).
    Result Present(uint32_t sync_interval, uint32_t flags);
    // New buffers of the given size; every buffer taken before must have been released.
    Result ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format,
                         uint32_t flags);
    // The frame-latency wait: waits until the frame before the last presented one is done.
    bool WaitForFrameLatency(uint32_t timeout_ms);

    SwapChainImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<SwapChainImpl> m_impl;
};

} // namespace host::d3d12
