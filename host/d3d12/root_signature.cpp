/*
 * Turns a root signature description into one Vulkan descriptor set layout and the pipeline layout
 * around it. A root constant buffer becomes one binding and a table becomes one binding per
 * descriptor, numbered by register to agree with compiled shaders. The impl is shared, so a holder
 * of a copy keeps the layouts alive after the RootSignature itself is gone.
 */
#include "host/d3d12/root_signature.h"

#include "host/d3d12/device.h"
#include "host/d3d12/internal.h"
#include "host/hlsl_compiler/hlsl_compiler.h"

namespace host::d3d12 {

// Each handle is tested because a failed CreateRootSignature drops the impl with only the set
// layout made, or neither.
RootSignatureImpl::~RootSignatureImpl() {
    if (layout) {
        vkDestroyPipelineLayout(core->device, layout, nullptr);
    }
    if (setLayout) {
        vkDestroyDescriptorSetLayout(core->device, setLayout, nullptr);
    }
}

RootSignature::RootSignature(std::shared_ptr<RootSignatureImpl> impl) : m_impl(std::move(impl)) {}
RootSignature::~RootSignature() = default;

namespace {

VkShaderStageFlags StagesOf(ShaderVisibility visibility) {
    switch (visibility) {
    case ShaderVisibility::Vertex:
        return VK_SHADER_STAGE_VERTEX_BIT;
    case ShaderVisibility::Pixel:
        return VK_SHADER_STAGE_FRAGMENT_BIT;
    // All leaves the switch for the return below, which covers every graphics stage.
    case ShaderVisibility::All:
        break;
    }
    return VK_SHADER_STAGE_ALL_GRAPHICS;
}

} // namespace

// Binding numbers follow the compiler's register shifts: b n at n, s n at 4 + n, t n at 8 + n.
uint32_t BindingOf(DescriptorRangeType type, uint32_t reg) {
    // Sampler register 2 gets binding 6 and texture register 2 gets binding 10. Every range type
    // other than Sampler counts as a texture.
    return type == DescriptorRangeType::Sampler ? hlsl_compiler::SAMPLER_BINDING_SHIFT + reg
                                                : hlsl_compiler::TEXTURE_BINDING_SHIFT + reg;
}

Result Device::CreateRootSignature(const RootSignatureDesc& desc, Ref<RootSignature>& out) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const RootParameter& p : desc.parameters) {
        if (p.type == RootParameterType::Cbv) {
            // Constant buffers have bindings 0 to 3; register 4 would collide with the first
            // sampler.
            if (p.shaderRegister >= hlsl_compiler::SAMPLER_BINDING_SHIFT) {
                return E_INVALIDARG;
            }
            bindings.push_back({p.shaderRegister, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                StagesOf(p.visibility), nullptr});
            continue;
        }
        const bool samplers = p.rangeType == DescriptorRangeType::Sampler;
        // A table takes consecutive bindings: three textures from register 1 get 9, 10 and 11. A
        // table of zero descriptors adds none.
        for (uint32_t i = 0; i < p.numDescriptors; ++i) {
            bindings.push_back(
                {BindingOf(p.rangeType, p.baseShaderRegister + i),
                 samplers ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1,
                 StagesOf(p.visibility), nullptr});
        }
    }
    auto impl = std::make_shared<RootSignatureImpl>();
    impl->core = m_core;
    // The set layout is a flat list of bindings, so the grouping into parameters survives only in
    // this copy.
    impl->desc = desc;
    VkDescriptorSetLayoutCreateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Push descriptors are recorded straight into the command buffer, so no descriptor pool or
    // allocated set is needed.
    set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    set.bindingCount = static_cast<uint32_t>(bindings.size());
    set.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(m_core->device, &set, nullptr, &impl->setLayout) !=
        VK_SUCCESS) {
        impl->setLayout = VK_NULL_HANDLE;
        return E_FAIL;
    }
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    // The single set is set 0 for shaders.
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &impl->setLayout;
    if (vkCreatePipelineLayout(m_core->device, &layout, nullptr, &impl->layout) != VK_SUCCESS) {
        impl->layout = VK_NULL_HANDLE;
        return E_FAIL;
    }
    out = std::make_shared<RootSignature>(std::move(impl));
    return S_OK;
}

} // namespace host::d3d12
