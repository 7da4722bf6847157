#pragma once

// A graphics pipeline state. Viewport, scissor, blend factor, stencil reference, the topology
// within its type and the vertex strides are set on the command list.

#include <memory>

namespace host::d3d12 {

struct PipelineImpl;

class PipelineState {
public:
    explicit PipelineState(std::unique_ptr<PipelineImpl> impl);
    ~PipelineState();
    PipelineState(const PipelineState&) = delete;
    PipelineState& operator=(const PipelineState&) = delete;

    PipelineImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<PipelineImpl> m_impl;
};

} // namespace host::d3d12
