/*
 * Follows user pictures from PNG file to pixels on a render target. The first test calls the
 * decoder directly on files and on bytes in memory; the others go through the backend's Draw with
 * USER_PICTURE_PRIMITIVE, once for numbered pictures placed in a rectangle and once for the
 * background that fills the target. The drawn result is read back and compared with colours
 * computed on the CPU, with some slack where blending or filtering rounds. Test files go into a
 * directory per process, except the background, which has to lie beside the program.
 */
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/picture_decode.h"
#include "runtime/gpu/renderer/picture_files.h"
#include "runtime/shell/env.h"
#include "runtime/shell/settings.h"
#include "tests/gpu/renderer/renderer_fixture.h"
#include "tests/shell/log_capture.h"

namespace gpu::testing {
namespace {

namespace fs = std::filesystem;

// PNG files written here and removed with the fixture.
class Pictures : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        m_dir = fs::temp_directory_path() / ("brux-pictures-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing, so the base
        // fixture is still torn down.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        RendererTest::TearDown();
    }
    // Red is the top byte of rgba and alpha the lowest, so 0xFF804080 is stored as FF 80 40 80.
    // Shifting the bytes out one by one keeps this independent of the host's byte order.
    fs::path WritePng(const std::string& name, int w, int h, uint32_t rgba) {
        std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = static_cast<uint8_t>(rgba >> 24);
            bytes[i + 1] = static_cast<uint8_t>(rgba >> 16);
            bytes[i + 2] = static_cast<uint8_t>(rgba >> 8);
            bytes[i + 3] = static_cast<uint8_t>(rgba);
        }
        const fs::path path = m_dir / name;
        // ASSERT_NE would need a function returning void, so a failed write is only recorded and
        // the path is returned all the same.
        EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, bytes.data(), w * 4), 0);
        return path;
    }
    fs::path m_dir;
};

TEST_F(Pictures, DecodedStraightOrPremultipliedWithinTheSizeLimits) {
    const fs::path half = WritePng("half.png", 3, 2, 0xFF804080u); // RGBA, alpha 128
    struct Case {
        bool premultiplied;
        uint32_t want;
    };
    // Decoded pixels are ARGB words, so straight colour only changes the byte order. Premultiplied
    // colour is scaled by 128/255: 255 becomes 128, 128 becomes 64 and 64 becomes 32, which gives
    // 0x80804020.
    for (const Case& c : {Case{false, 0x80FF8040u}, Case{true, 0x80804020u}}) {
        const DecodedPicture p = DecodePictureFile(half, c.premultiplied);
        ASSERT_EQ(p.pixels.size(), 6u);
        EXPECT_EQ(p.width, 3u);
        EXPECT_EQ(p.height, 2u);
        EXPECT_EQ(p.pixels[5], c.want) << c.premultiplied;
    }
    // 8192 is the widest picture taken; at 8193 the result has no pixels, the same answer as for a
    // missing file or broken data.
    EXPECT_EQ(DecodePictureFile(WritePng("edge.png", 8192, 1, 0xFFFFFFFFu), true).width, 8192u);
    EXPECT_TRUE(DecodePictureFile(WritePng("wide.png", 8193, 1, 0xFFFFFFFFu), true).pixels.empty());
    EXPECT_TRUE(DecodePictureFile(m_dir / "missing.png", true).pixels.empty());
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_TRUE(DecodePicture(junk, sizeof junk, true).pixels.empty());

    // A chunk that claims more bytes than the file holds is refused before any buffer is sized
    // from it (here the last chunk's length, which the decoder itself would skip).
    std::ifstream in(half, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 12u);
    // IEND carries no data, so it takes 12 bytes: a 4-byte length, the 4-byte type and a 4-byte
    // checksum.
    const size_t iend = bytes.size() - 12;
    ASSERT_EQ(std::string(bytes.begin() + iend + 4, bytes.begin() + iend + 8), "IEND");
    // The untouched bytes must decode, so that the refusal below can only come from the one byte
    // changed.
    EXPECT_FALSE(DecodePicture(bytes.data(), bytes.size(), true).pixels.empty());
    // The length is big-endian, so this turns 0 into 0x7F000000, about 2.1 billion bytes.
    bytes[iend] = 0x7F;
    EXPECT_TRUE(DecodePicture(bytes.data(), bytes.size(), true).pixels.empty());
}

TEST_F(Pictures, ABadgeIsBlendedIntoItsRectangleAtRenderScaleTwo) {
    // The render scale is settled in Init, so the fixture's backend is dropped and another one
    // started with the larger output.
    m_backend.reset();
    settings().width = 1280;
    settings().height = 960;
    m_backend = std::make_unique<D3D12Backend>();
    D3D12Backend& backend = *m_backend;
    ASSERT_TRUE(backend.Init(640, 480));
    ASSERT_FLOAT_EQ(backend.RenderScale(), 2.0f);
    SetPictureFile(256, WritePng("badge.png", 256, 256, 0xFF000080u)); // red at half alpha
    // 9000 columns are over the decoder's limit, so this number has a file but no picture; number
    // 5, drawn below, has no file at all.
    SetPictureFile(300, WritePng("huge.png", 9000, 1, 0xFFFFFFFFu));

    constexpr uint32_t W = 64, H = 48;
    DeviceState state;
    state.colourTarget = ColourSurface(Contiguous(W * H * 4), W, H);
    state.viewport = {0, 0, W, H, 0.0f, 1.0f};
    backend.Clear(state, 0, nullptr, 0xF0, 0xFF0000FFu, 1.0f, 0);
    LogCapture log;
    const float rect[4] = {8, 8, 40, 40}; // 32x32 guest pixels: 64x64 host ones
    // Left and right edge are equal, so this rectangle covers nothing and must leave no mark on
    // the target.
    const float empty[4] = {8, 8, 8, 40};
    // The second pass shows that each picture is reported in the log once, not once per draw, and
    // it blends the badge a second time. The rectangle travels in the index argument: four floats
    // are the 8 indices of 16 bits passed as the count.
    for (int i = 0; i < 2; ++i) {
        backend.Draw(state, USER_PICTURE_PRIMITIVE, 256, 8,
                     reinterpret_cast<const uint16_t*>(rect));
        backend.Draw(state, USER_PICTURE_PRIMITIVE, 256, 8,
                     reinterpret_cast<const uint16_t*>(empty));
        backend.Draw(state, USER_PICTURE_PRIMITIVE, 5, 8, reinterpret_cast<const uint16_t*>(rect));
        backend.Draw(state, USER_PICTURE_PRIMITIVE, 300, 8,
                     reinterpret_cast<const uint16_t*>(rect));
    }
    EXPECT_EQ(log.containing("d3d12: picture 256: 256x256 from ").size(), 1u);
    EXPECT_EQ(log.containing("d3d12: picture 5: nothing to draw (no file named)").size(), 1u);
    EXPECT_EQ(log.containing("d3d12: picture 300: nothing to draw (" +
                             (m_dir / "huge.png").string() + ")")
                  .size(),
              1u);

    TargetRecord* target = backend.FindOrMakeTarget(state.colourTarget, TARGET_COLOUR);
    ASSERT_NE(target, nullptr);
    const std::vector<uint32_t> got = ReadPixels(*target->resource, target->state, 2 * W, 2 * H);
    ASSERT_EQ(got.size(), 4u * W * H);
    // Premultiplied red (128, 0, 0, 128) over opaque blue, twice: the target's alpha is kept.
    const auto over = [](uint32_t dst) {
        const uint32_t b = dst & 0xFF, r = (dst >> 16) & 0xFF;
        return 0xFF000000u | ((128 + r * 127 / 255) << 16) | (b * 127 / 255);
    };
    const uint32_t inside = over(over(0xFF0000FFu));
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 2 * H; ++y) {
        for (uint32_t x = 0; x < 2 * W; ++x) {
            // The guest edges 8 and 40 lie at 16 and 80 on the doubled target.
            const bool in = x >= 16 && x < 80 && y >= 16 && y < 80;
            const uint32_t want = in ? inside : 0xFF0000FFu;
            const uint32_t px = got[y * 2 * W + x];
            bool near = true;
            for (int shift = 0; shift < 32; shift += 8) {
                // One step of difference per channel is allowed, as the GPU may round differently
                // from the integer division above.
                near = near && std::abs(static_cast<int>((px >> shift) & 0xFF) -
                                        static_cast<int>((want >> shift) & 0xFF)) <= 1;
            }
            // Only the first four bad pixels are printed, but wrong goes on counting them all.
            if (!near && wrong++ < 4) {
                ADD_FAILURE() << x << "," << y << ": " << std::hex << px << " want " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The select-screen background beside the program, wider than the screen: its middle is shown.
TEST_F(Pictures, TheBackgroundIsCroppedToTheScreensAspect) {
    constexpr int PW = 48, PH = 16; // 3:1 in bands of red, green and blue, 16 columns each
    std::vector<uint8_t> bytes(PW * PH * 4);
    for (int i = 0; i < PW * PH; ++i) {
        const int band = (i % PW) / 16;
        bytes[i * 4 + band] = 0xFF;
        bytes[i * 4 + 3] = 0xFF;
    }
    const fs::path path = exeFolder() / "select_background.png";
    // This file lies outside m_dir, so TearDown would miss it. The destructor removes it even when
    // an ASSERT leaves the test early.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{path};
    ASSERT_NE(stbi_write_png(path.c_str(), PW, PH, 4, bytes.data(), PW * 4), 0);

    constexpr uint32_t W = 32, H = 24;
    DeviceState state;
    state.colourTarget = ColourSurface(Contiguous(W * H * 4), W, H);
    state.viewport = {0, 0, W, H, 0.0f, 1.0f};
    const uint32_t BANDS[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (const uint8_t stretch : {0, 1}) {
        settings().stretch_4x3 = stretch;
        m_backend->Draw(state, USER_PICTURE_PRIMITIVE, 0, 0, nullptr);
        const std::vector<uint32_t> got = ReadTarget(state.colourTarget);
        ASSERT_EQ(got.size(), uint64_t{W} * H);
        // The shown part: the screen's aspect of the 3:1 picture, centred.
        const double shown = (stretch ? 16.0 / 9.0 : 4.0 / 3.0) / 3.0;
        std::vector<uint32_t> want(got.size());
        for (uint32_t x = 0; x < W; ++x) {
            const double column = ((1 - shown) / 2 + (x + 0.5) / W * shown) * PW;
            // Filtering mixes two bands near columns 16 and 32, so there the drawn pixel is taken
            // as its own expected value and goes unchecked.
            const bool edge = std::abs(column - 16) < 1.5 || std::abs(column - 32) < 1.5;
            for (uint32_t y = 0; y < H; ++y) {
                want[y * W + x] = edge ? got[y * W + x] : BANDS[static_cast<int>(column) / 16];
            }
        }
        EXPECT_EQ(CountFar(got, want, W, stretch ? "16:9" : "4:3"), 0u);
        // Red and blue both show at the sides.
        const auto count = [&](uint32_t colour) {
            uint32_t n = 0;
            for (uint32_t x = 0; x < W; ++x) {
                n += got[x] == colour;
            }
            return n;
        };
        EXPECT_GT(count(BANDS[0]), 0u);
        EXPECT_GT(count(BANDS[2]), 0u);
    }
    settings().stretch_4x3 = 0;
}

} // namespace
} // namespace gpu::testing
