#include "runtime/gpu/renderer/frame_slots.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/d3d12/factory.h"

namespace gpu {
namespace {

namespace d3d = host::d3d12;

// Frame slots on the first adapter (lavapipe), with a queue to raise their fence.
class FrameSlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(d3d::Failed(d3d::Factory::Create(true, m_factory)));
        d3d::Ref<d3d::Adapter> adapter;
        ASSERT_FALSE(d3d::Failed(m_factory->EnumAdapters1(0, adapter)));
        ASSERT_FALSE(d3d::Failed(d3d::CreateDevice(*adapter, m_device)));
        ASSERT_FALSE(d3d::Failed(m_device->CreateCommandQueue(m_queue)));
        ASSERT_EQ(m_slots.Create(*m_device), nullptr);
    }
    void TearDown() override {
        if (m_device) {
            m_slots.WaitForAll();
            m_slots.DropReleases();
            m_slots.Destroy();
        }
        EXPECT_EQ(d3d::DebugErrorCount(), 0u);
    }

    // Ends the current slot's frame as the renderer does: signal, next slot, retire it.
    void EndFrame() {
        m_slots.Signal(*m_queue);
        m_slots.NextFrame();
        m_slots.Retire();
    }

    d3d::Ref<d3d::Factory> m_factory;
    d3d::Ref<d3d::Device> m_device;
    d3d::Ref<d3d::CommandQueue> m_queue;
    FrameSlots m_slots;
};

// The ring hands out aligned space one allocation after another; one that does not fit gets a
// buffer of its own, kept with the slot until the slot comes round again.
TEST_F(FrameSlotsTest, UploadsFillTheRingThenGetBuffersOfTheirOwn) {
    UploadAllocation a;
    ASSERT_EQ(m_slots.Allocate(*m_device, a, 10, 0), FrameSlots::Upload::Ring);
    EXPECT_EQ(a.offset, 0u);
    UploadAllocation b;
    ASSERT_EQ(m_slots.Allocate(*m_device, b, 16, 256), FrameSlots::Upload::Ring);
    EXPECT_EQ(b.offset, 256u);
    EXPECT_EQ(b.buffer, a.buffer);
    EXPECT_EQ(b.cpu, a.cpu + 256);
    EXPECT_EQ(b.gpu, a.gpu + 256);
    EXPECT_EQ(m_slots.Current().UploadUsed(), 272u);

    m_slots.Current().SetUploadUsed(UPLOAD_RING_BYTES - 8);
    UploadAllocation own;
    ASSERT_EQ(m_slots.Allocate(*m_device, own, 16, 4), FrameSlots::Upload::OwnBuffer);
    EXPECT_NE(own.buffer, a.buffer);
    EXPECT_EQ(own.offset, 0u);
    ASSERT_NE(own.cpu, nullptr);
    own.cpu[15] = 1; // mapped and writable
    EXPECT_EQ(m_slots.Current().DeferredReleaseCount(), 1u);
    EXPECT_EQ(m_slots.Current().UploadUsed(), UPLOAD_RING_BYTES - 8);

    for (uint32_t frame = 0; frame < FRAME_SLOTS; ++frame) {
        EndFrame();
    }
    EXPECT_EQ(m_slots.FrameIndex(), FRAME_SLOTS);
    EXPECT_EQ(m_slots.Current().DeferredReleaseCount(), 0u);
    EXPECT_EQ(m_slots.Current().UploadUsed(), 0u);
}

// An object handed over lives until the GPU has finished its slot's work, however many frames
// later that slot is retired; a null one is not kept.
TEST_F(FrameSlotsTest, DeferredReleasesLastUntilTheirSlotIsRetired) {
    auto object = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = object;
    m_slots.DeferRelease(std::move(object));
    m_slots.DeferRelease(nullptr);
    EXPECT_EQ(m_slots.Current().DeferredReleaseCount(), 1u);
    const uint64_t fence = m_slots.NextFenceValue();
    for (uint32_t frame = 1; frame < FRAME_SLOTS; ++frame) {
        EndFrame();
        EXPECT_FALSE(watch.expired()) << "frame " << frame;
    }
    EndFrame();
    EXPECT_TRUE(watch.expired());
    EXPECT_GE(m_slots.CompletedValue(), fence);
    EXPECT_EQ(m_slots.NextFenceValue(), fence + FRAME_SLOTS);
}

// Each slot takes views from its own share of the view heap; a share used up starts again
// within the frame and says so.
TEST_F(FrameSlotsTest, ViewsComeFromTheSlotsOwnShare) {
    bool wrapped = true;
    EXPECT_EQ(m_slots.TakeViews(4, wrapped), 0u);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(m_slots.TakeViews(2, wrapped), 4u);
    EndFrame();
    EXPECT_EQ(m_slots.TakeViews(3, wrapped), VIEW_RING_PER_SLOT);
    EXPECT_EQ(m_slots.TakeViews(VIEW_RING_PER_SLOT - 3, wrapped), VIEW_RING_PER_SLOT + 3);
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(m_slots.TakeViews(1, wrapped), VIEW_RING_PER_SLOT);
    EXPECT_TRUE(wrapped);
    EndFrame();
    EndFrame();
    // Back to slot 0: its share is unused again.
    EXPECT_EQ(m_slots.TakeViews(1, wrapped), 0u);
    EXPECT_FALSE(wrapped);
}

} // namespace
} // namespace gpu
