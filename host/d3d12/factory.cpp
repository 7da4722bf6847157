/*
 * Creates the Vulkan instance, lists its physical devices as adapters and keeps one surface per
 * window. Factory::Create fills an InstanceCore, which the factory and each adapter it hands out
 * share. Its surfaces flag decides later whether SurfaceFor may make a surface at all, and so
 * whether tearing can be reported. Validation errors go to one process-wide counter, whichever
 * instance raised them.
 */
#include "host/d3d12/factory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/d3d12/command_queue.h"
#include "host/d3d12/device.h"
#include "host/d3d12/driver_libraries.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/swap_chain.h"
#include "host/window/window.h"

namespace host::d3d12 {

namespace {

// Relaxed ordering is enough because the number stands alone and publishes no other data. It is
// atomic because Vulkan may run the callback on whichever thread made the call.
std::atomic<uint64_t> g_debug_errors{0};

// Logs and counts errors; warnings also arrive, since the messenger subscribes to them, but are
// dropped here. Returning VK_FALSE lets the Vulkan call that raised the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL OnDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data,
                                              void*) {
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        g_debug_errors.fetch_add(1, std::memory_order_relaxed);
        std::fprintf(stderr, "d3d12: validation: %s\n",
                     data && data->pMessage ? data->pMessage : "?");
    }
    return VK_FALSE;
}

// Unfilled entries stay zeroed and match no layer name. Requesting a layer that is not installed
// would make vkCreateInstance fail, so Create asks here first.
bool HasLayer(const char* name) {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    return std::any_of(layers.begin(), layers.end(), [&](const VkLayerProperties& l) {
        return std::strcmp(l.layerName, name) == 0;
    });
}

// The null layer name limits the search to extensions of the Vulkan implementation and implicitly
// enabled layers.
bool HasInstanceExtension(const char* name) {
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> found(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, found.data());
    return std::any_of(found.begin(), found.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

std::vector<VkPhysicalDevice> PhysicalDevices(VkInstance instance) {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // The second call may return fewer devices than the first announced; trimming removes the null
    // handles left at the end.
    devices.resize(count);
    return devices;
}

// Lower ranks come first. An unknown device type gets 3, which still places it ahead of a CPU
// device at 4.
int PreferenceRank(VkPhysicalDevice device) {
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(device, &p);
    switch (p.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 4;
    default:
        return 3;
    }
}

} // namespace

// Surfaces and the messenger belong to the instance, so they go first and the instance last. After
// a failed creation the map is empty and both handles are null, and nothing is called.
InstanceCore::~InstanceCore() {
    for (auto& [window, surface] : surfaces_by_window) {
        vkDestroySurfaceKHR(instance, surface, nullptr);
    }
    if (messenger) {
        // The messenger functions belong to an extension, so their addresses are looked up on the
        // instance, here as in Create.
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) {
            destroy(instance, messenger, nullptr);
        }
    }
    if (instance) {
        vkDestroyInstance(instance, nullptr);
    }
}

// Reads the properties once, so GetDesc needs no further Vulkan call.
Adapter::Adapter(std::shared_ptr<InstanceCore> instance, void* physical_device)
    : m_instance(std::move(instance)), m_physical(physical_device) {
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(static_cast<VkPhysicalDevice>(m_physical), &p);
    m_desc.description = p.deviceName;
    m_desc.vendorId = p.vendorID;
    m_desc.deviceId = p.deviceID;
    m_desc.software = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

Factory::Factory(std::shared_ptr<InstanceCore> instance) : m_instance(std::move(instance)) {}
Factory::~Factory() = default;

// Builds the instance with whatever is available: missing surface extensions or a missing
// validation layer reduce what it offers but do not fail the call. Only vkCreateInstance itself
// can give E_FAIL.
Result Factory::Create(bool debug, Ref<Factory>& out) {
    auto core = std::make_shared<InstanceCore>();
    std::vector<std::string> wanted = host::window::VulkanSurfaceExtensions();
    // All or nothing: if one surface extension is missing, none is requested and the instance
    // works without windows.
    const bool surfaces =
        !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](const std::string& e) {
            return HasInstanceExtension(e.c_str());
        });
    if (!surfaces) {
        wanted.clear();
    }
    // The debug switch alone is not enough. The layer must be installed and the debug utils
    // extension present, as the messages come through it.
    const bool validation = debug && HasLayer("VK_LAYER_KHRONOS_validation") &&
                            HasInstanceExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (validation) {
        wanted.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // These pointers borrow the text of the strings in wanted, so wanted must be complete before
    // this loop and unchanged until the instance exists.
    std::vector<const char*> extensions;
    for (const std::string& e : wanted) {
        extensions.push_back(e.c_str());
    }
    const char* layer = "VK_LAYER_KHRONOS_validation";

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "renderer";
    app.apiVersion = VK_API_VERSION_1_3;
    VkDebugUtilsMessengerCreateInfoEXT messenger{
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = OnDebugMessage;

    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    if (validation) {
        info.enabledLayerCount = 1;
        info.ppEnabledLayerNames = &layer;
        info.pNext = &messenger; // also covers creation and destruction of the instance
    }
    if (vkCreateInstance(&info, nullptr, &core->instance) != VK_SUCCESS) {
        // Leaves the InstanceCore destructor nothing to destroy.
        core->instance = VK_NULL_HANDLE;
        return E_FAIL;
    }
    // Has to follow vkCreateInstance, because the loader brings the drivers in during that call.
    KeepDriverLibrariesLoaded();
    core->surfaces = surfaces;
    core->validation = validation;
    if (validation) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
        // Without the entry point the messenger stays null and the destructor skips it.
        if (create) {
            create(core->instance, &messenger, nullptr, &core->messenger);
        }
    }
    out = std::make_shared<Factory>(std::move(core));
    return S_OK;
}

// Lists the devices anew on each call. A caller walks the adapters by raising index until
// DXGI_ERROR_NOT_FOUND.
Result Factory::EnumAdapters1(uint32_t index, Ref<Adapter>& out) const {
    const std::vector<VkPhysicalDevice> devices = PhysicalDevices(m_instance->instance);
    if (index >= devices.size()) {
        return DXGI_ERROR_NOT_FOUND;
    }
    out = std::make_shared<Adapter>(m_instance, devices[index]);
    return S_OK;
}

Result Factory::EnumAdapterByGpuPreference(uint32_t index, Ref<Adapter>& out) const {
    std::vector<VkPhysicalDevice> devices = PhysicalDevices(m_instance->instance);
    // A stable sort keeps enumeration order among equal ranks, so repeated calls agree on what an
    // index means. Integrated, CPU, discrete A, discrete B becomes A, B, integrated, CPU, and
    // index 0 gives A.
    std::stable_sort(devices.begin(), devices.end(), [](VkPhysicalDevice a, VkPhysicalDevice b) {
        return PreferenceRank(a) < PreferenceRank(b);
    });
    if (index >= devices.size()) {
        return DXGI_ERROR_NOT_FOUND;
    }
    out = std::make_shared<Adapter>(m_instance, devices[index]);
    return S_OK;
}

// The window's surface, made once through the window thread; null when there is none.
VkSurfaceKHR SurfaceFor(InstanceCore& core, void* window) {
    if (!core.surfaces || !window) {
        return VK_NULL_HANDLE;
    }
    // Held over both the lookup and the creation, so two threads asking for the same window cannot
    // make two surfaces.
    std::lock_guard guard(core.surfaceLock);
    if (auto found = core.surfaces_by_window.find(window); found != core.surfaces_by_window.end()) {
        return found->second;
    }
    uint64_t surface = 0;
    // A failure is not remembered, so the next call for this window tries again.
    if (!host::window::CreateVulkanSurface(window, core.instance, &surface) || surface == 0) {
        return VK_NULL_HANDLE;
    }
    const auto handle = reinterpret_cast<VkSurfaceKHR>(surface);
    core.surfaces_by_window[window] = handle;
    return handle;
}

// Immediate presentation is the Vulkan mode that may tear. One physical device offering it for the
// surface is enough for true; without a surface the answer is false.
bool Factory::CheckTearingSupport(void* window) {
    const VkSurfaceKHR surface = SurfaceFor(*m_instance, window);
    if (!surface) {
        return false;
    }
    for (VkPhysicalDevice device : PhysicalDevices(m_instance->instance)) {
        uint32_t count = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface, &count, nullptr);
        std::vector<VkPresentModeKHR> modes(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface, &count, modes.data());
        if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end()) {
            return true;
        }
    }
    return false;
}

bool Factory::DebugLayerOn() const {
    return m_instance->validation;
}

uint64_t DebugErrorCount() {
    return g_debug_errors.load(std::memory_order_relaxed);
}

} // namespace host::d3d12
