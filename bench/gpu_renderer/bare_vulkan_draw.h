#pragma once

// The peer of the renderer's warm draw: a bare Vulkan recording of a comparable draw on the same
// device kind, with none of the renderer's bookkeeping. Each draw copies a vertex-constant and a
// draw-constant block into a mapped upload ring, pushes the two uniform descriptors, binds the
// quad's vertices and draws; textures and samplers stay bound. Every 500 draws the command
// buffer is submitted and waited for, outside the timed part.

#include <memory>

namespace bench_peer {

class BareVulkanDraw {
public:
    // Null when the machine has no Vulkan 1.3 device with push descriptors.
    static std::unique_ptr<BareVulkanDraw> Make();
    virtual ~BareVulkanDraw() = default;

    // Records one draw into the open command buffer.
    virtual void Draw(float x, float y) = 0;
    // Ends the command buffer, submits it, waits and opens the next one.
    virtual void Submit() = 0;
};

} // namespace bench_peer
