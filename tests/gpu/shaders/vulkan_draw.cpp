/*
 * Renders one draw off screen with Vulkan and returns its pixels as bytes, so that tests can look
 * at what compiled shaders produce. Create builds the long-lived part once: instance, device,
 * graphics queue and command pool. Each Draw then makes its own image, buffers, descriptors and
 * pipeline, records and submits one command buffer, waits for the queue and copies the result out.
 * Those per-draw objects belong to a Scope, which destroys them however far the draw got. Failures
 * travel up as false plus a message in the caller's error string.
 */
#include "tests/gpu/shaders/vulkan_draw.h"

// Vulkan structures are filled by sType alone and then field by field.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <vulkan/vulkan.h>

#include <cstring>

#include "host/d3d12/driver_libraries.h"

namespace shadertest {
namespace {

// Usable only in a function that returns bool and has a std::string called error in reach. The
// message quotes the failed call and its numeric result. Any result other than VK_SUCCESS counts
// as failure, and the early return leaves cleanup to the destructors of Scope and Impl. The
// do/while makes the macro a single statement.
#define VK_CHECK(call)                                                                             \
    do {                                                                                           \
        const VkResult vk_result = (call);                                                         \
        if (vk_result != VK_SUCCESS) {                                                             \
            error = std::string(#call) + " failed: " + std::to_string(vk_result);                  \
            return false;                                                                          \
        }                                                                                          \
    } while (0)

// Plain handles without ownership. Copies are passed around freely, and the entry in
// Scope::buffers is the one that gets destroyed.
struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

class Impl final : public VulkanDraw {
public:
    // Also runs after an Init that failed halfway, hence the null checks. Children go before
    // parents: the pool before its device, the device before the instance.
    ~Impl() override {
        if (m_device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(m_device);
            vkDestroyCommandPool(m_device, m_pool, nullptr);
            vkDestroyDevice(m_device, nullptr);
        }
        if (m_instance != VK_NULL_HANDLE) {
            vkDestroyInstance(m_instance, nullptr);
        }
    }

    bool Init(std::string& error) {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        // Dynamic rendering is core from 1.3, which is why both the instance and the chosen device
        // must reach that version.
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instance_info.pApplicationInfo = &app;
        VK_CHECK(vkCreateInstance(&instance_info, nullptr, &m_instance));
        // Comes after vkCreateInstance because the Vulkan loader has opened the driver libraries
        // by then.
        host::d3d12::KeepDriverLibrariesLoaded();
        uint32_t count = 0;
        // Vulkan's usual two calls: the first, with no array, only fills in the count, the second
        // fills the array sized from it.
        vkEnumeratePhysicalDevices(m_instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(m_instance, &count, devices.data());
        for (VkPhysicalDevice device : devices) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(device, &properties);
            // The first 1.3 device is taken as a fallback, and a CPU device replaces whatever was
            // chosen before it. With a discrete GPU, a CPU device and an integrated GPU in that
            // order, the CPU device wins, since the last one is neither first nor a CPU. Devices
            // below 1.3 are passed over whatever their type.
            if (properties.apiVersion >= VK_API_VERSION_1_3 &&
                (m_physical == VK_NULL_HANDLE ||
                 properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)) {
                m_physical = device;
            }
        }
        if (m_physical == VK_NULL_HANDLE) {
            error = "no Vulkan 1.3 device";
            return false;
        }
        vkGetPhysicalDeviceQueueFamilyProperties(m_physical, &count, nullptr);
        std::vector<VkQueueFamilyProperties> families(count);
        vkGetPhysicalDeviceQueueFamilyProperties(m_physical, &count, families.data());
        // Family 0 is a valid answer, so the largest value marks that none was found.
        m_family = UINT32_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
                m_family = i;
                break;
            }
        }
        if (m_family == UINT32_MAX) {
            error = "no graphics queue";
            return false;
        }
        const float priority = 1;
        VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue_info.queueFamilyIndex = m_family;
        queue_info.queueCount = 1;
        queue_info.pQueuePriorities = &priority;
        VkPhysicalDeviceVulkan13Features features13{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
        // Lets draws begin without render pass or framebuffer objects. vkCreateDevice fails if the
        // device lacks any feature requested here, and VK_CHECK reports it.
        features13.dynamicRendering = VK_TRUE;
        features13.shaderDemoteToHelperInvocation = VK_TRUE;
        VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        features.pNext = &features13;
        // Needed for draws that bring a geometry shader, even though that stage is optional.
        features.features.geometryShader = VK_TRUE;
        VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        // The features hang on the pNext chain, so pEnabledFeatures has to stay null; Vulkan does
        // not allow both.
        device_info.pNext = &features;
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue_info;
        VK_CHECK(vkCreateDevice(m_physical, &device_info, nullptr, &m_device));
        vkGetDeviceQueue(m_device, m_family, 0, &m_queue);
        VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool_info.queueFamilyIndex = m_family;
        VK_CHECK(vkCreateCommandPool(m_device, &pool_info, nullptr, &m_pool));
        return true;
    }

    // The Scope lives here and not in Record, so every early return inside Record still ends in
    // the same cleanup, after the device has gone idle. pixels is assigned only in Record's last
    // steps, so a failed draw leaves the caller's old contents in place.
    bool Draw(const DrawDesc& desc, std::vector<uint8_t>& pixels, std::string& error) override {
        Scope scope(m_device);
        const bool ok = Record(desc, pixels, error, scope);
        vkDeviceWaitIdle(m_device);
        return ok;
    }

private:
    // Everything one draw makes, destroyed together.
    struct Scope {
        // Not owned; it is only kept for the destroy calls. The handles below start null, which
        // the destructor relies on.
        VkDevice device;
        std::vector<Buffer> buffers;
        std::vector<VkShaderModule> modules;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory image_memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorPool descriptors = VK_NULL_HANDLE;
        explicit Scope(VkDevice d) : device(d) {}
        // Vulkan's destroy and free calls ignore null handles, so a half-filled Scope needs no
        // checks. The wait comes first because the GPU may still be using the objects. Users go
        // before what they use: the pipeline before its layout, the view before the image, the
        // image before its memory. Destroying the descriptor pool also frees the set allocated
        // from it.
        ~Scope() {
            vkDeviceWaitIdle(device);
            vkDestroyPipeline(device, pipeline, nullptr);
            vkDestroyPipelineLayout(device, layout, nullptr);
            vkDestroyDescriptorPool(device, descriptors, nullptr);
            vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
            vkDestroyImageView(device, view, nullptr);
            vkDestroyImage(device, image, nullptr);
            vkFreeMemory(device, image_memory, nullptr);
            for (VkShaderModule m : modules) {
                vkDestroyShaderModule(device, m, nullptr);
            }
            for (Buffer& b : buffers) {
                vkDestroyBuffer(device, b.buffer, nullptr);
                vkFreeMemory(device, b.memory, nullptr);
            }
        }
    };

    // Finds the first memory type that the resource allows and that has all the wanted properties.
    // Bit i of bits stands for type i: with bits 0110 and only type 2 host visible and coherent, a
    // request for both flags skips type 1 and returns 2. With wanted at 0, the first allowed type
    // is taken.
    uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags wanted) const {
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(m_physical, &memory);
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            if ((bits >> i & 1) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
                return i;
            }
        }
        return 0;
    }

    // Makes a buffer the CPU can write, zeroes it and copies data in if there is any. The handles
    // in out stay owned by the scope, so the caller must not destroy them.
    bool MakeBuffer(Scope& scope, VkDeviceSize size, VkBufferUsageFlags usage, const void* data,
                    Buffer& out, std::string& error) {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        // Vulkan refuses a buffer of size 0, which an empty vertex list would ask for. Sizes of 0
        // and 4 both become 16, while 2128 stays as it is.
        info.size = size < 16 ? 16 : size;
        info.usage = usage;
        VK_CHECK(vkCreateBuffer(m_device, &info, nullptr, &out.buffer));
        // Registered before the memory exists, so a failed allocation still gets the buffer
        // destroyed. The entry is overwritten once the memory handle is known.
        scope.buffers.push_back(out);
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(m_device, out.buffer, &needs);
        VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        alloc.allocationSize = needs.size;
        alloc.memoryTypeIndex =
            MemoryType(needs.memoryTypeBits,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        VK_CHECK(vkAllocateMemory(m_device, &alloc, nullptr, &out.memory));
        scope.buffers.back() = out;
        VK_CHECK(vkBindBufferMemory(m_device, out.buffer, out.memory, 0));
        void* mapped = nullptr;
        VK_CHECK(vkMapMemory(m_device, out.memory, 0, VK_WHOLE_SIZE, 0, &mapped));
        // Clears the rounded-up size, so both the padding and a buffer without data read as zero.
        std::memset(mapped, 0, info.size);
        if (data != nullptr) {
            // Copies size and not info.size, because the source holds no more than that.
            std::memcpy(mapped, data, size);
        }
        vkUnmapMemory(m_device, out.memory);
        return true;
    }

    // Turns SPIR-V words into a module that the scope owns and destroys after the pipeline.
    bool Module(Scope& scope, const std::vector<uint32_t>& code, VkShaderModule& out,
                std::string& error) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // codeSize counts bytes while the vector holds 32-bit words.
        info.codeSize = code.size() * 4;
        info.pCode = code.data();
        VK_CHECK(vkCreateShaderModule(m_device, &info, nullptr, &out));
        scope.modules.push_back(out);
        return true;
    }

    // Builds all objects of one draw, runs it and reads the image back. desc.attributes must be at
    // least 1, because the vertex count is divided by it. Objects go straight into the scope as
    // they are made, so each VK_CHECK may simply return.
    bool Record(const DrawDesc& desc, std::vector<uint8_t>& pixels, std::string& error,
                Scope& scope) {
        // Four bytes per pixel; the readback buffer's size and the final copy both depend on that.
        const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
        VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        image_info.imageType = VK_IMAGE_TYPE_2D;
        image_info.format = format;
        image_info.extent = {desc.width, desc.height, 1};
        image_info.mipLevels = image_info.arrayLayers = 1;
        image_info.samples = VK_SAMPLE_COUNT_1_BIT;
        // The transfer usage is needed for the copy into the readback buffer at the end.
        image_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        VK_CHECK(vkCreateImage(m_device, &image_info, nullptr, &scope.image));
        VkMemoryRequirements needs;
        vkGetImageMemoryRequirements(m_device, scope.image, &needs);
        VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        alloc.allocationSize = needs.size;
        // No property is asked for, since the CPU never maps the image and reads it through the
        // readback buffer.
        alloc.memoryTypeIndex = MemoryType(needs.memoryTypeBits, 0);
        VK_CHECK(vkAllocateMemory(m_device, &alloc, nullptr, &scope.image_memory));
        VK_CHECK(vkBindImageMemory(m_device, scope.image, scope.image_memory, 0));
        VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view_info.image = scope.image;
        view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view_info.format = format;
        // One mip level and one layer; the layout barriers further down reuse this range.
        view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VK_CHECK(vkCreateImageView(m_device, &view_info, nullptr, &scope.view));

        Buffer vertices, vc, dc, readback;
        // 192 * 16 bytes hold 192 four-float constants, matching the highest index of 191 in
        // translated shaders. The readback size is widened before multiplying, so a large width
        // times height does not wrap in 32 bits.
        if (!MakeBuffer(scope, desc.vertices.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                        desc.vertices.data(), vertices, error) ||
            !MakeBuffer(scope, 192 * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, nullptr, vc, error) ||
            !MakeBuffer(scope, 2128, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, nullptr, dc, error) ||
            !MakeBuffer(scope, VkDeviceSize(desc.width) * desc.height * 4,
                        VK_BUFFER_USAGE_TRANSFER_DST_BIT, nullptr, readback, error)) {
            return false;
        }
        // Both buffers are already zero, so a short vector sets the first values and the rest stay
        // 0. The copied length comes from the vector, so vc may hold at most 3072 / 4 = 768
        // elements and dc 2128 / 4 = 532.
        for (const auto& [buffer, values] : {std::pair{vc, &desc.vc}, std::pair{dc, &desc.dc}}) {
            void* mapped = nullptr;
            VK_CHECK(vkMapMemory(m_device, buffer.memory, 0, VK_WHOLE_SIZE, 0, &mapped));
            if (!values->empty()) {
                std::memcpy(mapped, values->data(), values->size() * 4);
            }
            vkUnmapMemory(m_device, buffer.memory);
        }

        const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT |
                                          VK_SHADER_STAGE_GEOMETRY_BIT |
                                          VK_SHADER_STAGE_FRAGMENT_BIT;
        // Shaders find vc at binding 0 and dc at binding 1 of set 0, from every stage.
        VkDescriptorSetLayoutBinding bindings[2] = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr},
            {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr}};
        VkDescriptorSetLayoutCreateInfo set_info{
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        set_info.bindingCount = 2;
        set_info.pBindings = bindings;
        VK_CHECK(vkCreateDescriptorSetLayout(m_device, &set_info, nullptr, &scope.set_layout));
        VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layout_info.setLayoutCount = 1;
        layout_info.pSetLayouts = &scope.set_layout;
        VK_CHECK(vkCreatePipelineLayout(m_device, &layout_info, nullptr, &scope.layout));
        // Exactly enough for the single set with its two uniform buffers.
        VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2};
        VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        pool_info.maxSets = 1;
        pool_info.poolSizeCount = 1;
        pool_info.pPoolSizes = &pool_size;
        VK_CHECK(vkCreateDescriptorPool(m_device, &pool_info, nullptr, &scope.descriptors));
        VkDescriptorSetAllocateInfo set_alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        set_alloc.descriptorPool = scope.descriptors;
        set_alloc.descriptorSetCount = 1;
        set_alloc.pSetLayouts = &scope.set_layout;
        VkDescriptorSet set;
        VK_CHECK(vkAllocateDescriptorSets(m_device, &set_alloc, &set));
        // The order matches the binding numbers, as the loop below uses b for both. The writes
        // point into this array, so it has to outlive vkUpdateDescriptorSets.
        VkDescriptorBufferInfo buffer_infos[2] = {{vc.buffer, 0, VK_WHOLE_SIZE},
                                                  {dc.buffer, 0, VK_WHOLE_SIZE}};
        VkWriteDescriptorSet writes[2];
        for (uint32_t b = 0; b < 2; ++b) {
            writes[b] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[b].dstSet = set;
            writes[b].dstBinding = b;
            writes[b].descriptorCount = 1;
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            writes[b].pBufferInfo = &buffer_infos[b];
        }
        vkUpdateDescriptorSets(m_device, 2, writes, 0, nullptr);

        std::vector<VkPipelineShaderStageCreateInfo> shader_stages;
        const std::pair<const std::vector<uint32_t>*, VkShaderStageFlagBits> codes[] = {
            {&desc.vs, VK_SHADER_STAGE_VERTEX_BIT},
            {&desc.gs, VK_SHADER_STAGE_GEOMETRY_BIT},
            {&desc.ps, VK_SHADER_STAGE_FRAGMENT_BIT}};
        for (const auto& [code, stage] : codes) {
            // An empty stage is left out of the pipeline, which is how a draw goes without a
            // geometry shader.
            if (code->empty()) {
                continue;
            }
            VkShaderModule module;
            if (!Module(scope, *code, module, error)) {
                return false;
            }
            VkPipelineShaderStageCreateInfo info{
                VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            info.stage = stage;
            info.module = module;
            // The entry point of each supplied shader has to carry this name.
            info.pName = "main";
            shader_stages.push_back(info);
        }
        // Vertices are interleaved, four floats per attribute. With three attributes the stride is
        // 48 bytes, and locations 0, 1 and 2 start at bytes 0, 16 and 32.
        VkVertexInputBindingDescription binding{0, desc.attributes * 16,
                                                VK_VERTEX_INPUT_RATE_VERTEX};
        std::vector<VkVertexInputAttributeDescription> attributes;
        for (uint32_t a = 0; a < desc.attributes; ++a) {
            attributes.push_back({a, 0, VK_FORMAT_R32G32B32A32_SFLOAT, a * 16});
        }
        VkPipelineVertexInputStateCreateInfo input{
            VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        input.vertexBindingDescriptionCount = 1;
        input.pVertexBindingDescriptions = &binding;
        input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
        // Points into the vector, so the attributes must be complete here and stay alive until the
        // pipeline is created.
        input.pVertexAttributeDescriptions = attributes.data();
        VkPipelineInputAssemblyStateCreateInfo assembly{
            VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        // 0 draws points, 1 lines, and any other value triangles. These are lists, so no vertices
        // are shared between primitives.
        assembly.topology = desc.topology == 0   ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                            : desc.topology == 1 ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                                 : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // D3D's placement: y runs down, so the viewport is flipped.
        VkViewport viewport{0, float(desc.height), float(desc.width), -float(desc.height), 0, 1};
        VkRect2D scissor{{0, 0}, {desc.width, desc.height}};
        VkPipelineViewportStateCreateInfo viewport_state{
            VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        viewport_state.viewportCount = 1;
        viewport_state.pViewports = &viewport;
        viewport_state.scissorCount = 1;
        viewport_state.pScissors = &scissor;
        VkPipelineRasterizationStateCreateInfo raster{
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // The flipped viewport reverses the winding seen on screen, and without culling that
        // cannot drop a triangle.
        raster.cullMode = VK_CULL_MODE_NONE;
        // Any other width would need the wideLines feature, which Init does not enable.
        raster.lineWidth = 1;
        VkPipelineMultisampleStateCreateInfo multisample{
            VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blend_attachment{};
        // All four channel bits. Left at zero, the mask would keep the shader's colour out of the
        // image. Blending stays off, so the output replaces the clear colour.
        blend_attachment.colorWriteMask = 15;
        VkPipelineColorBlendStateCreateInfo blend{
            VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        blend.attachmentCount = 1;
        blend.pAttachments = &blend_attachment;
        // Takes the place of a render pass: the pipeline learns the attachment format from here,
        // and it must equal the format of the view used when rendering begins.
        VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &format;
        VkGraphicsPipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        pipeline_info.pNext = &rendering;
        pipeline_info.stageCount = static_cast<uint32_t>(shader_stages.size());
        pipeline_info.pStages = shader_stages.data();
        pipeline_info.pVertexInputState = &input;
        pipeline_info.pInputAssemblyState = &assembly;
        pipeline_info.pViewportState = &viewport_state;
        pipeline_info.pRasterizationState = &raster;
        pipeline_info.pMultisampleState = &multisample;
        pipeline_info.pColorBlendState = &blend;
        pipeline_info.layout = scope.layout;
        VK_CHECK(vkCreateGraphicsPipelines(m_device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr,
                                           &scope.pipeline));

        VkCommandBufferAllocateInfo cmd_alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        cmd_alloc.commandPool = m_pool;
        cmd_alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cmd_alloc.commandBufferCount = 1;
        VkCommandBuffer cmd;
        VK_CHECK(vkAllocateCommandBuffers(m_device, &cmd_alloc, &cmd));
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        VK_CHECK(vkBeginCommandBuffer(cmd, &begin));
        VkImageMemoryBarrier to_target{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        to_target.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // UNDEFINED lets the driver discard the old contents, which is fine because the attachment
        // is cleared on load.
        to_target.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        to_target.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // No ownership moves between queue families, as one family does all the work.
        to_target.srcQueueFamilyIndex = to_target.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        to_target.image = scope.image;
        to_target.subresourceRange = view_info.subresourceRange;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &to_target);
        VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        attachment.imageView = scope.view;
        attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        std::memcpy(attachment.clearValue.color.float32, desc.clear, sizeof desc.clear);
        VkRenderingInfo rendering_info{VK_STRUCTURE_TYPE_RENDERING_INFO};
        // The area covers the whole image, so pixels that no primitive touches hold the clear
        // colour.
        rendering_info.renderArea = scissor;
        rendering_info.layerCount = 1;
        rendering_info.colorAttachmentCount = 1;
        rendering_info.pColorAttachments = &attachment;
        vkCmdBeginRendering(cmd, &rendering_info);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, scope.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, scope.layout, 0, 1, &set, 0,
                                nullptr);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &offset);
        // The vertex count follows from the data: 24 floats with 2 attributes make 24 / (4 * 2) =
        // 3 vertices. An incomplete last vertex is dropped by the integer division.
        vkCmdDraw(cmd, static_cast<uint32_t>(desc.vertices.size() / (4 * desc.attributes)), 1, 0,
                  0);
        vkCmdEndRendering(cmd);
        // Starts as a copy to keep the image, range and queue families; only the accesses and
        // layouts change. It makes the copy wait until the colour writes are done.
        VkImageMemoryBarrier to_copy = to_target;
        to_copy.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        to_copy.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        to_copy.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        to_copy.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &to_copy);
        // Row length and image height stay 0, which means tightly packed rows, so the buffer holds
        // exactly width * height * 4 bytes.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {desc.width, desc.height, 1};
        vkCmdCopyImageToBuffer(cmd, scope.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               readback.buffer, 1, &region);
        // Waiting for the queue does not by itself make the GPU's writes visible to the CPU, so
        // this barrier hands the copied bytes to host reads.
        VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &to_host, 0, nullptr, 0, nullptr);
        VK_CHECK(vkEndCommandBuffer(cmd));
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        VK_CHECK(vkQueueSubmit(m_queue, 1, &submit, VK_NULL_HANDLE));
        // Stands in for a fence. Only after it may the command buffer be freed and the readback
        // memory be read.
        VK_CHECK(vkQueueWaitIdle(m_queue));
        vkFreeCommandBuffers(m_device, m_pool, 1, &cmd);
        void* mapped = nullptr;
        VK_CHECK(vkMapMemory(m_device, readback.memory, 0, VK_WHOLE_SIZE, 0, &mapped));
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        // Replaces whatever the caller's vector held. Rows follow one another from the top without
        // padding, four bytes per pixel in R, G, B, A order, so a 2 by 2 image gives 16 bytes.
        pixels.assign(bytes, bytes + size_t(desc.width) * desc.height * 4);
        vkUnmapMemory(m_device, readback.memory);
        return true;
    }

    VkInstance m_instance = VK_NULL_HANDLE;
    // Picked from the instance's list and never destroyed. Null also means that Init has not found
    // a device yet.
    VkPhysicalDevice m_physical = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
    // Belongs to the device and goes away with it.
    VkQueue m_queue = VK_NULL_HANDLE;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    uint32_t m_family = 0;
};

} // namespace

// The only way to get a ready object: on failure the result is null, error says why, and the
// half-built Impl releases what Init had already made.
std::unique_ptr<VulkanDraw> VulkanDraw::Create(std::string& error) {
    auto draw = std::make_unique<Impl>();
    if (!draw->Init(error)) {
        return nullptr;
    }
    return draw;
}

} // namespace shadertest
