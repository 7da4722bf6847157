/*
 * Checks that header fields are read as little-endian words at their places, and that a read which
 * would leave the bytes gives no value instead.
 */
#include "formats/xbe_header.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace formats::xbe {
namespace {

TEST(XbeHeader, FieldsAreReadOnlyInsideTheBytes) {
    std::vector<uint8_t> bytes(0x200, 0);
    StoreU32(bytes.data() + BASE_AT, 0x10000);
    StoreU32(bytes.data() + 0x200 - 4, 0xA1B2C3D4);
    EXPECT_EQ(ReadU32(bytes, BASE_AT), 0x10000u);
    EXPECT_EQ(ReadU32(bytes, 0x200 - 4), 0xA1B2C3D4u);
    // 0x200 - 3 leaves three bytes, one too few. Near UINT64_MAX a sum of offset and size wraps:
    // UINT64_MAX - 1 plus 4 is 2, which would look like a place inside.
    for (const uint64_t at :
         {uint64_t{0x200 - 3}, uint64_t{0x200}, uint64_t{0xFFFFFFFF}, UINT64_MAX - 1, UINT64_MAX}) {
        EXPECT_FALSE(ReadU32(bytes, at).has_value()) << at;
    }
}

TEST(XbeHeader, SectionHeaderFields) {
    std::vector<uint8_t> bytes(0x100 + SECTION_HEADER_BYTES, 0);
    const uint32_t words[6] = {6, 0x11000, 0x2000, 0x1000, 0x800, 0x10180};
    for (int i = 0; i < 6; ++i) {
        StoreU32(bytes.data() + 0x100 + 4 * i, words[i]);
    }
    const std::optional<SectionHeader> header = ReadSectionHeader(bytes, 0x100);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->flags, 6u);
    EXPECT_EQ(header->virtual_address, 0x11000u);
    EXPECT_EQ(header->virtual_size, 0x2000u);
    EXPECT_EQ(header->file_offset, 0x1000u);
    EXPECT_EQ(header->file_size, 0x800u);
    EXPECT_EQ(header->name_address, 0x10180u);
    // The header fits exactly at 0x100, so one byte further on its end falls outside.
    EXPECT_FALSE(ReadSectionHeader(bytes, 0x101).has_value());
    EXPECT_FALSE(ReadSectionHeader(bytes, UINT64_MAX - 8).has_value());
}

} // namespace
} // namespace formats::xbe
