/*
 * Gives each renderer test a fresh backend over guest memory and carries rendered pixels back to
 * the CPU for comparison. ColourSurface describes a surface in guest memory, ReadTarget finds its
 * render target and passes it to ReadPixels, and CountFar judges the result with a tolerance of
 * one per channel. The settings are shared by the whole process, so SetUp writes known values
 * before the backend reads them. Validation errors are counted across all tests and checked once
 * at the end.
 */
#include "tests/gpu/renderer/renderer_fixture.h"

#include <cstdlib>
#include <cstring>

#include "host/d3d12/factory.h"
#include "host/window/window.h"
#include "runtime/shell/settings.h"

namespace gpu::testing {

namespace d3d = host::d3d12;

namespace {

// The validation layer's errors over the whole process, checked once every test has run.
class ValidationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(d3d::DebugErrorCount(), 0u); }
};

// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new ValidationEnvironment);

} // namespace

void RendererTest::SetUp() {
    GuestSpace::SetUp();
    Settings& s = settings();
    s.width = 640;
    s.height = 480;
    s.display_mode = 2;
    s.vsync = 1;
    s.adaptive_sync = 0;
    s.render_percent = 100;
    host::window::Init(true);
    m_backend = std::make_unique<D3D12Backend>();
    ASSERT_TRUE(m_backend->Init(640, 480));
}

// The backend goes before the guest space it works on.
void RendererTest::TearDown() {
    m_backend.reset();
    GuestSpace::TearDown();
}

std::vector<uint32_t> RendererTest::ReadPixels(d3d::Resource& texture, uint32_t& state,
                                               uint32_t width, uint32_t height) {
    // D3D12 wants the rows of a buffer copy to start at multiples of 256 bytes: a width of 4 needs
    // 16 bytes and gets 256, while 640 needs 2560 and keeps it.
    const uint32_t pitch = (width * 4 + 255) & ~255u;
    d3d::Ref<d3d::Resource> buffer;
    // The ASSERT macros need a function returning void, so a failure is recorded here and an empty
    // vector returned below. Callers notice it by the size.
    EXPECT_FALSE(d3d::Failed(m_backend->Device()->CreateCommittedResource(
        d3d::HeapType::Readback, d3d::ResourceDesc::Buffer(uint64_t{pitch} * height),
        d3d::RESOURCE_STATE_COPY_DEST, nullptr, buffer)));
    if (!buffer) {
        return {};
    }
    m_backend->Transition(texture, state, d3d::RESOURCE_STATE_COPY_SOURCE);
    m_backend->CommandList()->CopyTextureRegion(
        d3d::TextureCopyLocation::Footprint(
            buffer.get(), {0, {d3d::FORMAT_B8G8R8A8_UNORM, width, height, 1, pitch}}),
        0, 0, 0, d3d::TextureCopyLocation::Subresource(&texture), nullptr);
    // The copy has only been recorded so far. The buffer holds the pixels once the GPU has
    // finished, so mapping has to come after this wait.
    m_backend->SubmitAndWait();
    std::vector<uint32_t> pixels(uint64_t{width} * height);
    const auto* bytes = static_cast<const uint8_t*>(buffer->Map());
    // Rows are packed as they are copied: at width 4, row 1 starts at byte 256 of the buffer but
    // at pixel 4 of the result.
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(&pixels[uint64_t{y} * width], bytes + uint64_t{y} * pitch, uint64_t{width} * 4);
    }
    return pixels;
}

SurfaceRef RendererTest::ColourSurface(uint32_t data, uint32_t width, uint32_t height) {
    const uint32_t format = FormatWord(0x12, 0, 0);
    // The surface pitch is rounded up to 64 bytes, so a surface 4 or 8 pixels wide has rows 64
    // bytes apart. Tests that write its guest memory directly have to use the same spacing.
    const uint32_t size = SizeWord(width, height, (width * 4 + 63) & ~63u);
    const uint32_t header = Header(data, format, size);
    return {header, memory::PhysicalAddress(data), format, size};
}

std::vector<uint32_t> RendererTest::ReadTarget(const SurfaceRef& surface) {
    TargetRecord* record = m_backend->FindOrMakeTarget(surface, TARGET_COLOUR);
    if (!record) {
        return {};
    }
    return ReadPixels(*record->resource, record->state, record->hostWidth, record->hostHeight);
}

uint32_t RendererTest::CountFar(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                                uint32_t width, const std::string& name) {
    // Vectors of different size cannot be compared pixel by pixel. The whole wanted count is
    // returned, so a failed read-back also fails a caller that expects 0.
    if (got.size() != want.size()) {
        ADD_FAILURE() << name << ": " << got.size() << " pixels, not " << want.size();
        return static_cast<uint32_t>(want.size());
    }
    uint32_t far = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        bool near = true;
        for (int shift = 0; shift < 32; shift += 8) {
            near = near && std::abs(static_cast<int>((got[i] >> shift) & 0xFF) -
                                    static_cast<int>((want[i] >> shift) & 0xFF)) <= 1;
        }
        // All far pixels are counted, but only the first four are described, by column and row.
        if (!near && far++ < 4) {
            ADD_FAILURE() << name << " at " << i % width << "," << i / width << ": " << std::hex
                          << got[i] << " not " << want[i];
        }
    }
    return far;
}

} // namespace gpu::testing
