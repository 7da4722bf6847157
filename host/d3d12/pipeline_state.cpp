/*
 * Turns a platform-style pipeline description into a Vulkan graphics pipeline made for dynamic
 * rendering, with attachment formats in place of a render pass. The small converters translate
 * blend and stencil values, and EntryPointOf reads each shader's entry name out of its SPIR-V.
 * CreateGraphicsPipelineState gathers these into one create call, then wraps the pipeline in a
 * PipelineImpl that also holds the device core and the root signature. State declared dynamic here
 * has to be set on the command list before a draw.
 */
#include "host/d3d12/pipeline_state.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"
#include "host/d3d12/root_signature.h"

namespace host::d3d12 {

// The shared core keeps the device alive until this has run. Vulkan requires that submitted
// commands using the pipeline have completed by then.
PipelineImpl::~PipelineImpl() {
    if (pipeline) {
        vkDestroyPipeline(core->device, pipeline, nullptr);
    }
}

PipelineState::PipelineState(std::unique_ptr<PipelineImpl> impl) : m_impl(std::move(impl)) {}
// Defined here because PipelineImpl is an incomplete type in the header, where unique_ptr could
// not delete it.
PipelineState::~PipelineState() = default;

namespace {

// The entry point's name in a SPIR-V module (OpEntryPoint), "main" when none is found.
std::string EntryPointOf(const ShaderBytecode& code) {
    // The SPIR-V header takes five words, so instructions start at word 5. Each begins with a word
    // holding its length in words in the high half and its opcode in the low half.
    for (size_t at = 5; at < code.words;) {
        const uint32_t word = code.code[at];
        const uint32_t count = word >> 16;
        // A length of zero would leave the position unchanged and loop forever.
        if (count == 0) {
            break;
        }
        // Opcode 15 is OpEntryPoint: the opcode word, the execution model and the function id come
        // first, then the name from word 3. With count = 6 the name can span at most (6 - 3) * 4 =
        // 12 bytes, and strnlen stops at its terminator or at that limit. The bounds test keeps
        // the read inside the module.
        if ((word & 0xFFFF) == 15 && count > 3 && at + count <= code.words) {
            const char* name = reinterpret_cast<const char*>(&code.code[at + 3]);
            return std::string(name, strnlen(name, (count - 3) * 4));
        }
        at += count;
    }
    return "main";
}

// There is no default label, so a compiler can warn when an enumerator is left out. A value
// outside the enum falls through to ONE. The BlendFactor cases read the blend constants, which are
// dynamic state and come from the command list.
VkBlendFactor ToVk(Blend b) {
    switch (b) {
    case Blend::Zero:
        return VK_BLEND_FACTOR_ZERO;
    case Blend::One:
        return VK_BLEND_FACTOR_ONE;
    case Blend::SrcColor:
        return VK_BLEND_FACTOR_SRC_COLOR;
    case Blend::InvSrcColor:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha:
        return VK_BLEND_FACTOR_SRC_ALPHA;
    case Blend::InvSrcAlpha:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha:
        return VK_BLEND_FACTOR_DST_ALPHA;
    case Blend::InvDestAlpha:
        return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor:
        return VK_BLEND_FACTOR_DST_COLOR;
    case Blend::InvDestColor:
        return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case Blend::SrcAlphaSat:
        return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case Blend::BlendFactor:
        return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case Blend::InvBlendFactor:
        return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case Blend::BlendFactorAlpha:
        return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case Blend::InvBlendFactorAlpha:
        return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    }
    return VK_BLEND_FACTOR_ONE;
}

VkBlendOp ToVk(BlendOp op) {
    switch (op) {
    case BlendOp::Subtract:
        return VK_BLEND_OP_SUBTRACT;
    case BlendOp::RevSubtract:
        return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOp::Min:
        return VK_BLEND_OP_MIN;
    case BlendOp::Max:
        return VK_BLEND_OP_MAX;
    // Add shares the final return with values outside the enum.
    case BlendOp::Add:
        break;
    }
    return VK_BLEND_OP_ADD;
}

// The Sat forms clamp and the plain ones wrap: incrementing an 8-bit stencil value of 255 gives
// 255 with IncrSat and 0 with Incr. Keep and values outside the enum both end at KEEP.
VkStencilOp ToVk(StencilOp op) {
    switch (op) {
    case StencilOp::Zero:
        return VK_STENCIL_OP_ZERO;
    case StencilOp::Replace:
        return VK_STENCIL_OP_REPLACE;
    case StencilOp::IncrSat:
        return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case StencilOp::DecrSat:
        return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case StencilOp::Invert:
        return VK_STENCIL_OP_INVERT;
    case StencilOp::Incr:
        return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case StencilOp::Decr:
        return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    case StencilOp::Keep:
        break;
    }
    return VK_STENCIL_OP_KEEP;
}

// Joins the operations of one face with the masks of the whole description, so front and back get
// the same read and write masks. The reference stays zero because it is dynamic state.
VkStencilOpState ToVk(const DepthStencilOpDesc& d, const DepthStencilDesc& ds) {
    VkStencilOpState s{};
    s.failOp = ToVk(d.stencilFailOp);
    s.depthFailOp = ToVk(d.stencilDepthFailOp);
    s.passOp = ToVk(d.stencilPassOp);
    s.compareOp = ToVk(d.stencilFunc);
    s.compareMask = ds.stencilReadMask;
    s.writeMask = ds.stencilWriteMask;
    return s;
}

} // namespace

// A root signature, a vertex shader and a pixel shader are required; the geometry shader is
// optional. Later failures are kept in result instead of returned at once, so that control still
// reaches the loop that destroys the shader modules. On failure out is left untouched.
Result Device::CreateGraphicsPipelineState(const GraphicsPipelineStateDesc& desc,
                                           Ref<PipelineState>& out) {
    if (!desc.rootSignature || !desc.vs.code || !desc.ps.code) {
        return E_INVALIDARG;
    }
    const VkDevice device = m_core->device;
    struct Stage {
        const ShaderBytecode* code;
        VkShaderStageFlagBits stage;
    };
    std::vector<Stage> wanted = {{&desc.vs, VK_SHADER_STAGE_VERTEX_BIT}};
    if (desc.gs.code) {
        wanted.push_back({&desc.gs, VK_SHADER_STAGE_GEOMETRY_BIT});
    }
    wanted.push_back({&desc.ps, VK_SHADER_STAGE_FRAGMENT_BIT});
    std::vector<VkShaderModule> modules;
    std::vector<std::string> names;
    // The stages keep c_str() pointers into these strings. If the vector grew by reallocating,
    // short names such as "main", usually stored inside the string object itself, would move and
    // leave those pointers dangling.
    names.reserve(wanted.size());
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    Result result = S_OK;
    for (const Stage& s : wanted) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // codeSize is in bytes while words counts 32-bit words, so 100 words give 400.
        info.codeSize = s.code->words * 4;
        info.pCode = s.code->code;
        VkShaderModule module = VK_NULL_HANDLE;
        if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
            result = E_FAIL;
            // The modules made so far are already in the vector and are destroyed below; the
            // failed one never enters it.
            break;
        }
        modules.push_back(module);
        names.push_back(EntryPointOf(*s.code));
        VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stage.stage = s.stage;
        stage.module = module;
        stage.pName = names.back().c_str();
        stages.push_back(stage);
    }

    // Vertex inputs take locations by the rank of their register, as the compiler gives them.
    std::vector<InputElementDesc> elements = desc.inputLayout;
    // Elements with semanticIndex 5, 0 and 3 are sorted to 0, 3, 5 and get locations 0, 1 and 2.
    // The indices should differ, since std::sort leaves equal ones in no particular order.
    std::sort(elements.begin(), elements.end(),
              [](const InputElementDesc& a, const InputElementDesc& b) {
                  return a.semanticIndex < b.semanticIndex;
              });
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::vector<VkVertexInputBindingDescription> bindings;
    for (uint32_t i = 0; i < elements.size(); ++i) {
        attributes.push_back(
            {i, elements[i].inputSlot, ToVk(elements[i].format), elements[i].alignedByteOffset});
        const uint32_t slot = elements[i].inputSlot;
        // Vulkan wants each binding number described once, so two elements read from slot 0 share
        // one binding. Its stride is 0 here because the real one is dynamic state.
        if (std::none_of(
                bindings.begin(), bindings.end(),
                [&](const VkVertexInputBindingDescription& b) { return b.binding == slot; })) {
            bindings.push_back({slot, 0, VK_VERTEX_INPUT_RATE_VERTEX});
        }
    }
    VkPipelineVertexInputStateCreateInfo vertex{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // The topology is dynamic too, so this value mainly fixes the class, points, lines or
    // triangles, that the list's topology has to belong to. Other types fall to triangles.
    assembly.topology =
        desc.topologyType == PrimitiveTopologyType::Point  ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
        : desc.topologyType == PrimitiveTopologyType::Line ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                                           : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed here. The rectangles are dynamic, so their pointers stay null.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    const RasterizerDesc& r = desc.rasterizer;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The two settings are opposites: turning depth clipping off means that depth is clamped to
    // the viewport's range instead.
    raster.depthClampEnable = !r.depthClipEnable;
    raster.polygonMode =
        r.fillMode == FillMode::Wireframe ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    raster.cullMode = r.cullMode == CullMode::Back    ? VK_CULL_MODE_BACK_BIT
                      : r.cullMode == CullMode::Front ? VK_CULL_MODE_FRONT_BIT
                                                      : VK_CULL_MODE_NONE;
    raster.frontFace =
        r.frontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // Either term alone turns the bias on: a constant of 0 with a slope factor of 1.5 still
    // enables it. The clamp does not count, as it only limits a bias that exists.
    raster.depthBiasEnable = r.depthBias != 0 || r.slopeScaledDepthBias != 0;
    raster.depthBiasConstantFactor = static_cast<float>(r.depthBias);
    raster.depthBiasClamp = r.depthBiasClamp;
    raster.depthBiasSlopeFactor = r.slopeScaledDepthBias;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // One 32-bit word covers the single sample. The create call reads it through a pointer, so the
    // local must live until then.
    const VkSampleMask mask = desc.sampleMask;
    multisample.pSampleMask = &mask;

    const DepthStencilDesc& d = desc.depthStencil;
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthTestEnable = d.depthEnable;
    depth.depthWriteEnable = d.depthEnable && d.depthWriteAll;
    depth.depthCompareOp = ToVk(d.depthFunc);
    depth.stencilTestEnable = d.stencilEnable;
    depth.front = ToVk(d.frontFace, d);
    depth.back = ToVk(d.backFace, d);
    depth.maxDepthBounds = 1.0f;

    const RenderTargetBlendDesc& b = desc.blend;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = b.blendEnable;
    attachment.srcColorBlendFactor = ToVk(b.srcBlend);
    attachment.dstColorBlendFactor = ToVk(b.destBlend);
    attachment.colorBlendOp = ToVk(b.blendOp);
    attachment.srcAlphaBlendFactor = ToVk(b.srcBlendAlpha);
    attachment.dstAlphaBlendFactor = ToVk(b.destBlendAlpha);
    attachment.alphaBlendOp = ToVk(b.blendOpAlpha);
    // Vulkan defines four channel bits, so a mask of 0xFF becomes 0xF.
    attachment.colorWriteMask = b.renderTargetWriteMask & 0xF;
    VkPipelineColorBlendStateCreateInfo blend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    // Without a colour target both attachment counts are 0 and the pointers beside them are not
    // read. The blend state and the rendering info must agree on this count, hence the shared
    // flag.
    const bool colour = desc.numRenderTargets > 0 && desc.rtvFormat != FORMAT_UNKNOWN;
    blend.attachmentCount = colour ? 1 : 0;
    blend.pAttachments = &attachment;

    // Strides come with the vertex buffers, so only pipelines that read vertices take them.
    const VkDynamicState dynamic_states[] = {
        VK_DYNAMIC_STATE_VIEWPORT,           VK_DYNAMIC_STATE_SCISSOR,
        VK_DYNAMIC_STATE_BLEND_CONSTANTS,    VK_DYNAMIC_STATE_STENCIL_REFERENCE,
        VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY, VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // The stride entry has to stay last in the array, since dropping it just shortens the count: 6
    // states with vertex bindings, 5 without.
    dynamic.dynamicStateCount =
        static_cast<uint32_t>(std::size(dynamic_states)) - (bindings.empty() ? 1 : 0);
    dynamic.pDynamicStates = dynamic_states;

    const VkFormat colour_format = ToVk(desc.rtvFormat);
    // Chained through pNext, this stands in for a render pass. The formats of the rendering scope
    // a draw runs in have to match these.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = colour ? 1 : 0;
    rendering.pColorAttachmentFormats = &colour_format;
    if (desc.dsvFormat != FORMAT_UNKNOWN) {
        rendering.depthAttachmentFormat = ToVk(desc.dsvFormat);
        rendering.stencilAttachmentFormat = rendering.depthAttachmentFormat;
    }

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = desc.rootSignature->Impl()->layout;

    auto impl = std::make_unique<PipelineImpl>();
    impl->core = m_core;
    // Sharing the root signature keeps its pipeline layout alive for as long as this pipeline
    // exists.
    impl->root = desc.rootSignature->Impl();
    impl->rtvFormat = colour ? desc.rtvFormat : FORMAT_UNKNOWN;
    impl->dsvFormat = desc.dsvFormat;
    impl->hasVertexInput = !bindings.empty();
    // Skipped when a shader module failed, as the stage list would then be incomplete.
    if (result == S_OK && vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr,
                                                    &impl->pipeline) != VK_SUCCESS) {
        impl->pipeline = VK_NULL_HANDLE;
        result = E_FAIL;
    }
    // Vulkan lets shader modules go once pipeline creation has returned, so success and failure
    // both clean up here.
    for (VkShaderModule module : modules) {
        vkDestroyShaderModule(device, module, nullptr);
    }
    if (result != S_OK) {
        return result;
    }
    out = std::make_shared<PipelineState>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
