#pragma once

// The factory and its adapters: the Vulkan instance and its physical devices. With the debug
// switch the validation layer is on, and every message it reports as an error is logged and
// counted.

#include <cstdint>
#include <memory>
#include <string>

#include "host/d3d12/types.h"

namespace host::d3d12 {

struct InstanceCore;
class CommandQueue;
class Device;
class SwapChain;
struct SwapChainDesc;

struct AdapterDesc {
    std::string description;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    bool software = false; // a CPU device
};

class Adapter {
public:
    Adapter(std::shared_ptr<InstanceCore> instance, void* physical_device);
    const AdapterDesc& GetDesc() const { return m_desc; }
    void* Handle() const { return m_physical; }
    // The validation layer was found and is on.
    bool DebugLayerOn() const;
    const std::shared_ptr<InstanceCore>& Instance() const { return m_instance; }

private:
    std::shared_ptr<InstanceCore> m_instance;
    void* m_physical;
    AdapterDesc m_desc;
};

class Factory {
public:
    explicit Factory(std::shared_ptr<InstanceCore> instance);
    ~Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // debug: the validation layer (when installed) with a message counter.
    static Result Create(bool debug, Ref<Factory>& out);

    // Adapters in enumeration order; DXGI_ERROR_NOT_FOUND past the last.
    Result EnumAdapters1(uint32_t index, Ref<Adapter>& out) const;
    // Adapters by high-performance preference: discrete, integrated, virtual, other, CPU.
    Result EnumAdapterByGpuPreference(uint32_t index, Ref<Adapter>& out) const;

    // Whether presents to this window may tear. Makes the window's surface, through the window
    // thread, the first time a window is named.
    bool CheckTearingSupport(void* window);
    Result CreateSwapChainForWindow(Device& device, CommandQueue& queue, void* window,
                                    const SwapChainDesc& desc, Ref<SwapChain>& out);
    Result CreateOffscreenSwapChain(Device& device, CommandQueue& queue, const SwapChainDesc& desc,
                                    Ref<SwapChain>& out);

    // The validation layer was found and is on.
    bool DebugLayerOn() const;
    const std::shared_ptr<InstanceCore>& Instance() const { return m_instance; }

private:
    std::shared_ptr<InstanceCore> m_instance;
};

// D3D12CreateDevice: a device on the adapter.
Result CreateDevice(const Adapter& adapter, Ref<Device>& out);

// Validation errors reported since the process started (with the debug switch).
uint64_t DebugErrorCount();

} // namespace host::d3d12
