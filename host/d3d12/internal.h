#pragma once

// What the layer's objects hold of Vulkan. Included by this folder's sources only: the public
// headers speak the platform's terms and carry no Vulkan types.

#include <vulkan/vulkan.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/d3d12/command_memory.h"
#include "host/d3d12/types.h"

namespace host::d3d12 {

struct InstanceCore {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool surfaces = false; // the window-system extensions are on
    bool validation = false;
    std::mutex surfaceLock;
    std::unordered_map<void*, VkSurfaceKHR> surfaces_by_window;
    ~InstanceCore();
};

struct ResourceImpl;

struct DeviceCore {
    std::shared_ptr<InstanceCore> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t family = 0;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memory{};
    bool customBorder = false;
    bool swapchain = false;
    PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;

    // Buffers by their GPU virtual address range; `bufferChanges` counts every buffer made or
    // destroyed (changed under the lock), so that a list may keep a lookup while it holds.
    std::mutex addressLock;
    std::map<uint64_t, ResourceImpl*> buffers;
    std::atomic<uint64_t> bufferChanges{0};
    uint64_t nextAddress = uint64_t{1} << 32;

    // Descriptor heaps by the id their handles carry in bits 40-55; `heapChanges` counts every
    // heap made or destroyed (changed under the lock).
    std::mutex heapLock;
    std::vector<struct HeapImpl*> heaps;
    std::atomic<uint64_t> heapChanges{0};

    ~DeviceCore();

    // Memory type index for the wanted properties; UINT32_MAX when none fits.
    uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags wanted) const;
    // The buffer holding a GPU address and the offset inside it; null when none.
    ResourceImpl* BufferAt(uint64_t address, uint64_t& offset);
    // Runs commands recorded by `record` and waits for them (set-up work outside any list).
    bool RunOnce(void (*record)(VkCommandBuffer, void*), void* user);
};

struct ResourceImpl {
    std::shared_ptr<DeviceCore> core;
    ResourceDesc desc;
    HeapType heap = HeapType::Default;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    bool ownsImage = true;
    bool swapChainImage = false;
    void* mapped = nullptr;
    uint64_t address = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = 0;
    uint32_t layers = 1;
    // The layout the recorded commands have left the image in; UNDEFINED until first use, when
    // the image moves to the layout of its initial state.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    ResourceStates initialState = RESOURCE_STATE_COMMON;
    std::mutex viewLock;
    std::unordered_map<uint64_t, VkImageView> views;

    ~ResourceImpl();
    // A view of the image, made on first use and kept with the image.
    VkImageView View(Format view_format, VkImageViewType type, uint32_t first_mip, uint32_t mips,
                     VkImageAspectFlags aspect_mask);
    VkImageLayout LayoutOf(ResourceStates state) const;
};

// One descriptor of a heap.
struct DescriptorSlot {
    ResourceImpl* resource = nullptr; // views; null for a null view
    VkImageView view = VK_NULL_HANDLE;
    std::shared_ptr<struct SamplerObject> sampler;
};

struct SamplerObject {
    std::shared_ptr<DeviceCore> core;
    VkSampler sampler = VK_NULL_HANDLE;
    ~SamplerObject();
};

struct HeapImpl {
    std::shared_ptr<DeviceCore> core;
    DescriptorHeapType type = DescriptorHeapType::CbvSrvUav;
    uint32_t id = 0;
    std::vector<DescriptorSlot> slots;
    ~HeapImpl();
};

// Handles carry the heap id in bits 40-55 and the slot times the increment below them.
inline constexpr uint32_t DESCRIPTOR_INCREMENT = 32;
inline constexpr uint64_t HandleBase(uint32_t heap_id) {
    return uint64_t{heap_id + 1} << 40;
}
// The slot a handle names, or null.
DescriptorSlot* SlotAt(DeviceCore& core, uint64_t handle);
// The first of `count` consecutive slots of one heap from a handle; null when the heap is gone or
// holds fewer.
DescriptorSlot* SlotsAt(DeviceCore& core, uint64_t handle, uint32_t count);

struct RootSignatureImpl {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    RootSignatureDesc desc;
    ~RootSignatureImpl();
};

struct PipelineImpl {
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<RootSignatureImpl> root;
    VkPipeline pipeline = VK_NULL_HANDLE;
    Format rtvFormat = FORMAT_UNKNOWN;
    Format dsvFormat = FORMAT_UNKNOWN;
    bool hasVertexInput = false;
    ~PipelineImpl();
};

struct AllocatorImpl {
    std::shared_ptr<DeviceCore> core;
    CommandMemory memory; // outlives the pool
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> buffers;
    size_t used = 0;
    ~AllocatorImpl();
};

struct FenceImpl {
    std::shared_ptr<DeviceCore> core;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    ~FenceImpl();
};

// Binary semaphores a swap chain hands to the queue: waited on by the next submission.
struct QueueImpl {
    std::shared_ptr<DeviceCore> core;
    std::mutex lock;
    std::vector<VkSemaphore> pendingWaits;
    // A timeline of the queue's own, signalled by every submission, so that semaphores and
    // frames can be reused safely.
    VkSemaphore timeline = VK_NULL_HANDLE;
    uint64_t submitted = 0;
    ~QueueImpl();
    // Submits command buffers, waiting on the pending semaphores, signalling the queue's
    // timeline and the given semaphores; returns the timeline value, 0 on failure.
    uint64_t Submit(const std::vector<VkCommandBuffer>& buffers,
                    const std::vector<VkSemaphoreSubmitInfo>& extra_signals);
    void WaitTimeline(uint64_t value);
};

VkFormat ToVk(Format format);
VkCompareOp ToVk(ComparisonFunc func);

} // namespace host::d3d12

namespace host::d3d12 {

class GraphicsCommandList;

// The list's command buffer once closed; null while it records.
VkCommandBuffer ClosedBuffer(GraphicsCommandList& list);
// The recording command buffer of a list, for work recorded by other parts of the layer; any
// open rendering scope is closed first.
VkCommandBuffer RecordingBuffer(GraphicsCommandList& list);
VkCommandBuffer NextBuffer(AllocatorImpl& allocator);
// One image barrier from the image's recorded layout to `layout`, for all subresources.
void ImageBarrier(VkCommandBuffer cmd, ResourceImpl& r, VkImageLayout layout);

} // namespace host::d3d12

namespace host::d3d12 {

struct ListImpl {
    std::shared_ptr<DeviceCore> core;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    bool closed = true;
    bool rendering = false;

    std::shared_ptr<RootSignatureImpl> root;
    PipelineImpl* pipeline = nullptr;
    bool pipelineDirty = false;
    bool vertexBuffersDirty = false;
    bool pipelineHasVertexInput = false;
    // Root parameters set since the last draw, one bit each; only these are resolved again.
    uint32_t dirtyParameters = 0;
    struct Cbv {
        VkBuffer buffer = VK_NULL_HANDLE;
        uint64_t offset = 0;
        uint64_t range = 0;
    };
    Cbv cbv[8];
    uint64_t tables[8] = {};

    // What the push set holds, by binding: a draw writes only the bindings whose contents differ,
    // so a new constant buffer leaves textures and samplers as they are. Forgotten when the root
    // signature changes (a push with another layout disturbs the set).
    static constexpr uint32_t PUSHED_BINDINGS = 64;
    struct Pushed {
        uint64_t handle = 0; // buffer, image view or sampler; 0 = not pushed
        uint64_t offset = 0; // buffer offset or image layout
        uint64_t range = 0;
    };
    Pushed pushed[PUSHED_BINDINGS];

    DescriptorSlot rtv, dsv;
    bool hasRtv = false, hasDsv = false;

    VkBuffer vertexBuffers[16] = {};
    VkDeviceSize vertexOffsets[16] = {};
    VkDeviceSize vertexSizes[16] = {};
    VkDeviceSize vertexStrides[16] = {};
    uint32_t vertexCount = 0;

    // Fixed state last recorded, so that a draw repeating it records nothing.
    struct Recorded {
        bool viewport = false, scissor = false, blend = false, stencil = false, topology = false;
        VkViewport viewportValue{};
        VkRect2D scissorValue{};
        float blendValue[4] = {};
        uint32_t stencilValue = 0;
        VkPrimitiveTopology topologyValue = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        VkDeviceSize indexOffset = 0;
        VkIndexType indexType = VK_INDEX_TYPE_UINT16;
    };
    Recorded recorded;

    VkSampler fallbackSampler = VK_NULL_HANDLE;
    // The buffer last looked up: most bindings of a frame fall in one upload buffer.
    struct FoundBuffer {
        ResourceImpl* buffer = nullptr;
        uint64_t base = 0;
        uint64_t changes = 0;
    };
    FoundBuffer lastBuffer;
    // The heap of the last table resolved: every draw's tables lie in one or two heaps.
    struct FoundHeap {
        uint64_t id = 0;
        struct HeapImpl* heap = nullptr;
        uint64_t changes = 0;
    };
    FoundHeap lastHeap;
    ~ListImpl();

    // DeviceCore::BufferAt, without its lock while no buffer was made or destroyed since the
    // last lookup that found this one.
    ResourceImpl* BufferAt(uint64_t address, uint64_t& offset);
    // SlotsAt, the same way while no heap was made or destroyed.
    DescriptorSlot* SlotsAt(uint64_t handle, uint32_t count);

    void EndRendering();
    // An image's first use moves it from UNDEFINED to the layout of its initial state.
    void Prepare(ResourceImpl& r);
    bool BeginRendering(const DescriptorSlot* colour, const DescriptorSlot* depth);
    // After other code bound descriptors of its own: every parameter is written at the next draw.
    void ForgetDescriptors();
    void FlushDraw();
};

} // namespace host::d3d12
