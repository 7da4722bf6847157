/*
 * The tests call the section exports as a guest would and check guest memory and the counters
 * afterwards. SetUp makes an image current and writes a header describing the same section,
 * because a load is accepted only when the two agree. A load then copies the file bytes into the
 * section's room and counts in the header and in two shared 16-bit counters; the order of loads
 * and unloads decides whether bytes are copied again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/files/boot.h"
#include "runtime/files/xbe_image.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

constexpr uint32_t SUCCESS = 0;
constexpr uint32_t INVALID_PARAMETER = 0xC000000D;
constexpr uint32_t FILE_OFFSET = 0x1000;
constexpr uint32_t FILE_BYTES = 0x100;
// Larger than FILE_BYTES, so 0x200 bytes have no file data and must be zeroed by the load.
constexpr uint32_t ROOM = 0x300;

// An image whose one section is loaded on demand, its header in guest memory as the loader
// leaves it, and the section's room holding what an earlier overlay left there.
class SectionExportsTest : public ::testing::Test {
protected:
    GuestCall guest;
    uint32_t scratch = memory::AllocateSystem(4096, 16);
    uint32_t room = 0;
    uint32_t header = 0;
    uint32_t head_count = 0;
    uint32_t tail_count = 0;

    void SetUp() override {
        kernel::RegisterSectionExports();
        uint32_t size = 0x10000;
        ASSERT_EQ(memory::AllocateVirtual(room, size, memory::MEM_RESERVE | memory::MEM_COMMIT,
                                          memory::PAGE_READWRITE),
                  0u);
        xbe::Image image;
        // Everything outside the section's file range stays zero, so 0xAB in guest memory can only
        // come from the right offset.
        image.bytes.assign(0x2000, 0);
        std::memset(image.bytes.data() + FILE_OFFSET, 0xAB, FILE_BYTES);
        xbe::Section section;
        section.name = "OVERLAY";
        // The section starts 0x40 into the room, which leaves bytes before it where a write that
        // starts too early would show.
        section.virtual_address = room + 0x40;
        section.virtual_size = ROOM;
        section.file_offset = FILE_OFFSET;
        section.file_size = FILE_BYTES;
        image.sections.push_back(section);
        xbe::SetCurrent(image);

        header = scratch;
        head_count = scratch + 64;
        tail_count = scratch + 68;
        // Words 1 to 4 repeat the section's address, virtual size, file offset and file size. Word
        // 6, at byte 24, is the reference count, and the last two hold the addresses of the shared
        // counters. The nine words take 36 bytes, so they end before the counters at 64 and 68.
        const uint32_t fields[9] = {0, room + 0x40, ROOM,       FILE_OFFSET, FILE_BYTES,
                                    0, 0,           head_count, tail_count};
        std::memcpy(guest.base() + header, fields, sizeof fields);
        // The fill reaches past the section's end at 0x340, so both borders can be checked.
        std::memset(guest.base() + room, 0x11, 0x1000);
    }

    uint32_t references() const { return guest.read32(header + 24); }
    uint16_t shared(uint32_t count) const {
        uint16_t value;
        std::memcpy(&value, guest.base() + count, 2);
        return value;
    }
};

// The checked bytes sit on the borders: 0x13F is the last file byte, 0x140 the first zero, 0x33F
// the last zero and 0x340 the first byte outside.
TEST_F(SectionExportsTest, LoadPutsTheFileBytesAndZeroesTheRestOnce) {
    EXPECT_EQ(guest.call("XeLoadSection", {header}), SUCCESS);
    EXPECT_EQ(references(), 1u);
    EXPECT_EQ(shared(head_count), 1);
    EXPECT_EQ(shared(tail_count), 1);
    const uint8_t* bytes = guest.base() + room;
    EXPECT_EQ(bytes[0x3F], 0x11); // before the section: untouched
    EXPECT_EQ(bytes[0x40], 0xAB);
    EXPECT_EQ(bytes[0x40 + FILE_BYTES - 1], 0xAB);
    EXPECT_EQ(bytes[0x40 + FILE_BYTES], 0x00);
    EXPECT_EQ(bytes[0x40 + ROOM - 1], 0x00);
    EXPECT_EQ(bytes[0x40 + ROOM], 0x11); // after it: untouched

    guest.base()[room + 0x40] = 0x22; // the game's own writes survive a second load
    EXPECT_EQ(guest.call("XeLoadSection", {header}), SUCCESS);
    EXPECT_EQ(references(), 2u);
    EXPECT_EQ(shared(head_count), 1);
    EXPECT_EQ(guest.base()[room + 0x40], 0x22);

    // Two loads need two unloads. The shared counters follow only the first load and the last
    // unload, and a further unload is refused instead of taking the count below zero.
    EXPECT_EQ(guest.call("XeUnloadSection", {header}), SUCCESS);
    EXPECT_EQ(guest.call("XeUnloadSection", {header}), SUCCESS);
    EXPECT_EQ(references(), 0u);
    EXPECT_EQ(shared(head_count), 0);
    EXPECT_EQ(guest.call("XeUnloadSection", {header}), INVALID_PARAMETER);

    EXPECT_EQ(guest.call("XeLoadSection", {header}), SUCCESS); // loaded afresh
    EXPECT_EQ(guest.base()[room + 0x40], 0xAB);
}

TEST_F(SectionExportsTest, HeadersThatNameNoSectionAreRefused) {
    EXPECT_EQ(guest.call("XeLoadSection", {0x00300000}), INVALID_PARAMETER);
    // Only 16 bytes remain below 4 GB from here, so a 36-byte header would run past the end of the
    // address space.
    EXPECT_EQ(guest.call("XeLoadSection", {0xFFFFFFF0}), INVALID_PARAMETER);
    // Byte 16 is word 4, the file size; 0x101 instead of 0x100 is enough to make the header differ
    // from the image's section.
    guest.write32(header + 16, FILE_BYTES + 1); // not the image's own section
    EXPECT_EQ(guest.call("XeLoadSection", {header}), INVALID_PARAMETER);
    EXPECT_EQ(references(), 0u);
}

} // namespace
