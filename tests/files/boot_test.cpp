/*
 * Checks the boot helpers with no guest running: the reader of saved display files, the search for
 * the image that serves a launch path, and the handover event's name. Display files are built in
 * memory, a good one first and then broken ones. A refusal must give the expected reason, so a
 * file refused by the wrong check fails the test too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/files/boot.h"

namespace {

std::string displayFile(uint32_t size_word, uint32_t n, uint32_t marked, uint32_t m, size_t pixels,
                        const std::string& name) {
    std::string bytes(28, '\0');
    const uint32_t words[7] = {kernel::DISPLAY_MAGIC, 0x00040001, 0x1E, size_word, n, marked, m};
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes + std::string(pixels, '\x55') + name;
}

// The size word holds width and height less one, and the pitch in units of 64 less one: 2560 / 64
// - 1 = 39. n is 2560 * 480.
TEST(DisplayFile, ReadsGoodFilesAndRefusesBadOnes) {
    // 640 x 480, pitch 2560: n = 1,228,800.
    const uint32_t size = 639 | 479 << 12 | 39u << 24;
    kernel::SavedDisplayFile display;
    std::string why;
    ASSERT_TRUE(
        kernel::ParseDisplayFile(displayFile(size, 1228800, 1, 4, 1228800, "menu"), display, why))
        << why;
    EXPECT_TRUE(display.marked);
    EXPECT_EQ(display.name, "menu");
    EXPECT_EQ(display.pixels.size(), 1228800u);
    EXPECT_EQ(display.format, 0x1Eu);

    struct Case {
        std::string bytes;
        const char* reason;
    };
    std::string wrong_magic = displayFile(size, 1228800, 0, 0, 1228800, "");
    wrong_magic[0] = 'X';
    // In the third case the pixels do match n = 1000, so only the check against the size word can
    // refuse it. In 32 bits, 28 + 0xFFFFFFFF would wrap to 27.
    const Case cases[] = {
        {"DPSP", "shorter than its header"},
        {wrong_magic, "DPSP"},
        {displayFile(size, 1000, 0, 0, 1000, ""), "pixel count"},
        {displayFile(size, 0xFFFFFFFF, 0, 0, 16, ""), "pixel count"},
        {displayFile(size, 1228800, 2, 0, 1228800, ""), "flag"},
        {displayFile(size, 1228800, 0, 0x7FFFFFFF, 1228800, ""), "name length"},
        {displayFile(size, 1228800, 0, 10, 1228800, "short"), "length does not match"},
        {displayFile(size, 1228800, 0, 0, 1228700, ""), "length does not match"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(kernel::ParseDisplayFile(c.bytes, display, why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(Relaunch, FindsTheImageThatServesALaunchPath) {
    struct Case {
        const char* path;
        bool found;
    };
    // Only the last name counts, in either case, after a semicolon, a backslash or nothing;
    // mydefault.xbe shows that a matching ending is not enough.
    const Case cases[] = {
        {"\\Device\\CdRom0;default.xbe", true}, {"D:\\DEFAULT.XBE", true},    {"default.xbe", true},
        {"\\Device\\CdRom0\\other.xbe", false}, {"D:\\mydefault.xbe", false}, {"", false},
    };
    for (const Case& c : cases) {
        const auto code = kernel::FindRecompiledImage(c.path);
        EXPECT_EQ(code.has_value(), c.found) << c.path;
        if (code) {
            EXPECT_EQ(*code, "TQT");
        }
    }
    EXPECT_EQ(kernel::HandoverEventName(4242), "Local\\TQTHandover-4242");
}

} // namespace
