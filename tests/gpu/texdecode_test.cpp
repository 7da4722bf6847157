// The texdecode program end to end: input files written here, the PNG read back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own. Input writes the program's file there, Run starts the
// program and keeps what it printed in m_output, and Png reads the picture back.
class TexdecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run side by side out of each
        // other's files.
        m_dir = fs::temp_directory_path() /
                ("texdecode-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The header words go out in host byte order with the texel data directly behind them. The
    // file name is fixed, so a second call in one test replaces the first input.
    std::string Input(const std::vector<uint32_t>& header, const std::vector<uint8_t>& data) {
        const fs::path p = m_dir / "input.bin";
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), header.size() * 4);
        out.write(reinterpret_cast<const char*>(data.data()), data.size());
        return p.string();
    }
    // Gives the program's exit code, or -1 when it did not exit by itself, such as after a signal.
    // BRUX_TEST_BIN must name the directory that holds texdecode.
    int Run(const std::string& args) {
        const std::string bin = std::getenv("BRUX_TEST_BIN");
        const std::string log = (m_dir / "log.txt").string();
        // Both output streams go to the log, so a message is found whichever one it was printed
        // on.
        const int status = std::system((bin + "/texdecode " + args + " >" + log + " 2>&1").c_str());
        std::ifstream in(log);
        m_output.assign(std::istreambuf_iterator<char>(in), {});
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // RGBA pixels of the PNG, with its size.
    std::vector<uint8_t> Png(int& w, int& h) {
        int channels = 0;
        // Asking for 4 channels makes pixel i start at byte 4 * i, whatever channel count the file
        // has.
        unsigned char* p = stbi_load((m_dir / "out.png").c_str(), &w, &h, &channels, 4);
        if (p == nullptr) {
            return {};
        }
        std::vector<uint8_t> pixels(p, p + size_t(w) * h * 4);
        stbi_image_free(p);
        return pixels;
    }
    std::string Out() const { return (m_dir / "out.png").string(); }

    fs::path m_dir;
    std::string m_output;
};

constexpr uint32_t TEXTURE = 0x00040001;

TEST_F(TexdecodeTest, SwizzledPackedTexture) {
    // 2x2 R5G6B5, swizzled order (0,0) (1,0) (0,1) (1,1): red, green, blue, white.
    const std::vector<uint8_t> data = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
    // The format word holds code 0x05 in bits 8 to 15, one level, and log2 sizes of 1 and 1, which
    // gives 2x2. The zero size word leaves those sizes in force.
    const std::string in = Input({TEXTURE, 0, 0, 0x0520 | 1u << 16 | 1u << 20 | 1u << 24, 0}, data);
    ASSERT_EQ(Run(in + " " + Out()), 0) << m_output;
    EXPECT_NE(m_output.find("R5G6B5 2x2x1"), std::string::npos) << m_output;
    int w = 0, h = 0;
    const std::vector<uint8_t> px = Png(w, h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    // Bytes 00 F8 are the word 0xF800: red 31, green 0, blue 0, which widens to 255, 0, 0.
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 4, px.begin() + 8),
              (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 8, px.begin() + 12),
              (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(TexdecodeTest, Dxt1BlockIsDecodedForViewing) {
    // One block: colour 0 red, colour 1 blue, every texel index 0 except the last (index 1).
    const std::vector<uint8_t> block = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x40};
    const std::string in =
        Input({TEXTURE, 0, 0, 0x0C20 | 1u << 16 | 1u << 20 | 1u << 24, 0}, block);
    ASSERT_EQ(Run(in + " " + Out()), 0) << m_output;
    int w = 0, h = 0;
    const std::vector<uint8_t> px = Png(w, h);
    // The block covers 4x4 texels but the picture shows only its top left 2x2, so the blue last
    // texel is outside it.
    ASSERT_EQ(w * h, 4);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[2], 0);
}

TEST_F(TexdecodeTest, DepthIsGrey) {
    // A linear 2x1 LIN_D16 surface, pitch 64: 0 and 65535.
    std::vector<uint8_t> data(64);
    data[2] = data[3] = 0xFF;
    // Here the size word counts: width - 1 is 1, height - 1 is 0 and pitch / 64 - 1 is 0.
    const std::string in = Input({TEXTURE, 0, 0, 0x3020, 1 | 0 << 12 | 0 << 24}, data);
    ASSERT_EQ(Run(in + " " + Out()), 0) << m_output;
    int w = 0, h = 0;
    const std::vector<uint8_t> px = Png(w, h);
    ASSERT_EQ(w, 2);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[4], 255);
    EXPECT_EQ(px[7], 255);
}

TEST_F(TexdecodeTest, BadInputIsRefusedWithAMessage) {
    // 8x8 texels of 4 bytes need 256 bytes, so the 255 given next are one short.
    const uint32_t argb8x8 = 0x0620 | 1u << 16 | 3u << 20 | 3u << 24;
    EXPECT_EQ(Run(Input({TEXTURE, 0, 0, argb8x8, 0}, std::vector<uint8_t>(255)) + " " + Out()), 1);
    EXPECT_NE(m_output.find("needs bytes up to 256"), std::string::npos) << m_output;
    EXPECT_EQ(Run(Input({0x00010001, 0, 0, argb8x8, 0}, std::vector<uint8_t>(256)) + " " + Out()),
              1);
    EXPECT_NE(m_output.find("neither a texture"), std::string::npos) << m_output;
    // Three words are a header cut short, with no texel data at all.
    EXPECT_EQ(Run(Input({TEXTURE, 0, 0}, {}) + " " + Out()), 1);
    EXPECT_EQ(Run("--level 3 " + Input({TEXTURE, 0, 0, argb8x8, 0}, std::vector<uint8_t>(256)) +
                  " " + Out()),
              1);
    EXPECT_EQ(Run((m_dir / "missing.bin").string() + " " + Out()), 1);
    // Wrong usage exits with 2, which keeps it apart from the 1 of a refused input.
    EXPECT_EQ(Run("only-one-argument"), 2);
    // Checked last, so it covers all the refusals above: none may leave a picture behind.
    EXPECT_FALSE(fs::exists(Out()));
}

} // namespace
