/*
 * Shows rendered images in a window through a Vulkan swapchain, or cycles through plain textures
 * when offscreen. On a window, Acquire takes an image and leaves its semaphore for the next
 * submission to wait on; Present then signals a per-image semaphore and hands the image to the
 * display. Both forms record the timeline values of the last two presents, which
 * WaitForFrameLatency reads. ResizeBuffers drains the queue before it replaces the buffers. The
 * queue and device are held as plain pointers and must outlive the chain.
 */
#include "host/d3d12/swap_chain.h"

#include <algorithm>
#include <chrono>

#include "host/d3d12/command_queue.h"
#include "host/d3d12/device.h"
#include "host/d3d12/factory.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/resource.h"

namespace host::d3d12 {

VkSurfaceKHR SurfaceFor(InstanceCore& core, void* window);

// The state behind a SwapChain. Offscreen, the surface, chain and semaphores stay empty, and the
// code that handles them is skipped.
struct SwapChainImpl {
    std::shared_ptr<DeviceCore> core;
    QueueImpl* queue = nullptr;
    Device* device = nullptr;
    bool offscreen = false;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR chain = VK_NULL_HANDLE;
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    SwapChainDesc desc;
    std::vector<Ref<Resource>> buffers;
    // Index of the buffer to draw into; on a window it names an image the program may use only
    // while `acquired` is true.
    uint32_t current = 0;
    // True from a successful acquire until the next Present, so that asking for the index
    // repeatedly takes only one image.
    bool acquired = false;
    // Acquire semaphores rotate; each is reused only after the submission that waited on it.
    std::vector<VkSemaphore> acquireSemaphores;
    // For each acquire semaphore, the timeline value of the submission that waits on it; 0 if it
    // was never used.
    std::vector<uint64_t> acquireDone;
    uint32_t nextAcquire = 0;
    // Indexed by image and not rotated: when an image is acquired again, its previous present has
    // finished with the semaphore.
    std::vector<VkSemaphore> presentSemaphores; // one per image
    // The present before the last, then the last. The first entry stays 0 until the second
    // present.
    uint64_t presentedSubmit[2] = {0, 0};

    // Waits for submitted work and then for presents, because destroying a semaphore or chain
    // still in use is invalid.
    ~SwapChainImpl() {
        if (queue) {
            queue->WaitTimeline(queue->submitted);
            WaitForPresents();
        }
        buffers.clear();
        for (VkSemaphore s : acquireSemaphores) {
            vkDestroySemaphore(core->device, s, nullptr);
        }
        for (VkSemaphore s : presentSemaphores) {
            vkDestroySemaphore(core->device, s, nullptr);
        }
        if (chain) {
            vkDestroySwapchainKHR(core->device, chain, nullptr);
        }
    }

    // A present's wait on its semaphore ends at no time the queue's timeline shows; only an idle
    // queue does. Its semaphores are destroyed after that.
    void WaitForPresents() {
        // No present semaphores means nothing was ever presented to a window, so the costly idle
        // wait is skipped.
        if (presentSemaphores.empty()) {
            return;
        }
        // Vulkan requires that only one thread at a time uses a queue, and waiting for idle counts
        // as a use.
        std::lock_guard guard(queue->lock);
        vkQueueWaitIdle(core->queue);
    }

    // Picks the mode from the sync interval and tearing flag, then checks that the surface lists
    // it. Interval 0 without tearing wants mailbox; if that is not listed the result is FIFO,
    // which Vulkan guarantees.
    VkPresentModeKHR WantedMode() const {
        const bool tearing = (desc.flags & SWAP_CHAIN_FLAG_ALLOW_TEARING) != 0;
        VkPresentModeKHR wanted = VK_PRESENT_MODE_FIFO_KHR;
        if (desc.syncInterval > 0) {
            wanted = tearing ? VK_PRESENT_MODE_FIFO_RELAXED_KHR : VK_PRESENT_MODE_FIFO_KHR;
        } else {
            wanted = tearing ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_MAILBOX_KHR;
        }
        uint32_t count = 0;
        // The first call gets only the count, the second fills the vector. Formats and images are
        // fetched the same way below.
        vkGetPhysicalDeviceSurfacePresentModesKHR(core->physical, surface, &count, nullptr);
        std::vector<VkPresentModeKHR> modes(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(core->physical, surface, &count, modes.data());
        return std::find(modes.begin(), modes.end(), wanted) != modes.end()
                   ? wanted
                   : VK_PRESENT_MODE_FIFO_KHR;
    }

    Result MakeOffscreen() {
        buffers.clear();
        for (uint32_t i = 0; i < desc.bufferCount; ++i) {
            Ref<Resource> image;
            const ResourceDesc rd = ResourceDesc::Tex2D(desc.format, desc.width, desc.height, 1, 1,
                                                        RESOURCE_FLAG_ALLOW_RENDER_TARGET);
            // Starts in the present state like a window's images, so a renderer can use the same
            // transitions for both forms.
            const Result r = device->CreateCommittedResource(
                HeapType::Default, rd, RESOURCE_STATE_PRESENT, nullptr, image);
            if (Failed(r)) {
                return r;
            }
            buffers.push_back(std::move(image));
        }
        // The old index may lie past the end of a shorter list.
        current = 0;
        return S_OK;
    }

    // Makes the chain, or replaces it on a resize, and overwrites the size and buffer count in
    // `desc` with what the surface gave. For a replacement the queue must already be idle, since
    // the old chain and present semaphores are destroyed here.
    Result MakeChain() {
        VkSurfaceCapabilitiesKHR caps{};
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(core->physical, surface, &caps) !=
            VK_SUCCESS) {
            return E_FAIL;
        }
        VkBool32 can_present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(core->physical, core->family, surface, &can_present);
        if (!can_present) {
            return DXGI_ERROR_UNSUPPORTED;
        }
        // Xvfb lists the SRGB form first; the renderer applies its own gamma.
        uint32_t count = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(core->physical, surface, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(count);
        vkGetPhysicalDeviceSurfaceFormatsKHR(core->physical, surface, &count, formats.data());
        const VkFormat format = ToVk(desc.format);
        // Needs an exact format match, with no substitute, and takes the colour space listed
        // beside it.
        const auto found = std::find_if(formats.begin(), formats.end(),
                                        [&](const auto& f) { return f.format == format; });
        if (found == formats.end()) {
            return DXGI_ERROR_UNSUPPORTED;
        }
        VkExtent2D extent = caps.currentExtent;
        // This value means the surface has no size of its own and follows the chain, so the
        // requested size applies. Otherwise the window's size wins over the request.
        if (extent.width == UINT32_MAX) {
            extent = {desc.width, desc.height};
        }
        // A surface may report 0 by 0 with a maximum of 0. The inner max calls turn both into 1,
        // so the clamp gives 1 and its upper bound is not below its value.
        extent.width = std::clamp(std::max(extent.width, 1u), caps.minImageExtent.width,
                                  std::max(caps.maxImageExtent.width, 1u));
        extent.height = std::clamp(std::max(extent.height, 1u), caps.minImageExtent.height,
                                   std::max(caps.maxImageExtent.height, 1u));
        // A maximum of 0 means no limit. Asking for 3 with a minimum of 2 gives 3, but a maximum
        // of 2 cuts it to 2.
        uint32_t images = std::max(desc.bufferCount, caps.minImageCount);
        if (caps.maxImageCount != 0) {
            images = std::min(images, caps.maxImageCount);
        }
        mode = WantedMode();
        VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        info.surface = surface;
        info.minImageCount = images;
        info.imageFormat = format;
        info.imageColorSpace = found->colorSpace;
        info.imageExtent = extent;
        info.imageArrayLayers = 1;
        // Copy uses are added only where the surface supports them, since asking for an
        // unsupported one is invalid.
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                          (caps.supportedUsageFlags &
                           (VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.preTransform = caps.currentTransform;
        info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        info.presentMode = mode;
        info.clipped = VK_TRUE;
        // Null the first time. On a resize it lets the driver hand over resources; the old chain
        // is retired by this call and destroyed below.
        info.oldSwapchain = chain;
        VkSwapchainKHR made = VK_NULL_HANDLE;
        if (vkCreateSwapchainKHR(core->device, &info, nullptr, &made) != VK_SUCCESS) {
            return E_FAIL;
        }
        if (chain) {
            vkDestroySwapchainKHR(core->device, chain, nullptr);
        }
        chain = made;
        desc.width = extent.width;
        desc.height = extent.height;

        // The driver may make more images than the minimum asked for, so the real count is read
        // back and sizes everything below.
        uint32_t image_count = 0;
        vkGetSwapchainImagesKHR(core->device, chain, &image_count, nullptr);
        std::vector<VkImage> handles(image_count);
        vkGetSwapchainImagesKHR(core->device, chain, &image_count, handles.data());
        buffers.clear();
        for (VkImage handle : handles) {
            auto impl = std::make_unique<ResourceImpl>();
            impl->core = core;
            impl->desc = ResourceDesc::Tex2D(desc.format, extent.width, extent.height, 1, 1,
                                             RESOURCE_FLAG_ALLOW_RENDER_TARGET);
            impl->image = handle;
            // Keeps the ResourceImpl destructor from destroying an image the chain owns.
            impl->ownsImage = false;
            impl->swapChainImage = true;
            impl->format = format;
            impl->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
            impl->initialState = RESOURCE_STATE_PRESENT;
            buffers.push_back(std::make_shared<Resource>(std::move(impl)));
        }
        desc.bufferCount = image_count;
        for (VkSemaphore s : presentSemaphores) {
            vkDestroySemaphore(core->device, s, nullptr);
        }
        presentSemaphores.clear();
        VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        for (uint32_t i = 0; i < image_count; ++i) {
            VkSemaphore s = VK_NULL_HANDLE;
            vkCreateSemaphore(core->device, &semaphore, nullptr, &s);
            presentSemaphores.push_back(s);
        }
        // One more than the images, so a free semaphore remains when each image has one in use: 3
        // images need 4. The list only grows, and older semaphores keep their recorded timeline
        // values across a resize.
        while (acquireSemaphores.size() < image_count + 1) {
            VkSemaphore s = VK_NULL_HANDLE;
            vkCreateSemaphore(core->device, &semaphore, nullptr, &s);
            acquireSemaphores.push_back(s);
            acquireDone.push_back(0);
        }
        acquired = false;
        return S_OK;
    }

    // Takes the next image unless one is already held. It can block, first on the semaphore's last
    // use and then on the display. On failure `acquired` stays false, which is how Present
    // notices.
    void Acquire() {
        if (offscreen || acquired || !chain) {
            return;
        }
        const uint32_t which = nextAcquire;
        nextAcquire = (nextAcquire + 1) % acquireSemaphores.size();
        // A semaphore must not be handed to an acquire while an earlier wait on it is pending.
        queue->WaitTimeline(acquireDone[which]);
        uint32_t index = 0;
        const VkResult r = vkAcquireNextImageKHR(core->device, chain, UINT64_MAX,
                                                 acquireSemaphores[which], VK_NULL_HANDLE, &index);
        // A suboptimal result still delivers an image and signals the semaphore, so it counts as
        // success.
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
            return;
        }
        current = index;
        acquired = true;
        // The wait is queued and `submitted` read under one lock, so no submission slips in
        // between. With 41 submitted, the semaphore is free again once 42 is done.
        std::lock_guard guard(queue->lock);
        queue->pendingWaits.push_back(acquireSemaphores[which]);
        // The next submission waits on it.
        acquireDone[which] = queue->submitted + 1;
    }
};

SwapChain::SwapChain(std::unique_ptr<SwapChainImpl> impl) : m_impl(std::move(impl)) {}
SwapChain::~SwapChain() = default;

bool SwapChain::IsOffscreen() const {
    return m_impl->offscreen;
}

SwapChainDesc SwapChain::GetDesc() const {
    return m_impl->desc;
}

// If the acquire fails, the previous index comes back without an error; Present tries again and
// reports it.
uint32_t SwapChain::GetCurrentBackBufferIndex() {
    m_impl->Acquire();
    return m_impl->current;
}

Result SwapChain::GetBuffer(uint32_t index, Ref<Resource>& out) {
    if (index >= m_impl->buffers.size()) {
        return E_INVALIDARG;
    }
    // The caller now shares ownership, which makes ResizeBuffers refuse until the reference is
    // released.
    out = m_impl->buffers[index];
    return S_OK;
}

// Both arguments are ignored, because the present mode was fixed when the chain was made.
Result SwapChain::Present(uint32_t, uint32_t) {
    SwapChainImpl& s = *m_impl;
    if (s.offscreen) {
        // With three buffers the index runs 0, 1, 2, 0. The latest submission stands in for the
        // present's own timeline value.
        s.current = (s.current + 1) % static_cast<uint32_t>(s.buffers.size());
        s.presentedSubmit[0] = s.presentedSubmit[1];
        s.presentedSubmit[1] = s.queue->submitted;
        return S_OK;
    }
    // Covers a caller that never asked for the index, or whose acquire failed.
    if (!s.acquired) {
        s.Acquire();
        if (!s.acquired) {
            return DXGI_STATUS_OCCLUDED;
        }
    }
    // An empty submission orders the present after everything submitted so far.
    VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    signal.semaphore = s.presentSemaphores[s.current];
    signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    const uint64_t done = s.queue->Submit({}, {signal});
    // Cleared before the error test, so after a failure the next frame acquires afresh.
    s.acquired = false;
    if (done == 0) {
        return E_FAIL;
    }
    s.presentedSubmit[0] = s.presentedSubmit[1];
    s.presentedSubmit[1] = done;
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &s.presentSemaphores[s.current];
    info.swapchainCount = 1;
    info.pSwapchains = &s.chain;
    info.pImageIndices = &s.current;
    VkResult r = VK_SUCCESS;
    {
        // Submissions and presents share one queue, which Vulkan lets only one thread use at a
        // time.
        std::lock_guard guard(s.queue->lock);
        r = vkQueuePresentKHR(s.core->queue, &info);
    }
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        return S_OK;
    }
    // An out-of-date chain no longer fits its window; it is reported as a status apart from
    // E_FAIL, and ResizeBuffers makes a new chain.
    return r == VK_ERROR_OUT_OF_DATE_KHR ? DXGI_STATUS_OCCLUDED : E_FAIL;
}

Result SwapChain::ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format,
                                uint32_t flags) {
    SwapChainImpl& s = *m_impl;
    s.queue->WaitTimeline(s.queue->submitted);
    s.WaitForPresents();
    for (const Ref<Resource>& b : s.buffers) {
        // The vector itself holds one reference, so a count of 2 means someone else has the
        // buffer. This comes before `desc` changes, so a refusal leaves the chain as it was.
        if (b.use_count() > 1) {
            return E_INVALIDARG; // buffers still held
        }
    }
    // A count of 0 or FORMAT_UNKNOWN keeps the present setting, while a zero width or height
    // becomes 1. The sync interval stays as first given.
    s.desc.bufferCount = count ? count : s.desc.bufferCount;
    s.desc.width = std::max(width, 1u);
    s.desc.height = std::max(height, 1u);
    s.desc.format = format == FORMAT_UNKNOWN ? s.desc.format : format;
    s.desc.flags = flags;
    return s.offscreen ? s.MakeOffscreen() : s.MakeChain();
}

bool SwapChain::WaitForFrameLatency(uint32_t timeout_ms) {
    SwapChainImpl& s = *m_impl;
    // After presents at timeline values 10 and 14 this waits for 10; after a third at 19 it waits
    // for 14. So one frame may be in flight while the next is prepared.
    const uint64_t value = s.presentedSubmit[0];
    if (value == 0) {
        return true;
    }
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &s.queue->timeline;
    info.pValues = &value;
    // Milliseconds become nanoseconds in 64 bits, since 5000 ms would already overflow 32. False
    // means a timeout or a failed wait.
    return vkWaitSemaphores(s.core->device, &info, uint64_t{timeout_ms} * 1000000) == VK_SUCCESS;
}

// On failure `out` is left untouched, and the impl's destructor cleans up what MakeChain had made.
Result Factory::CreateSwapChainForWindow(Device& device, CommandQueue& queue, void* window,
                                         const SwapChainDesc& desc, Ref<SwapChain>& out) {
    if (!device.Core()->swapchain) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    const VkSurfaceKHR surface = SurfaceFor(*m_instance, window);
    if (!surface) {
        return E_FAIL;
    }
    auto impl = std::make_unique<SwapChainImpl>();
    impl->core = device.Core();
    impl->queue = &queue.Impl();
    impl->device = &device;
    impl->surface = surface;
    impl->desc = desc;
    const Result r = impl->MakeChain();
    if (Failed(r)) {
        return r;
    }
    out = std::make_shared<SwapChain>(std::move(impl));
    return S_OK;
}

Result Factory::CreateOffscreenSwapChain(Device& device, CommandQueue& queue,
                                         const SwapChainDesc& desc, Ref<SwapChain>& out) {
    auto impl = std::make_unique<SwapChainImpl>();
    impl->core = device.Core();
    impl->queue = &queue.Impl();
    impl->device = &device;
    impl->offscreen = true;
    impl->desc = desc;
    // Raised to at least 1 because CreateCommittedResource rejects a texture with a zero side; the
    // window form does this in MakeChain.
    impl->desc.width = std::max(desc.width, 1u);
    impl->desc.height = std::max(desc.height, 1u);
    const Result r = impl->MakeOffscreen();
    if (Failed(r)) {
        return r;
    }
    out = std::make_shared<SwapChain>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
