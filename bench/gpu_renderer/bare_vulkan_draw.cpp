/*
 * Records textured quads with plain Vulkan 1.3 calls, keeping one command buffer open between
 * submissions. Make runs a fixed setup chain and hands out the object only if each stage succeeds.
 * Draw opens the rendering scope on the first call after a submission, then copies constants and
 * vertices into a mapped ring buffer and records descriptors, a vertex binding and the draw.
 * Submit closes the scope, runs the buffer, waits for the GPU and rewinds the ring, so ring
 * offsets handed out before it are dead afterwards. The ring position, the open command buffer and
 * the rendering flag are the state these calls share, with no locking around it.
 */
#include "bench/gpu_renderer/bare_vulkan_draw.h"

#include <vulkan/vulkan.h>

#include <cstring>
#include <vector>

#include "host/hlsl_compiler/hlsl_compiler.h"

namespace bench_peer {

namespace {

// Size of the colour and depth images, and of the render area, viewport and scissor in Begin;
// these must agree, because the render area has to lie inside the attachments.
constexpr uint32_t WIDTH = 640, HEIGHT = 480;
// 8 MiB, or 8388608 bytes. One draw advances the ring by 3840 bytes once its three blocks are
// aligned, so 500 draws use 1920000 bytes and stay well below the end.
constexpr VkDeviceSize RING_BYTES = 8 << 20;
// Byte sizes of the two shader arrays: 192 float4 values make 3072 bytes and 24 float4 values make
// 384. Changing an array length in the shaders means changing these too.
constexpr VkDeviceSize VERTEX_CONSTANTS = 192 * 16, DRAW_CONSTANTS = 384;

// The renderer's register layout: b0/b1 at 0/1, s0-s3 at 4-7, t0-t3 at 8-11.
constexpr const char* VERTEX_SHADER = R"(
cbuffer VC : register(b0) { float4 c[192]; };
cbuffer DC : register(b1) { float4 d[24]; };
struct Out { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
Out main(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    Out o;
    o.pos = float4(p + c[0].xyz + n * d[0].x, 1);
    o.uv = uv;
    return o;
})";
// Samples four textures through four samplers so that each of those bindings is really used. Draw
// writes zeros to the whole draw block, so d[1] is zero and the t0 term adds nothing to the
// colour.
constexpr const char* PIXEL_SHADER = R"(
cbuffer DC : register(b1) { float4 d[24]; };
Texture2D t0 : register(t0); Texture2D t1 : register(t1);
Texture2D t2 : register(t2); Texture2D t3 : register(t3);
SamplerState s0 : register(s0); SamplerState s1 : register(s1);
SamplerState s2 : register(s2); SamplerState s3 : register(s3);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    return t0.Sample(s0, uv) * d[1] + t1.Sample(s1, uv) + t2.Sample(s2, uv) + t3.Sample(s3, uv);
})";

// Owns the Vulkan objects it creates. Images, views and memory blocks are kept in vectors, in
// creation order, and released together by the destructor; the command buffer goes with its pool.
class Peer final : public BareVulkanDraw {
public:
    // Tears down in dependency order: views before their images, images and buffer before the
    // memory bound to them, and the device before the instance. Freeing the ring's memory also
    // unmaps it, so there is no separate unmap.
    ~Peer() override {
        if (!m_device) {
            return;
        }
        // The GPU must be finished with these objects before they are destroyed. The destroy calls
        // accept null handles, so stages of Init that were never reached need no checks here.
        vkDeviceWaitIdle(m_device);
        vkDestroyFence(m_device, m_fence, nullptr);
        vkDestroyCommandPool(m_device, m_pool, nullptr);
        vkDestroyPipeline(m_device, m_pipeline, nullptr);
        vkDestroyPipelineLayout(m_device, m_layout, nullptr);
        vkDestroyDescriptorSetLayout(m_device, m_set_layout, nullptr);
        vkDestroySampler(m_device, m_sampler, nullptr);
        for (VkImageView v : m_views) {
            vkDestroyImageView(m_device, v, nullptr);
        }
        for (VkImage i : m_images) {
            vkDestroyImage(m_device, i, nullptr);
        }
        vkDestroyBuffer(m_device, m_ring, nullptr);
        for (VkDeviceMemory m : m_memory) {
            vkFreeMemory(m_device, m, nullptr);
        }
        vkDestroyDevice(m_device, nullptr);
        vkDestroyInstance(m_instance, nullptr);
    }

    // The order matters: the later stages need the device, and MakeCommands needs the images for
    // their first layout change. The && chain stops at the first failure, leaving later members at
    // their null defaults.
    bool Init() {
        return MakeDevice() && MakeRing() && MakeImages() && MakePipeline() && MakeCommands();
    }

    // Needs a successful Init, which leaves the command buffer recording. x and y are added to the
    // quad's corners in clip space, so (0, 0) centres it and a corner at (-0.1, 0.1) lands on
    // pixel (288, 216).
    void Draw(float x, float y) override {
        // Opening the scope lazily lets Submit also serve a buffer with no draws, such as the
        // layout barriers in MakeCommands, which have to be recorded outside a rendering scope.
        if (!m_rendering) {
            Begin();
        }
        // Each draw takes fresh ring space, because the GPU reads the blocks only after Submit;
        // reusing a block within one submission would change draws already recorded.
        const VkDeviceSize vc = Take(VERTEX_CONSTANTS), dc = Take(DRAW_CONSTANTS);
        float* constants = reinterpret_cast<float*>(m_mapped + vc);
        // The ring holds bytes from earlier submissions, so the block is cleared in full. Only
        // c[0].x and c[0].y are then set; c[0].z stays 0 and the quad keeps its depth of 0.5.
        std::memset(constants, 0, VERTEX_CONSTANTS);
        constants[0] = x;
        constants[1] = y;
        // With d[0].x at zero the vertex shader's normal offset vanishes, so the normals are
        // fetched but do not move the corners.
        std::memset(m_mapped + dc, 0, DRAW_CONSTANTS);
        const VkDescriptorBufferInfo buffers[2] = {{m_ring, vc, VERTEX_CONSTANTS},
                                                   {m_ring, dc, DRAW_CONSTANTS}};
        VkWriteDescriptorSet writes[2];
        for (uint32_t i = 0; i < 2; ++i) {
            writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            writes[i].pBufferInfo = &buffers[i];
        }
        // Pushes bindings 0 and 1 only. The samplers and textures pushed by Begin stay in effect,
        // since both pushes use the same layout and set 0.
        m_push(m_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_layout, 0, 2, writes);
        const VkDeviceSize vertices = Take(4 * 32);
        std::memcpy(m_mapped + vertices, m_quad, sizeof m_quad);
        // The pipeline declares its vertex stride as dynamic, so the 32 passed here is the one
        // used for fetching: 8 floats per vertex, 4 vertices, 128 bytes.
        const VkDeviceSize size = sizeof m_quad, stride = 32;
        vkCmdBindVertexBuffers2(m_cmd, 0, 1, &m_ring, &vertices, &size, &stride);
        vkCmdDraw(m_cmd, 4, 1, 0, 0);
    }

    // Leaves the object as it was before the first Draw: an empty open buffer, no rendering scope
    // and an empty ring. The next Draw therefore binds the pipeline and the textures again.
    void Submit() override {
        // A command buffer cannot be ended inside a rendering scope. Clearing the flag is what
        // makes the next Draw call Begin.
        if (m_rendering) {
            vkCmdEndRendering(m_cmd);
            m_rendering = false;
        }
        vkEndCommandBuffer(m_cmd);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &m_cmd;
        vkQueueSubmit(m_queue, 1, &submit, m_fence);
        // Everything below depends on this wait: the pool may not be reset while its buffer is
        // executing, and the ring may not be overwritten while the GPU can still read it.
        vkWaitForFences(m_device, 1, &m_fence, VK_TRUE, UINT64_MAX);
        // The one fence serves each submission, and vkQueueSubmit requires it to be unsignalled.
        vkResetFences(m_device, 1, &m_fence);
        // Resetting the pool returns m_cmd to its initial state, so Open can begin it again
        // without a new allocation.
        vkResetCommandPool(m_device, m_pool, 0);
        m_used = 0;
        Open();
    }

private:
    bool MakeDevice() {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pApplicationInfo = &app;
        if (vkCreateInstance(&info, nullptr, &m_instance) != VK_SUCCESS) {
            // A failed create call leaves no handle to rely on, so the member is put back to null.
            m_instance = VK_NULL_HANDLE;
            return false;
        }
        // Room for one device only, so the first one listed is used. When there are more, the call
        // returns VK_INCOMPLETE, which is positive; testing for < 0 accepts that and rejects real
        // errors, which are negative.
        uint32_t count = 1;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        if (vkEnumeratePhysicalDevices(m_instance, &count, &physical) < 0 || count == 0) {
            return false;
        }
        m_physical = physical;
        float priority = 1;
        // The family index stays 0 from the zero initialisation, matching the vkGetDeviceQueue
        // call below and the command pool in MakeCommands.
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        // Dynamic rendering is needed for vkCmdBeginRendering, which replaces render pass objects,
        // and synchronization2 for the vkCmdPipelineBarrier2 call in MakeCommands.
        v13.dynamicRendering = VK_TRUE;
        v13.synchronization2 = VK_TRUE;
        const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
        VkDeviceCreateInfo device{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        device.pNext = &v13;
        device.queueCreateInfoCount = 1;
        device.pQueueCreateInfos = &queue;
        device.enabledExtensionCount = 1;
        device.ppEnabledExtensionNames = extensions;
        if (vkCreateDevice(physical, &device, nullptr, &m_device) != VK_SUCCESS) {
            // The destructor tests m_device before making device calls, so it must be null after a
            // failure.
            m_device = VK_NULL_HANDLE;
            return false;
        }
        vkGetDeviceQueue(m_device, 0, 0, &m_queue);
        // The extension's entry point is fetched from the device at run time; a null result fails
        // the setup, so Draw and Begin can call m_push unchecked.
        m_push = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
            vkGetDeviceProcAddr(m_device, "vkCmdPushDescriptorSetKHR"));
        return m_push != nullptr;
    }

    // Returns one block for one resource, taken from the first memory type that the resource
    // allows and that has all the wanted flags. If an allocation fails, the search goes on to the
    // next matching type; null means none worked. The block is recorded in m_memory, so callers
    // must not free it.
    VkDeviceMemory Allocate(const VkMemoryRequirements& needs, VkMemoryPropertyFlags wanted) {
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(m_physical, &memory);
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            // Bit i of memoryTypeBits stands for memory type i: a mask of 6 (binary 110) allows
            // types 1 and 2 and skips type 0.
            if ((needs.memoryTypeBits & (1u << i)) &&
                (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
                VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
                info.allocationSize = needs.size;
                info.memoryTypeIndex = i;
                VkDeviceMemory out = VK_NULL_HANDLE;
                if (vkAllocateMemory(m_device, &info, nullptr, &out) == VK_SUCCESS) {
                    m_memory.push_back(out);
                    return out;
                }
            }
        }
        return VK_NULL_HANDLE;
    }

    // Creates the buffer that holds both uniform blocks and vertices, and leaves it mapped for the
    // life of the object. Coherent memory is requested so that Draw's writes need no explicit
    // flush before submission.
    bool MakeRing() {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = RING_BYTES;
        info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        if (vkCreateBuffer(m_device, &info, nullptr, &m_ring) != VK_SUCCESS) {
            return false;
        }
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(m_device, m_ring, &needs);
        const VkDeviceMemory memory = Allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        void* mapped = nullptr;
        if (!memory || vkBindBufferMemory(m_device, m_ring, memory, 0) != VK_SUCCESS ||
            vkMapMemory(m_device, memory, 0, RING_BYTES, 0, &mapped) != VK_SUCCESS) {
            return false;
        }
        m_mapped = static_cast<uint8_t*>(mapped);
        // Four corners of position, normal and texture coordinate, 8 floats each. The order is top
        // left, top right, bottom left, bottom right, which a triangle strip turns into two
        // triangles covering the quad.
        const float quad[4][8] = {{-0.1f, 0.1f, 0.5f, 0, 0, -1, 0, 0},
                                  {0.1f, 0.1f, 0.5f, 0, 0, -1, 1, 0},
                                  {-0.1f, -0.1f, 0.5f, 0, 0, -1, 0, 1},
                                  {0.1f, -0.1f, 0.5f, 0, 0, -1, 1, 1}};
        std::memcpy(m_quad, quad, sizeof quad);
        return true;
    }

    // Creates an image, its own memory and a view. The image and the memory block are recorded as
    // soon as they exist, so the destructor releases them even if a later step here returns null.
    VkImage MakeImage(VkFormat format, VkExtent2D extent, VkImageUsageFlags usage,
                      VkImageAspectFlags aspect) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {extent.width, extent.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.usage = usage;
        VkImage image = VK_NULL_HANDLE;
        if (vkCreateImage(m_device, &info, nullptr, &image) != VK_SUCCESS) {
            return VK_NULL_HANDLE;
        }
        m_images.push_back(image);
        VkMemoryRequirements needs;
        vkGetImageMemoryRequirements(m_device, image, &needs);
        const VkDeviceMemory memory = Allocate(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (!memory || vkBindImageMemory(m_device, image, memory, 0) != VK_SUCCESS) {
            return VK_NULL_HANDLE;
        }
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.subresourceRange = {aspect, 0, 1, 0, 1};
        VkImageView out = VK_NULL_HANDLE;
        if (vkCreateImageView(m_device, &view, nullptr, &out) != VK_SUCCESS) {
            return VK_NULL_HANDLE;
        }
        m_views.push_back(out);
        return image;
    }

    // Creation order fixes the indices used elsewhere: 0 is colour, 1 is depth, 2 is the 64x64
    // texture. MakeCommands indexes m_images this way and Begin indexes m_views.
    bool MakeImages() {
        return MakeImage(VK_FORMAT_B8G8R8A8_UNORM, {WIDTH, HEIGHT},
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT) &&
               MakeImage(VK_FORMAT_D32_SFLOAT, {WIDTH, HEIGHT},
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT) &&
               MakeImage(VK_FORMAT_B8G8R8A8_UNORM, {64, 64}, VK_IMAGE_USAGE_SAMPLED_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT);
    }

    // Compiles HLSL source to SPIR-V and wraps it in a module, returning null when compilation
    // fails. The caller owns the module and destroys it once the pipeline is built.
    VkShaderModule Module(const char* text, const char* profile) {
        const host::hlsl_compiler::Result code =
            host::hlsl_compiler::Compile(text, "main", profile);
        if (!code.ok) {
            return VK_NULL_HANDLE;
        }
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // codeSize is in bytes while the SPIR-V vector counts 32-bit words, hence the factor of 4.
        info.codeSize = code.spirv.size() * 4;
        info.pCode = code.spirv.data();
        VkShaderModule out = VK_NULL_HANDLE;
        vkCreateShaderModule(m_device, &info, nullptr, &out);
        return out;
    }

    bool MakePipeline() {
        VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
        if (vkCreateSampler(m_device, &sampler, nullptr, &m_sampler) != VK_SUCCESS) {
            return false;
        }
        // Both uniform blocks are visible to all graphics stages because the draw block is read by
        // the vertex and the pixel shader. The loop adds samplers at 4 to 7 and images at 8 to 11,
        // the numbers Begin writes to.
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr},
            {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr}};
        for (uint32_t i = 0; i < 4; ++i) {
            bindings.push_back(
                {4 + i, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
            bindings.push_back({8 + i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1,
                                VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        }
        VkDescriptorSetLayoutCreateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        // Without this flag the set could not be filled with push commands; it also means no
        // descriptor pool or set is ever allocated.
        set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
        set.bindingCount = static_cast<uint32_t>(bindings.size());
        set.pBindings = bindings.data();
        VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layout.setLayoutCount = 1;
        layout.pSetLayouts = &m_set_layout;
        // The layout description points at m_set_layout, which the first call fills in. The ||
        // runs the two calls left to right, so the handle is valid when the second reads it.
        if (vkCreateDescriptorSetLayout(m_device, &set, nullptr, &m_set_layout) != VK_SUCCESS ||
            vkCreatePipelineLayout(m_device, &layout, nullptr, &m_layout) != VK_SUCCESS) {
            return false;
        }
        const VkShaderModule vs = Module(VERTEX_SHADER, "vs_5_0");
        const VkShaderModule ps = Module(PIXEL_SHADER, "ps_5_0");
        if (!vs || !ps) {
            return false;
        }
        VkPipelineShaderStageCreateInfo stages[2] = {
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vs;
        stages[0].pName = "main";
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = ps;
        stages[1].pName = "main";
        // The offsets 0, 12 and 24 follow the quad's floats: three for position, three for normal,
        // two for texture coordinate, 32 bytes in total. Locations 0 to 2 follow the order of the
        // vertex shader's inputs.
        const VkVertexInputBindingDescription binding{0, 32, VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attributes[3] = {
            {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
            {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, 24}};
        VkPipelineVertexInputStateCreateInfo input{
            VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        input.vertexBindingDescriptionCount = 1;
        input.pVertexBindingDescriptions = &binding;
        input.vertexAttributeDescriptionCount = 3;
        input.pVertexAttributeDescriptions = attributes;
        VkPipelineInputAssemblyStateCreateInfo assembly{
            VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        VkPipelineViewportStateCreateInfo viewport{
            VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        // Only the counts are fixed here; the rectangles are dynamic and set in Begin.
        viewport.viewportCount = viewport.scissorCount = 1;
        // The zeroed fields give filled polygons with no culling, so the winding of the strip does
        // not matter.
        VkPipelineRasterizationStateCreateInfo raster{
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        raster.lineWidth = 1;
        VkPipelineMultisampleStateCreateInfo multisample{
            VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineDepthStencilStateCreateInfo depth{
            VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
        depth.depthTestEnable = depth.depthWriteEnable = VK_TRUE;
        // The quads share depth 0.5, so the equal case lets overlapping draws and repeated frames
        // pass the test; a strict less would reject them.
        depth.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        VkPipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo blending{
            VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        blending.attachmentCount = 1;
        blending.pAttachments = &blend;
        // State listed here must be set while recording: Begin sets viewport, scissor and
        // topology, and Draw supplies the stride with the vertex buffer.
        const VkDynamicState dynamic_states[] = {
            VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
            VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY};
        VkPipelineDynamicStateCreateInfo dynamic{
            VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
        dynamic.dynamicStateCount = 4;
        dynamic.pDynamicStates = dynamic_states;
        const VkFormat colour = VK_FORMAT_B8G8R8A8_UNORM;
        // With dynamic rendering the pipeline learns its attachment formats from this chained
        // structure. They must match the formats given in MakeImages.
        VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &colour;
        rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
        VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        info.pNext = &rendering;
        info.stageCount = 2;
        info.pStages = stages;
        info.pVertexInputState = &input;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depth;
        info.pColorBlendState = &blending;
        info.pDynamicState = &dynamic;
        info.layout = m_layout;
        const VkResult made =
            vkCreateGraphicsPipelines(m_device, VK_NULL_HANDLE, 1, &info, nullptr, &m_pipeline);
        // The finished pipeline no longer needs the modules, so they go whether or not creation
        // succeeded.
        vkDestroyShaderModule(m_device, vs, nullptr);
        vkDestroyShaderModule(m_device, ps, nullptr);
        return made == VK_SUCCESS;
    }

    // Creates the pool, the fence and the single command buffer, then uses that buffer once to
    // move the images into their working layouts. The closing Submit waits for this and reopens
    // the buffer, so Draw can record straight after Init.
    bool MakeCommands() {
        VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        if (vkCreateCommandPool(m_device, &pool, nullptr, &m_pool) != VK_SUCCESS ||
            vkCreateFence(m_device, &fence, nullptr, &m_fence) != VK_SUCCESS) {
            return false;
        }
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = m_pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(m_device, &info, &m_cmd) != VK_SUCCESS) {
            return false;
        }
        Open();
        // The images' first layouts, once.
        VkImageMemoryBarrier2 barriers[3];
        const VkImageLayout layouts[3] = {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const VkImageAspectFlags aspects[3] = {VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_DEPTH_BIT,
                                               VK_IMAGE_ASPECT_COLOR_BIT};
        // Entry i of layouts and aspects belongs to m_images[i]. The old layout stays at its zero
        // value, undefined, which is allowed because the images hold nothing worth keeping yet.
        for (uint32_t i = 0; i < 3; ++i) {
            barriers[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
            barriers[i].srcStageMask = barriers[i].dstStageMask =
                VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            barriers[i].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
            barriers[i].newLayout = layouts[i];
            barriers[i].srcQueueFamilyIndex = barriers[i].dstQueueFamilyIndex =
                VK_QUEUE_FAMILY_IGNORED;
            barriers[i].image = m_images[i];
            barriers[i].subresourceRange = {aspects[i], 0, 1, 0, 1};
        }
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 3;
        dependency.pImageMemoryBarriers = barriers;
        vkCmdPipelineBarrier2(m_cmd, &dependency);
        Submit();
        return true;
    }

    // Must follow a fresh allocation or a pool reset. The one-time flag fits because Submit resets
    // and re-records the buffer after each execution.
    void Open() {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(m_cmd, &begin);
    }

    // The rendering scope, the pipeline, the fixed state and the textures: once per submission.
    void Begin() {
        VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colour.imageView = m_views[0];
        colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Loading rather than clearing keeps earlier results when the scope is opened again for a
        // later submission. The depth attachment is copied from this one and so loads and stores
        // as well.
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingAttachmentInfo depth = colour;
        depth.imageView = m_views[1];
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
        info.renderArea.extent = {WIDTH, HEIGHT};
        info.layerCount = 1;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &colour;
        info.pDepthAttachment = &depth;
        vkCmdBeginRendering(m_cmd, &info);
        m_rendering = true;
        vkCmdBindPipeline(m_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline);
        // The viewport starts at the bottom edge with a negative height, which makes clip-space y
        // point up: y = 1 maps to row 0 and y = -1 to row 480.
        const VkViewport viewport{0, HEIGHT, WIDTH, -static_cast<float>(HEIGHT), 0, 1};
        vkCmdSetViewport(m_cmd, 0, 1, &viewport);
        const VkRect2D scissor{{0, 0}, {WIDTH, HEIGHT}};
        vkCmdSetScissor(m_cmd, 0, 1, &scissor);
        vkCmdSetPrimitiveTopology(m_cmd, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
        VkDescriptorImageInfo images[8];
        VkWriteDescriptorSet writes[8];
        // Entries 0 to 3 are samplers for bindings 4 to 7, and entries 4 to 7 are images for
        // bindings 8 to 11; i = 5 gives 8 + 5 - 4 = 9. All four slots share one sampler and one
        // texture view.
        for (uint32_t i = 0; i < 8; ++i) {
            const bool sampler = i < 4;
            images[i] = {sampler ? m_sampler : VK_NULL_HANDLE,
                         sampler ? VK_NULL_HANDLE : m_views[2],
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[i].dstBinding = sampler ? 4 + i : 8 + i - 4;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType =
                sampler ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            writes[i].pImageInfo = &images[i];
        }
        m_push(m_cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_layout, 0, 8, writes);
    }

    // Reserves bytes in the ring and returns their offset, rounded up to 256, the largest uniform
    // offset alignment Vulkan lets a device demand. From an empty ring one draw gets 0, 3072 and
    // 3584, and the next starts at 3840. A block that would pass the end goes to offset 0 instead,
    // so a submission must stay within 2184 draws to keep its earlier blocks intact.
    VkDeviceSize Take(VkDeviceSize bytes) {
        const VkDeviceSize at = (m_used + 255) / 256 * 256;
        m_used = at + bytes <= RING_BYTES ? at + bytes : bytes;
        return at + bytes <= RING_BYTES ? at : 0;
    }

    VkInstance m_instance = VK_NULL_HANDLE;
    VkPhysicalDevice m_physical = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
    VkQueue m_queue = VK_NULL_HANDLE;
    PFN_vkCmdPushDescriptorSetKHR m_push = nullptr;
    std::vector<VkDeviceMemory> m_memory;
    std::vector<VkImage> m_images;
    std::vector<VkImageView> m_views;
    VkBuffer m_ring = VK_NULL_HANDLE;
    // Start of the mapped ring; offsets from Take are added to it for writing and passed unchanged
    // to Vulkan for reading.
    uint8_t* m_mapped = nullptr;
    VkDeviceSize m_used = 0;
    float m_quad[32] = {};
    VkSampler m_sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout m_set_layout = VK_NULL_HANDLE;
    VkPipelineLayout m_layout = VK_NULL_HANDLE;
    VkPipeline m_pipeline = VK_NULL_HANDLE;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    VkCommandBuffer m_cmd = VK_NULL_HANDLE;
    VkFence m_fence = VK_NULL_HANDLE;
    // True from Begin until Submit, while the command buffer is inside a rendering scope.
    bool m_rendering = false;
};

} // namespace

// Returns null if any setup stage fails; the half-built object is then destroyed on the way out.
std::unique_ptr<BareVulkanDraw> BareVulkanDraw::Make() {
    auto peer = std::make_unique<Peer>();
    if (!peer->Init()) {
        return nullptr;
    }
    return peer;
}

} // namespace bench_peer
