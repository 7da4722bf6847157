// Copies, read-backs, late copies, occlusion reports and depth copies on lavapipe, with what
// they write into real guest memory.

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/perf_report.h"
#include "runtime/gpu/threaded.h"
#include "runtime/shell/settings.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

namespace d3d = host::d3d12;

// Laid over a surface's memory before the GPU writes there, so a byte that still reads 0xA5 was
// left alone.
constexpr uint8_t SENTINEL = 0xA5;

// Backend statistics run on through a test, so checks made in a loop compare differences or count
// with the case index.
class Copies : public RendererTest {
protected:
    // A linear surface of `code` over fresh memory whose bytes past pitch x height are known.
    struct Surface {
        SurfaceRef ref;
        uint32_t address = 0;
        uint32_t pitch = 0;
    };
    // The bytes per pixel must match the format code, because the pitch and the allocation come
    // from them. The 4096 extra bytes catch a write that runs past the last row, inside memory the
    // test owns.
    Surface MakeSurface(uint32_t code, uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
        Surface s;
        // Rounds a row up to the next multiple of 64: 100 pixels of 4 bytes give 400, and 463 &
        // ~63 is 448. A row that already fits, such as 2560, stays as it is.
        s.pitch = (width * bytes_per_pixel + 63) & ~63u;
        const uint32_t bytes = s.pitch * height;
        s.address = Contiguous(bytes + 4096);
        std::memset(At(s.address), SENTINEL, bytes + 4096);
        const uint32_t format = FormatWord(code, 0, 0);
        const uint32_t size = SizeWord(width, height, s.pitch);
        // The reference carries the physical address, while the tests look at memory through
        // s.address. Backend calls that take a virtual address get it back from ref.data through
        // PhysicalToVirtual.
        s.ref = {Header(s.address, format, size), memory::PhysicalAddress(s.address), format, size};
        return s;
    }
    // Clears through a freshly reset device state in which only the colour target is set, so
    // nothing from an earlier step affects it. With no rectangles the whole surface is cleared.
    void ClearTo(const SurfaceRef& target, uint32_t colour, uint32_t rect_count = 0,
                 const int32_t* rects = nullptr) {
        auto state = std::make_unique<DeviceState>();
        ResetDeviceState(*state);
        state->colourTarget = target;
        m_backend->Clear(*state, rect_count, rects, 0xF0, colour, 1.0f, 0);
    }
    // Restarts the renderer at a render percentage.
    void Restart(uint32_t render_percent) {
        // The old backend is destroyed before the next one exists, and the percentage is set
        // before Init so that the new backend starts with it.
        m_backend.reset();
        settings().render_percent = render_percent;
        m_backend = std::make_unique<D3D12Backend>();
        ASSERT_TRUE(m_backend->Init(640, 480));
    }
    void TearDown() override {
        // The settings outlive the fixture, so a percentage left by Restart would carry over into
        // the tests that run next.
        settings().render_percent = 100;
        RendererTest::TearDown();
    }
};

TEST_F(Copies, ReadBackRowsKeepToTheSurfacesPitch) {
    struct Case {
        uint32_t code, width, height, bytes;
        uint32_t colour;   // cleared to, as A8R8G8B8
        // The clear colour reduced to the surface's format. For A4R4G4B4, 0x80FF00FF keeps the top
        // four bits of each channel: 8, F, 0, F. For A1R5G5B5, opaque green is 0x8000 + (31 << 5)
        // = 0x83E0.
        uint32_t expected; // first pixel in guest memory
    };
    // 640 wide: rows of 2560, 2560 apart; 100 wide: rows of 400, 448 apart; 16-bit surfaces:
    // packed pixels within pitch x height.
    const Case cases[] = {
        {0x12, 640, 480, 4, 0xFF336699, 0xFF336699}, {0x12, 100, 20, 4, 0x80FF0000, 0x80FF0000},
        {0x11, 100, 20, 2, 0xFFFF0000, 0xF800}, // R5G6B5
        {0x10, 64, 16, 2, 0xFF00FF00, 0x83E0},  // A1R5G5B5
        {0x1D, 36, 10, 2, 0x80FF00FF, 0x8F0F},  // A4R4G4B4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const Surface s = MakeSurface(c.code, c.width, c.height, c.bytes);
        ClearTo(s.ref, c.colour);
        m_backend->ReadBack(memory::PhysicalToVirtual(s.ref.data), 0);
        const uint32_t row = c.width * c.bytes;
        uint32_t wrong = 0, written_past = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                // Starts at zero because a 16-bit pixel fills only the low two bytes, and the
                // comparison takes in all four.
                uint32_t value = 0;
                std::memcpy(&value, At(s.address + y * s.pitch + x * c.bytes), c.bytes);
                wrong += value != c.expected;
            }
            // The padding between the end of a row and the pitch: at 100 pixels of 4 bytes these
            // are bytes 400 to 447, which must keep the sentinel.
            for (uint32_t b = row; b < s.pitch; ++b) {
                written_past += *At(s.address + y * s.pitch + b) != SENTINEL;
            }
        }
        for (uint32_t b = 0; b < 4096; ++b) {
            written_past += *At(s.address + s.pitch * c.height + b) != SENTINEL;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(written_past, 0u);
        // One backend serves all cases, so after case i the total is i + 1.
        EXPECT_EQ(m_backend->Stats().readBacks, static_cast<uint64_t>(&c - cases) + 1);
        // Read back already: nothing more until the GPU draws there again.
        m_backend->ReadBack(memory::PhysicalToVirtual(s.ref.data), 0);
        EXPECT_EQ(m_backend->Stats().readBacks, static_cast<uint64_t>(&c - cases) + 1);
    }
}

TEST_F(Copies, OnlyTargetsUsedInTheLastEightFramesAreReadBack) {
    // Both sides of the limit: after eight presents the target still counts as in use, after nine
    // it does not.
    for (const int frames : {8, 9}) {
        const Surface s = MakeSurface(0x12, 64, 64, 4);
        ClearTo(s.ref, 0xFF0000FF);
        for (int i = 0; i < frames; ++i) {
            m_backend->Present({});
        }
        const uint64_t before = m_backend->Stats().readBacks;
        m_backend->ReadBack(memory::PhysicalToVirtual(s.ref.data), 0);
        EXPECT_EQ(m_backend->Stats().readBacks - before, frames == 8 ? 1u : 0u) << frames;
        // A refused read-back leaves the memory alone, so the first pixel is still four sentinel
        // bytes.
        EXPECT_EQ(Get<uint32_t>(s.address), frames == 8 ? 0xFF0000FFu : 0xA5A5A5A5u) << frames;
    }
}

TEST_F(Copies, GpuCopiesAtScaleTwoDoubleTheirCoordinates) {
    Restart(200);
    ASSERT_FLOAT_EQ(m_backend->RenderScale(), 2.0f);
    const Surface from = MakeSurface(0x12, 64, 64, 4);
    const Surface to = MakeSurface(0x12, 64, 64, 4);
    ClearTo(from.ref, 0xFFFF0000);
    ClearTo(to.ref, 0xFF0000FF);
    // The rectangle and the destination point are passed as guest addresses, so both go into guest
    // memory, the point 32 bytes after the 16-byte rectangle.
    const uint32_t arrays = Contiguous(64);
    const int32_t rect[4] = {8, 8, 24, 24};
    const int32_t point[2] = {32, 40};
    Write(arrays, rect, sizeof rect);
    Write(arrays + 32, point, sizeof point);
    m_backend->CopyRects(from.ref, to.ref, 1, arrays, arrays + 32);
    m_backend->ReadBack(memory::PhysicalToVirtual(to.ref.data), 0);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            // The rectangle's right and bottom edges are exclusive: 8 to 24 is 16 pixels, which
            // land on 32 to 47 across and 40 to 55 down. At scale 2 the host copies 32 x 32 pixels
            // to (64, 80).
            const bool inside = x >= 32 && x < 48 && y >= 40 && y < 56;
            wrong += Get<uint32_t>(to.address + y * to.pitch + x * 4) !=
                     (inside ? 0xFFFF0000u : 0xFF0000FFu);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(m_backend->Stats().shrinks, 1u) << "read back through a guest-size copy";
}

TEST_F(Copies, CopiesFromMemoryGoThroughTheCpu) {
    // Neither surface is cleared or drawn to, so the pixels exist only in guest memory.
    const Surface from = MakeSurface(0x12, 16, 16, 4);
    const Surface to = MakeSurface(0x12, 16, 16, 4);
    for (uint32_t i = 0; i < 16 * 16; ++i) {
        Put<uint32_t>(from.address + (i / 16) * from.pitch + (i % 16) * 4, 0xFF00FF00);
    }
    // A count of zero with null arrays copies the whole surface.
    m_backend->CopyRects(from.ref, to.ref, 0, 0, 0);
    // Byte 20 of row 5 is pixel 5, a spot that is right only if the rows were stepped by the
    // pitch.
    EXPECT_EQ(Get<uint32_t>(to.address + 5 * to.pitch + 20), 0xFF00FF00u);
}

TEST_F(Copies, ASecondNoOverwriteLockIsServedFromTheLateCopy) {
    const Surface s = MakeSurface(0x12, 64, 32, 4);
    const uint32_t address = memory::PhysicalToVirtual(s.ref.data);
    ClearTo(s.ref, 0xFF112233);
    EXPECT_FALSE(m_backend->HasFinishedCopy(address));
    m_backend->LockNoOverwrite(address); // reads back, then records a copy
    EXPECT_EQ(m_backend->Stats().readBacks, 1u);
    EXPECT_EQ(m_backend->Stats().lateCopies, 1u);
    m_backend->Present({}); // the submission after the copy
    m_backend->Flush();
    // Wipes the first row, which the read-back had already filled, so that the colour found below
    // can only come from the late copy.
    std::memset(At(s.address), 0, 64 * 4);
    // This call does more than answer: when the copy is finished it also writes the pixels to
    // guest memory. It therefore has to come after the wipe and before the memory is checked.
    EXPECT_TRUE(m_backend->HasFinishedCopy(address));
    EXPECT_EQ(Get<uint32_t>(s.address), 0xFF112233u) << "the copy's pixels were written";
    // The target changes again, so the memory is out of date when the second lock asks for it.
    ClearTo(s.ref, 0xFF445566);
    m_backend->LockNoOverwrite(address);
    EXPECT_EQ(m_backend->Stats().readBacks, 1u) << "no read-back: the late copy served it";
}

TEST_F(Copies, ALateCopyOfANewSizeStartsItsSlotsAgain) {
    const Surface big = MakeSurface(0x12, 64, 32, 4);
    const uint32_t address = memory::PhysicalToVirtual(big.ref.data);
    ClearTo(big.ref, 0xFF010203);
    m_backend->PrepareLateCopy(address);
    m_backend->Present({});
    m_backend->Flush();
    EXPECT_TRUE(m_backend->HasFinishedCopy(address));
    // The same memory named as a smaller surface.
    const uint32_t format = FormatWord(0x12, 0, 0);
    const uint32_t size = SizeWord(32, 16, 128);
    // Same data address, new header and size: 32 pixels of 4 bytes make a pitch of 128, half that
    // of the big surface.
    const SurfaceRef small{Header(big.address, format, size), big.ref.data, format, size};
    ClearTo(small, 0xFF040506);
    m_backend->PrepareLateCopy(address);
    EXPECT_FALSE(m_backend->HasFinishedCopy(address)) << "the old size's copies are gone";
    m_backend->Present({});
    m_backend->Flush();
    // Covers all 32 rows of 256 bytes of the big surface, so leftovers of either size would show.
    std::memset(At(big.address), 0, 64 * 32 * 4);
    EXPECT_TRUE(m_backend->HasFinishedCopy(address));
    // The small surface's last pixel, at byte 15 * 128 + 124 = 2044. The next word, at 2048, lies
    // just past its 16 rows and must stay zero; with the old pitch it would be the start of row 8.
    EXPECT_EQ(Get<uint32_t>(big.address + 15 * 128 + 31 * 4), 0xFF040506u);
    EXPECT_EQ(Get<uint32_t>(big.address + 15 * 128 + 32 * 4), 0u) << "rows of the new pitch";
}

TEST_F(Copies, ThroughTheRecorderTheSecondLockDoesNotWait) {
    const Surface s = MakeSurface(0x12, 64, 32, 4);
    const uint32_t address = memory::PhysicalToVirtual(s.ref.data);
    // The recorder takes ownership of the backend in the next line, so this plain pointer is kept
    // for the statistics and is valid only while the recorder lives. ClearTo works through
    // m_backend and cannot be used from here on.
    D3D12Backend* inner = m_backend.get();
    Threaded recorder(std::move(m_backend));
    auto state = std::make_unique<DeviceState>();
    ResetDeviceState(*state);
    state->colourTarget = s.ref;
    TitleThreadCounters& counters = titleThreadCounters();
    // The counters are not reset for the test, so the checks are made against their values at this
    // point.
    const uint64_t read_backs = counters.noOverwriteReadBacks.load();
    recorder.Clear(*state, 0, nullptr, 0xF0, 0xFF778899, 1.0f, 0);
    recorder.LockNoOverwrite(address);
    EXPECT_EQ(counters.noOverwriteReadBacks.load(), read_backs + 1);
    EXPECT_EQ(Get<uint32_t>(s.address), 0xFF778899u);
    recorder.Present({});
    recorder.Flush();
    // Taken after Present and Flush, so that a wait in either of them is not charged to the second
    // lock.
    const uint64_t waits = counters.waits.load();
    recorder.LockNoOverwrite(address);
    EXPECT_EQ(counters.noOverwriteReadBacks.load(), read_backs + 1);
    EXPECT_EQ(counters.waits.load(), waits) << "served without a wait";
    // The lock's work may still be queued; the recorder must be idle before the inner backend's
    // statistics are read from this thread. Each of the two locks has recorded one late copy.
    recorder.BlockUntilIdle();
    EXPECT_EQ(inner->Stats().lateCopies, 2u);
}

TEST_F(Copies, ATenByTenQuadAtScaleTwoCountsOneHundred) {
    Restart(200);
    const Surface s = MakeSurface(0x12, 64, 64, 4);
    auto state = std::make_unique<DeviceState>();
    ResetDeviceState(*state);
    state->colourTarget = s.ref;
    const uint32_t report = Contiguous(4096);
    // Filled with ones so that the zero expected in this word proves the report wrote it.
    Put<uint32_t>(report + 12, 0xFFFFFFFF);
    D3D12Backend& b = *m_backend;
    b.ClearReports();
    // The draw below goes straight to the command list, so the targets have to be bound by hand
    // first.
    ASSERT_TRUE(b.BindTargets(*state));
    const int32_t query = b.BeginOcclusionQuery(1);
    ASSERT_GE(query, 0);
    // A 10 x 10 guest square: 20 x 20 host pixels at scale 2.
    const d3d::Viewport viewport{4, 4, 20, 20, 0, 1};
    const d3d::Rect scissor{0, 0, 128, 128};
    b.CommandList()->RSSetViewports(1, &viewport);
    b.CommandList()->RSSetScissorRects(1, &scissor);
    auto texture = b.UploadImage(std::vector<uint32_t>(16, 0xFFFFFFFF).data(), 16, 4, 4);
    ASSERT_TRUE(texture);
    const float uv[4] = {0, 0, 1, 1};
    b.DrawBlit(*texture, d3d::FORMAT_B8G8R8A8_UNORM, uv, {});
    b.EndOcclusionQuery(query);
    EXPECT_EQ(b.BeginOcclusionQuery(0), -1) << "no query without the enable word";
    b.GetReport(report);
    // Resets the count between the two reports: the first, at offset 0, holds 100 in its word at
    // 8, and the second, at offset 16, holds 0 in its word at 24.
    b.ClearReports();
    b.GetReport(report + 16); // nothing since the clear
    b.Present({});
    b.Flush();
    b.Present({}); // the reports' submission has completed by now
    EXPECT_EQ(Get<uint32_t>(report + 8), 100u);
    EXPECT_EQ(Get<uint32_t>(report + 12), 0u);
    EXPECT_EQ(Get<uint32_t>(report + 24), 0u);
    EXPECT_EQ(b.SyncStats().reportsWritten, 2u);
}

TEST_F(Copies, ADrawSamplingADepthTargetIntoAnotherBecomesADepthCopy) {
    const Surface colour = MakeSurface(0x12, 64, 64, 4);
    const Surface texture = MakeSurface(0x12, 64, 64, 4);
    D3D12Backend& b = *m_backend;
    // Both addresses hold depth targets of their own.
    SurfaceRef colour_depth = colour.ref, texture_depth = texture.ref;
    ASSERT_NE(b.FindOrMakeTarget(colour_depth, TARGET_DEPTH), nullptr);
    ASSERT_NE(b.FindOrMakeTarget(texture_depth, TARGET_DEPTH), nullptr);
    auto state = std::make_unique<DeviceState>();
    ResetDeviceState(*state);
    // Only the colour target is named here; the depth target that receives the copy is found
    // through its address.
    state->colourTarget = colour.ref;
    EXPECT_FALSE(b.CopyDepthIfRecognised(*state)) << "no texture";
    state->textures[0] = texture.ref.header;
    EXPECT_TRUE(b.CopyDepthIfRecognised(*state));
    EXPECT_EQ(b.SyncStats().depthCopies, 1u);
    // Source and destination are now one depth target, so there is nothing to copy.
    state->textures[0] = colour.ref.header;
    EXPECT_FALSE(b.CopyDepthIfRecognised(*state)) << "the same target";
    b.Flush();
}

} // namespace
} // namespace gpu::testing
