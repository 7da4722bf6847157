/*
 * Draws Dear ImGui's output over an image through ImGui's own Vulkan backend. Init makes a
 * descriptor pool and a render pass, starts the backend on the device core's queue and uploads the
 * font texture. Record then runs the backend's draw inside that render pass, using a framebuffer
 * cached by image view. The backend binds its own state into the list's command buffer, so Record
 * finishes by marking what the list remembers as stale.
 */
#include "host/d3d12/overlay.h"

#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include "host/d3d12/command_list.h"
#include "host/d3d12/command_queue.h"
#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/resource.h"

namespace host::d3d12 {

// Holds the Vulkan objects of one overlay. The shared core is a member, so it is released after
// the destructor body and the device is still there for the destroy calls.
struct OverlayImpl {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    std::unordered_map<VkImageView, VkFramebuffer> framebuffers;
    // Set once the backend has initialised, so that an Init that fails earlier does not shut down
    // a backend that never ran.
    bool started = false;

    // The backend goes first because its shutdown releases objects made with the pool. The handles
    // are tested because a failed Init destroys a partly filled object.
    ~OverlayImpl() {
        if (started) {
            ImGui_ImplVulkan_Shutdown();
        }
        for (auto& [view, fb] : framebuffers) {
            vkDestroyFramebuffer(core->device, fb, nullptr);
        }
        if (pass) {
            vkDestroyRenderPass(core->device, pass, nullptr);
        }
        if (pool) {
            vkDestroyDescriptorPool(core->device, pool, nullptr);
        }
    }
};

Overlay::Overlay(std::unique_ptr<OverlayImpl> impl) : m_impl(std::move(impl)) {}
Overlay::~Overlay() = default;

std::unique_ptr<Overlay> Overlay::Init(Device& device, CommandQueue&, uint32_t frames,
                                       Format format, DescriptorHeap&) {
    if (!ImGui::GetCurrentContext()) {
        return nullptr;
    }
    auto impl = std::make_unique<OverlayImpl>();
    impl->core = device.Core();
    DeviceCore& core = *impl->core;

    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // The backend frees descriptor sets one by one, which Vulkan permits only for pools made with
    // this flag.
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 16;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    if (vkCreateDescriptorPool(core.device, &pool, nullptr, &impl->pool) != VK_SUCCESS) {
        impl->pool = VK_NULL_HANDLE;
        return nullptr;
    }

    VkAttachmentDescription colour{};
    colour.format = ToVk(format);
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    // Loading instead of clearing keeps the picture under the overlay. Initial and final layout
    // are the same, so the pass leaves the image in the layout its ResourceImpl has recorded.
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    pass.attachmentCount = 1;
    pass.pAttachments = &colour;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    if (vkCreateRenderPass(core.device, &pass, nullptr, &impl->pass) != VK_SUCCESS) {
        impl->pass = VK_NULL_HANDLE;
        return nullptr;
    }

    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = core.instance->instance;
    info.PhysicalDevice = core.physical;
    info.Device = core.device;
    info.QueueFamily = core.family;
    info.Queue = core.queue;
    info.DescriptorPool = impl->pool;
    // The backend requires at least two images: frames = 1 gives 2, while frames = 3 stays 3.
    info.MinImageCount = frames < 2 ? 2 : frames;
    info.ImageCount = info.MinImageCount;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    if (!ImGui_ImplVulkan_Init(&info, impl->pass)) {
        return nullptr;
    }
    impl->started = true;
    // RunOnce waits for the upload, so the staging objects can be released straight after it. If
    // it fails, returning null destroys impl, which shuts the started backend down.
    const bool fonts = core.RunOnce(
        [](VkCommandBuffer cmd, void*) { ImGui_ImplVulkan_CreateFontsTexture(cmd); }, nullptr);
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    if (!fonts) {
        return nullptr;
    }
    return std::make_unique<Overlay>(std::move(impl));
}

void Overlay::NewFrame() {
    ImGui_ImplVulkan_NewFrame();
}

void Overlay::Record(GraphicsCommandList& list, void* draw_data, Resource& target) {
    OverlayImpl& o = *m_impl;
    ResourceImpl& r = target.Impl();
    // This also closes an open rendering scope, inside which a render pass may not begin.
    const VkCommandBuffer cmd = RecordingBuffer(list);
    auto* data = static_cast<ImDrawData*>(draw_data);
    // The render pass does no layout transition from another state, so a target in any other
    // layout is skipped and nothing is drawn.
    if (!cmd || !data || r.layout != VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) {
        return;
    }
    const VkImageView view =
        r.View(FORMAT_UNKNOWN, VK_IMAGE_VIEW_TYPE_2D, 0, 1, VK_IMAGE_ASPECT_COLOR_BIT);
    // A new view inserts a null entry, and the reference lets the creation below fill it in place.
    // After a failure the entry stays null, so the next call tries again.
    VkFramebuffer& fb = o.framebuffers[view];
    const VkExtent2D extent{static_cast<uint32_t>(r.desc.width), r.desc.height};
    if (!fb) {
        VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        info.renderPass = o.pass;
        info.attachmentCount = 1;
        info.pAttachments = &view;
        info.width = extent.width;
        info.height = extent.height;
        info.layers = 1;
        if (vkCreateFramebuffer(o.core->device, &info, nullptr, &fb) != VK_SUCCESS) {
            fb = VK_NULL_HANDLE;
            return;
        }
    }
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = o.pass;
    begin.framebuffer = fb;
    begin.renderArea.extent = extent;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(data, cmd);
    vkCmdEndRenderPass(cmd);
    // The overlay bound its own pipeline, descriptors, buffers and state.
    ListImpl& l = list.Impl();
    // Clearing the record makes the next draw set viewport, scissor and the other fixed state
    // again, even when the values equal those from before the overlay. Without these resets the
    // list would skip state that the backend has replaced.
    l.recorded = {};
    l.pipelineDirty = true;
    l.ForgetDescriptors();
    l.vertexBuffersDirty = true;
}

} // namespace host::d3d12
