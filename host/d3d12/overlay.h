#pragma once

// Dear ImGui's renderer on the device, in the place of the platform's own overlay backend:
// a render pass of its own for the overlay, its font texture uploaded at Init. Needs a current
// Dear ImGui context, made by the window's side.

#include <cstdint>
#include <memory>

#include "host/d3d12/types.h"

namespace host::d3d12 {

class CommandQueue;
class DescriptorHeap;
class Device;
class GraphicsCommandList;
class Resource;
struct OverlayImpl;

class Overlay {
public:
    // Null when there is no Dear ImGui context or the backend could not start.
    static std::unique_ptr<Overlay> Init(Device& device, CommandQueue& queue, uint32_t frames,
                                         Format format, DescriptorHeap& font_heap);
    explicit Overlay(std::unique_ptr<OverlayImpl> impl);
    // Shuts the backend down; the GPU must be done with the overlay's work.
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Before ImGui::NewFrame.
    void NewFrame();
    // Draws the frame's draw data (an ImDrawData) over `target`, which must be in the
    // render-target state; the target's contents are kept.
    void Record(GraphicsCommandList& list, void* draw_data, Resource& target);

private:
    std::unique_ptr<OverlayImpl> m_impl;
};

} // namespace host::d3d12
