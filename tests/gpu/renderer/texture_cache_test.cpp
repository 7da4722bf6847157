/*
 * Exercises the path from guest memory to host textures and render targets: uploads after CPU
 * writes, palettes, targets sampled as textures, running out of colour views, and the upload ring.
 * Tests build guest headers, call ResolveStageTexture or FindOrMakeTarget, and judge the result by
 * the bindings, the backend's counters, the log or pixels read back. The order of Present calls
 * matters, because a texture already checked in a frame is not checked again until the next one,
 * and because the age of a target is counted in presented frames.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/swizzle.h"
#include "runtime/gpu/write_stamps.h"
#include "runtime/shell/settings.h"
#include "tests/gpu/renderer/renderer_fixture.h"
#include "tests/shell/log_capture.h"

namespace gpu::testing {
namespace {

namespace d3d = host::d3d12;

class TextureCache : public RendererTest {};

// An upload needs both a changed stamp and a new frame, and it refills the existing texture
// instead of making another.
TEST_F(TextureCache, ACpuWriteStampLeadsToOneUploadInTheNextFrame) {
    const uint32_t data = Contiguous(16 * 16 * 4);
    for (uint32_t i = 0; i < 256; ++i) {
        Put<uint32_t>(data + i * 4, 0xFF000000u | i);
    }
    DeviceState state;
    state.textures[0] = Header(data, FormatWord(0x06, 4, 4));
    StageBindings b;
    // Returns the running total of uploads, so an unchanged number means that the call uploaded
    // nothing.
    const auto resolve = [&] {
        m_backend->ResolveStageTexture(0, state, nullptr, nullptr, b);
        return m_backend->Stats().uploads;
    };
    EXPECT_EQ(resolve(), 1u); // made and filled
    EXPECT_NE(b.resources[0], nullptr);
    EXPECT_EQ(b.stageTextures[0].kind, 1);
    EXPECT_EQ(resolve(), 1u);
    m_backend->Present({});
    EXPECT_EQ(resolve(), 1u); // checked, unchanged

    Put<uint32_t>(data, 0xFF123456u);
    // The texture was already checked in this frame, so the next resolve still reports 1. After a
    // present the stamp is seen and the total becomes 2; one more present leaves it at 2, since
    // the stamp has been dealt with.
    StampCpuWrite(state.textures[0]);
    EXPECT_EQ(resolve(), 1u); // seen only in the next presented frame
    m_backend->Present({});
    EXPECT_EQ(resolve(), 2u);
    m_backend->Present({});
    EXPECT_EQ(resolve(), 2u);
    EXPECT_EQ(m_backend->Stats().texturesMade, 1u);
    EXPECT_EQ(m_backend->TextureCount(), 1u);
}

// Byte i of the texture holds index i, and palette entry i is the grey i, so each decoded pixel
// shows which byte it came from: byte 5 gives 0xFF050505.
TEST_F(TextureCache, P8IsDecodedWithItsPalette) {
    const uint32_t data = Contiguous(4096);
    for (uint32_t i = 0; i < 16; ++i) {
        Put<uint8_t>(data + i, static_cast<uint8_t>(i));
    }
    const uint32_t palette = data + 1024;
    for (uint32_t i = 0; i < 256; ++i) {
        Put<uint32_t>(palette + i * 4, 0xFF000000u | (i * 0x10101u));
    }
    // The palette has a header of its own, whose second word is the physical address of the
    // colours. It comes from system memory and is freed by hand at the end.
    const uint32_t palette_header = memory::AllocateSystem(16, 16);
    Put<uint32_t>(palette_header, 0);
    Put<uint32_t>(palette_header + 4, memory::PhysicalAddress(palette));
    DeviceState state;
    state.textures[0] = Header(data, FormatWord(0x0B, 2, 2));
    state.palettes[0] = palette_header;
    StageBindings b;
    m_backend->ResolveStageTexture(0, state, nullptr, nullptr, b);
    ASSERT_NE(b.resources[0], nullptr);
    // ReadPixels starts its barrier from this value, so it has to name the state in which the
    // resolve left the texture.
    uint32_t texture_state = d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    const std::vector<uint32_t> pixels = ReadPixels(*b.resources[0], texture_state, 4, 4);
    const SwizzleMasks masks = MakeSwizzleMasks(4, 4, 1);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // The texels lie in swizzled order, so the pixel at column x and row y must show the
            // grey of its swizzled index and not of y * 4 + x.
            const uint32_t index = static_cast<uint32_t>(SwizzledIndex(masks, x, y, 0));
            EXPECT_EQ(pixels[y * 4 + x], 0xFF000000u | (index * 0x10101u)) << x << "," << y;
        }
    }
    memory::FreeSystem(palette_header);
}

TEST_F(TextureCache, P8AtATargetsAddressIsStillDecodedWithItsPalette) {
    const uint32_t data = Contiguous(4096);
    const SurfaceRef target = ColourSurface(data, 4, 4);
    // The target has to exist before the resolve, so that the lookup meets it at the texture's
    // address. A target holds colours and not palette indices, so it cannot stand in for this
    // texture: the bytes in guest memory are decoded, one texture is made and usesTarget stays 0.
    ASSERT_NE(m_backend->FindOrMakeTarget(target, TARGET_COLOUR), nullptr);
    DeviceState state;
    state.textures[0] = Header(data, FormatWord(0x0B, 2, 2));
    StageBindings b;
    ::testing::internal::CaptureStderr();
    m_backend->ResolveStageTexture(0, state, nullptr, nullptr, b);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("where a target was: decoded with its palette"), std::string::npos) << log;
    EXPECT_EQ(b.usesTarget[0], 0);
    EXPECT_EQ(m_backend->Stats().texturesMade, 1u);
}

TEST_F(TextureCache, ATargetSampledByItsOwnDrawComesFromASnapshot) {
    const uint32_t data = Contiguous(4096);
    const SurfaceRef target = ColourSurface(data, 8, 8);
    TargetRecord* colour = m_backend->FindOrMakeTarget(target, TARGET_COLOUR);
    ASSERT_NE(colour, nullptr);
    DeviceState state;
    state.colourTarget = target;
    state.textures[0] = target.header;
    StageBindings b;
    // The colour target is passed as the one being drawn to. A D3D12 resource cannot be render
    // target and shader input in the same draw, so its contents are copied and the copy is bound.
    m_backend->ResolveStageTexture(0, state, colour, nullptr, b);
    EXPECT_EQ(b.usesTarget[0], 1);
    EXPECT_EQ(b.stageTextures[0].flags & STAGE_RENDER_TARGET, STAGE_RENDER_TARGET);
    ASSERT_NE(b.resources[0], nullptr);
    EXPECT_EQ(b.resources[0], colour->snapshot.get());
    // The copy leaves the target as a copy source, and its tracked state says so; it needs a
    // transition before it can be drawn to again.
    EXPECT_EQ(colour->state, d3d::RESOURCE_STATE_COPY_SOURCE);
    m_backend->Flush();
}

TEST_F(TextureCache, EveryColourViewTakenDropsTheNewTarget) {
    // An 8x8 surface has rows of 64 bytes, so 512 bytes keep each target at an address of its own
    // with no overlap. One more surface than there are views is allocated.
    constexpr uint32_t BYTES = 64 * 8;
    const uint32_t data = Contiguous((COLOUR_VIEWS + 1) * BYTES);
    for (uint32_t i = 0; i < COLOUR_VIEWS; ++i) {
        ASSERT_NE(m_backend->FindOrMakeTarget(ColourSurface(data + i * BYTES, 8, 8), TARGET_COLOUR),
                  nullptr)
            << i;
    }
    EXPECT_EQ(m_backend->TargetCount(), COLOUR_VIEWS);
    LogCapture log;
    const SurfaceRef extra = ColourSurface(data + COLOUR_VIEWS * BYTES, 8, 8);
    // All 1024 targets were made in the current frame, so none is old enough to give up its view:
    // the log reports 0 and the call returns null. Callers have to expect that.
    EXPECT_EQ(m_backend->FindOrMakeTarget(extra, TARGET_COLOUR), nullptr); // the draw drops
    EXPECT_EQ(log.containing("d3d12: every colour view was taken (1024 targets held): 0 unused "
                             "longest gave theirs back")
                  .size(),
              1u);
    char trace[96];
    // The message prints the guest's virtual address, while the surface holds the physical one,
    // hence the conversion.
    std::snprintf(trace, sizeof trace,
                  "d3d12: no colour view left for a new target at %08X (1024 held)",
                  memory::PhysicalToVirtual(extra.data));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
        return line.first == 1 && line.second == trace;
    })) << trace;
    EXPECT_EQ(m_backend->TargetCount(), COLOUR_VIEWS);

    // Once targets have gone unused for more than 600 frames, the longest unused give theirs.
    for (int frame = 0; frame <= 600; ++frame) {
        m_backend->Present({});
    }
    EXPECT_NE(m_backend->FindOrMakeTarget(extra, TARGET_COLOUR), nullptr);
    EXPECT_EQ(log.containing("(1024 targets held): 128 unused longest gave theirs back").size(),
              1u);
    // Views are taken back 128 at a time, not one by one: 1024 - 128 + 1 = 897 targets remain.
    EXPECT_EQ(m_backend->TargetCount(), COLOUR_VIEWS - 128 + 1);
    m_backend->Flush();
}

TEST_F(TextureCache, ALargerTargetSampledIntoASmallerOneAtScaleTwoIsUpscaled) {
    // The scale is worked out in Init from the window size, 1280 / 640 = 2, so a new backend is
    // needed after the settings change. It is a local and goes at the end of the test, before the
    // fixture takes the guest space down.
    m_backend.reset();
    settings().width = 1280;
    settings().height = 960;
    D3D12Backend backend;
    ASSERT_TRUE(backend.Init(640, 480));
    ASSERT_FLOAT_EQ(backend.RenderScale(), 2.0f);
    const uint32_t data = Contiguous(3 * 640 * 480 * 4);
    const SurfaceRef source = ColourSurface(data, 640, 480);
    const SurfaceRef small = ColourSurface(data + 640 * 480 * 4, 320, 240);
    const SurfaceRef same = ColourSurface(data + 2 * 640 * 480 * 4, 640, 480);
    TargetRecord* sampled = backend.FindOrMakeTarget(source, TARGET_COLOUR);
    ASSERT_NE(sampled, nullptr);
    EXPECT_EQ(sampled->hostWidth, 1280u);
    struct Case {
        SurfaceRef destination;
        float ratio;
        uint8_t flags;
    };
    // A 640-wide source read into a 320-wide destination gets the upscaled flag and a ratio of 2;
    // into one of equal size it gets neither, and the ratio stays 0.
    for (const Case& c : {Case{small, 2.0f, STAGE_RENDER_TARGET | STAGE_UPSCALED},
                          Case{same, 0.0f, STAGE_RENDER_TARGET}}) {
        TargetRecord* destination = backend.FindOrMakeTarget(c.destination, TARGET_COLOUR);
        ASSERT_NE(destination, nullptr);
        DeviceState state;
        state.colourTarget = c.destination;
        state.textures[0] = source.header;
        StageBindings b;
        backend.ResolveStageTexture(0, state, destination, nullptr, b);
        EXPECT_FLOAT_EQ(b.ratio[0], c.ratio);
        EXPECT_EQ(b.stageTextures[0].flags, c.flags);
        // The source is not the target being drawn to, so it is bound directly and no snapshot is
        // taken.
        EXPECT_EQ(b.resources[0], sampled->resource.get());
    }
    backend.Flush();
}

TEST_F(TextureCache, ADepthBufferAtAnotherSizeIsAnotherTarget) {
    const uint32_t data = Contiguous(640 * 480 * 4);
    // Both surfaces share one address and leave their own format and size words at 0, so just the
    // headers tell them apart. The pitches are 640 x 4 = 2560 and 320 x 4 = 1280.
    const SurfaceRef full{Header(data, FormatWord(0x2E, 0, 0), SizeWord(640, 480, 2560)),
                          memory::PhysicalAddress(data), 0, 0};
    const SurfaceRef half{Header(data, FormatWord(0x2E, 0, 0), SizeWord(320, 240, 1280)),
                          memory::PhysicalAddress(data), 0, 0};
    TargetRecord* a = m_backend->FindOrMakeTarget(full, TARGET_DEPTH);
    TargetRecord* b = m_backend->FindOrMakeTarget(half, TARGET_DEPTH);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(m_backend->TargetCount(), 2u);
    // Making the smaller target did not replace the larger one: the same record comes back.
    EXPECT_EQ(m_backend->FindOrMakeTarget(full, TARGET_DEPTH), a);
    m_backend->Flush();
}

TEST_F(TextureCache, CpuPixelsAreDrawnOverATarget) {
    const uint32_t data = Contiguous(4096);
    for (uint32_t i = 0; i < 16; ++i) {
        // Rows are 64 bytes apart, the pitch ColourSurface gives a surface 4 pixels wide. The
        // largest grey is 15 x 15 = 225, which fits a byte, so no channel carries into the next.
        Put<uint32_t>(data + (i / 4) * 64 + (i % 4) * 4, 0xFF000000u | (i * 0x0F0F0Fu));
    }
    const SurfaceRef target = ColourSurface(data, 4, 4);
    TargetRecord* record = m_backend->FindOrMakeTarget(target, TARGET_COLOUR);
    ASSERT_NE(record, nullptr);
    m_backend->UploadCpuPixels(*record, target);
    const std::vector<uint32_t> pixels = ReadPixels(*record->resource, record->state, 4, 4);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(pixels[i], 0xFF000000u | (i * 0x0F0F0Fu)) << i;
    }
    EXPECT_EQ(m_backend->Stats().cpuUploads, 1u);
}

// A request larger than the ring gets a separate buffer and must leave the ring's fill level as it
// was, so later small uploads carry on where they were.
TEST_F(TextureCache, UploadsThatDoNotFitGetABufferOfTheirOwn) {
    UploadAllocation a, big;
    ASSERT_TRUE(m_backend->AllocateUpload(a, 100, 256));
    const uint64_t used = m_backend->CurrentSlot().UploadUsed();
    ASSERT_TRUE(m_backend->AllocateUpload(big, UPLOAD_RING_BYTES + 1, 512));
    EXPECT_EQ(big.offset, 0u);
    EXPECT_NE(big.buffer, a.buffer);
    // The size is rounded up to a multiple of 64 KiB: one byte more than the ring becomes the ring
    // plus 0x10000.
    EXPECT_EQ(big.buffer->GetDesc().width, UPLOAD_RING_BYTES + 0x10000);
    EXPECT_EQ(m_backend->CurrentSlot().UploadUsed(), used);
    EXPECT_EQ(m_backend->Stats().overflowBuffers, 1u);
    UploadAllocation next;
    ASSERT_TRUE(m_backend->AllocateUpload(next, 16, 256));
    // The first 100 bytes end inside the first 256, so the next aligned offset is 256. The large
    // request in between took nothing from the ring.
    EXPECT_EQ(next.offset, 256u);
}

} // namespace
} // namespace gpu::testing
