#pragma once

// The shared root signature: root constant-buffer views and tables of views and samplers, laid
// out as one descriptor set whose bindings follow the shader compiler's register shifts.

#include <memory>

namespace host::d3d12 {

struct RootSignatureImpl;

class RootSignature {
public:
    explicit RootSignature(std::shared_ptr<RootSignatureImpl> impl);
    ~RootSignature();
    RootSignature(const RootSignature&) = delete;
    RootSignature& operator=(const RootSignature&) = delete;

    const std::shared_ptr<RootSignatureImpl>& Impl() const { return m_impl; }

private:
    std::shared_ptr<RootSignatureImpl> m_impl;
};

} // namespace host::d3d12
