/*
 * Checks the reading of an Xbox disc's file system: which names are usable, how they are compared,
 * and how directory entries and the volume descriptor are read from raw bytes. Table builds a
 * directory table with one entry, which the entry tests read back whole, cut short or at bad
 * offsets. A refused read is reported by a false result.
 */
#include "formats/xdvdfs.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/byte_order.h"

namespace formats::xdvdfs {
namespace {

// One entry at `at` of a table of `size` bytes.
std::vector<uint8_t> Table(size_t size, size_t at, const std::string& name, uint8_t attributes) {
    // The 0xFF filler means no zero follows the name, so a reader has to go by the length byte.
    std::vector<uint8_t> table(size, 0xFF);
    StoreU16(&table[at], 3);
    StoreU16(&table[at + 2], 0);
    StoreU32(&table[at + 4], 0x123456);
    StoreU32(&table[at + 8], 0xFEDCBA98);
    table[at + 12] = attributes;
    table[at + 13] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), table.begin() + long(at + ENTRY_HEADER_BYTES));
    return table;
}

// The one name rule of every reader, and the key that finds two names of one folder the same.
TEST(Xdvdfs, NameRuleAndKey) {
    // The last name is given its length of 3, since a plain literal would end at the zero byte and
    // pass as "n".
    const struct {
        std::string name;
        bool usable;
    } names[] = {
        {"default.xbe", true}, {"caf\xe9", true},  {"\xc3\xa9t\xe9", true},
        {"a b~!", true},       {"", false},        {".", false},
        {"..", false},         {"...", true},      {"a/b", false},
        {"a\\b", false},       {"a:b", false},     {"a\nb", false},
        {"tab\there", false},  {"del\x7f", false}, {std::string("n\0l", 3), false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(UsableName(n.name), n.usable) << n.name;
    }
    EXPECT_EQ(NameKey("Default.xbe"), "DEFAULT.XBE");
    EXPECT_EQ(NameKey("caf\xe9"), "CAF\xe9") << "only ASCII letters fold";
    EXPECT_NE(NameKey("\xe9"), NameKey("\xc9"));
}

TEST(Xdvdfs, EntryFieldsAndNameBytes) {
    const std::string name = "caf\xe9.XBE";
    // A second attribute bit is set beside the folder bit, so folder() has to test the bit and not
    // the whole byte.
    const std::vector<uint8_t> table = Table(64, 8, name, ATTRIBUTE_FOLDER | 1);
    Entry entry;
    ASSERT_TRUE(ReadEntry(table, 8, entry));
    EXPECT_EQ(entry.left, 3);
    // Links count in 4-byte units: 3 * 4 = 12.
    EXPECT_EQ(LinkOffset(entry.left), 12u);
    EXPECT_EQ(entry.right, 0);
    EXPECT_EQ(entry.sector, 0x123456u);
    EXPECT_EQ(entry.size, 0xFEDCBA98u);
    EXPECT_TRUE(entry.folder());
    EXPECT_EQ(entry.name, name) << "names are the disc's bytes";
    // The product needs more than 32 bits, so the sector must be widened before it is multiplied.
    EXPECT_EQ(SectorOffset(0xFFFFFFFF), 0xFFFFFFFFull * 2048);
}

TEST(Xdvdfs, EntriesOutsideTheTableAreRefused) {
    const std::string name(10, 'n');
    struct Case {
        const char* what;
        size_t table_bytes;
        uint64_t offset;
        bool read;
    };
    // An entry here takes 14 header bytes and 10 of name, 24 in all. UINT64_MAX - 4 plus 14 wraps
    // to 9, which a plain sum would accept.
    const Case cases[] = {
        {"exactly fits", 14 + 10, 0, true},      {"name one byte short", 14 + 9, 0, false},
        {"header one byte short", 13, 0, false}, {"offset at the end", 24, 24, false},
        {"offset past the end", 24, 25, false},  {"offset that wraps", 24, UINT64_MAX - 4, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> table = Table(64, 0, name, 0);
        // Cutting the finished table leaves the entry's length byte at 10, so it claims more than
        // remains.
        table.resize(c.table_bytes);
        Entry entry;
        EXPECT_EQ(ReadEntry(table, c.offset, entry), c.read) << c.what;
    }
}

TEST(Xdvdfs, VolumeDescriptor) {
    std::vector<uint8_t> sector(SECTOR_BYTES, 0);
    std::copy(MAGIC.begin(), MAGIC.end(), sector.begin());
    StoreU32(&sector[20], 33);
    StoreU32(&sector[24], 2048);
    Volume volume;
    ASSERT_TRUE(ReadVolume(sector, volume));
    EXPECT_EQ(volume.root_sector, 33u);
    EXPECT_EQ(volume.root_size, 2048u);
    EXPECT_FALSE(ReadVolume(std::span(sector).first(VOLUME_BYTES - 1), volume)) << "short";
    // Byte 19 is the last of the magic, just before the root sector at 20, so the comparison has
    // to cover its full length.
    sector[19] = '!';
    EXPECT_FALSE(ReadVolume(sector, volume)) << "wrong magic";
    EXPECT_FALSE(HasMagic(std::span(sector).first(4)));
}

} // namespace
} // namespace formats::xdvdfs
