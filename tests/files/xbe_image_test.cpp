/*
 * Images are built in memory from a description, sometimes changed word by word, and then parsed.
 * One sample description is the common starting point, and each test alters its own copy, so no
 * state passes between tests. Refusals are checked together with a piece of the error text, which
 * shows that the intended rule stopped the image and not an earlier one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/files/xbe_image.h"
#include "tools/xbe_image/xbe_writer.h"

namespace {

// The values depend on each other: the import table at 0x12100 lies in .rdata, behind "hello", and
// .data has only 16 file bytes for 0x3000 bytes of memory. A change here shifts the addresses and
// limits used by the tests below.
xbe_writer::Description sample() {
    xbe_writer::Description d;
    d.entry = 0x00011000;
    d.sections = {
        {".text", 0x00011000, 0x1000, std::string(0x100, '\xCC')},
        {".rdata", 0x00012000, 0x1000, "hello"},
        {".data", 0x00013000, 0x3000, std::string(16, '\x11')},
    };
    d.kernel_thunk = 0x00012100;
    d.kernel_imports = {49, 360, 164};
    d.title_id = 0x54510001;
    d.title_name = "Test Title";
    return d;
}

// Writes in the host's byte order and checks no bounds: `at` + 4 must not exceed the size.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(XbeImage, ParsesHeadersSectionsImportsAndCertificate) {
    // Both settings must give the same entry point and import table address; only the flag
    // differs.
    for (const bool debug : {false, true}) {
        xbe_writer::Description d = sample();
        d.debug_keys = debug;
        xbe::Image image;
        std::string error;
        ASSERT_TRUE(xbe::Parse(xbe_writer::Build(d), image, error)) << error;
        EXPECT_EQ(image.debug_keys, debug);
        EXPECT_EQ(image.base, 0x00010000u);
        EXPECT_EQ(image.entry, 0x00011000u);
        EXPECT_EQ(image.kernel_thunk, 0x00012100u);
        EXPECT_EQ(image.kernel_imports, (std::vector<uint32_t>{49, 360, 164}));
        ASSERT_EQ(image.sections.size(), 3u);
        EXPECT_EQ(image.sections[2].name, ".data");
        EXPECT_EQ(image.sections[2].virtual_size, 0x3000u);
        EXPECT_EQ(image.sections[2].file_size, 16u);
        EXPECT_EQ(image.title_id, 0x54510001u);
        EXPECT_EQ(image.title_name, "Test Title");
        const uint8_t* hello = image.FileBytesAt(0x00012000, 5);
        ASSERT_NE(hello, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello), 5), "hello");
        // Past the file data of .data (virtual size only): no file bytes.
        EXPECT_EQ(image.FileBytesAt(0x00013010, 4), nullptr);
        // The base address lies before the first section, so these bytes come from the headers,
        // which are backed by the file too.
        EXPECT_NE(image.FileBytesAt(0x00010000, 4), nullptr);
    }
}

TEST(XbeImage, RefusesDamagedImages) {
    const std::vector<uint8_t> good = xbe_writer::Build(sample());
    const uint32_t sections = xbe_writer::SECTION_HEADERS_OFFSET;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    // Section headers are 56 bytes apart, so `sections + 56` is .rdata; the words used are the
    // address at +4, raw offset at +12, raw size at +16 and name address at +20. Moving .rdata to
    // 0x11800 puts it inside .text, which runs to 0x12000. The import table address is stored
    // XORed, so the same XOR is applied to make the parser see 0x00090000, beyond the last
    // section, or 0x00011000, where the 0xCC filler isn't an ordinal.
    const std::vector<Case> cases = {
        {"short", [](auto& b) { b.resize(0x100); }, "too short"},
        {"magic", [](auto& b) { b[0] = 'Y'; }, "XBEH"},
        {"headers size", [](auto& b) { put32(b, 0x108, 0xFFFFFFF0); }, "header size"},
        {"image beyond 2 GB", [](auto& b) { put32(b, 0x10C, 0x7FFFFFFF); }, "user region"},
        {"no sections", [](auto& b) { put32(b, 0x11C, 0); }, "section count"},
        {"many sections", [](auto& b) { put32(b, 0x11C, 100000); }, "section count"},
        {"section table outside", [](auto& b) { put32(b, 0x120, 0xFFFFFF00); },
         "outside the headers"},
        {"raw data past the end", [=](auto& b) { put32(b, sections + 56 + 12, 0xFFFFF000); },
         "outside the file"},
        {"raw size wraps", [=](auto& b) { put32(b, sections + 56 + 16, 0xFFFFFFFF); },
         "outside the file"},
        {"section outside the image", [=](auto& b) { put32(b, sections + 4, 0x7FFFF000); },
         "outside the image"},
        {"overlapping sections", [=](auto& b) { put32(b, sections + 56 + 4, 0x00011800); },
         "overlap"},
        {"name outside", [=](auto& b) { put32(b, sections + 20, 0x12345678); }, "name"},
        {"entry outside", [](auto& b) { put32(b, 0x128, 0); }, "entry point"},
        {"thunk outside", [](auto& b) { put32(b, 0x158, 0x00090000 ^ 0x5B6D40B6); },
         "not readable"},
        {"thunk without end", [](auto& b) { put32(b, 0x158, 0x00011000 ^ 0x5B6D40B6); },
         "not a kernel ordinal"},
        {"TLS outside", [](auto& b) { put32(b, 0x12C, 0x00050000); }, "TLS"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps one damage from hiding the next.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        xbe::Image image;
        std::string error;
        EXPECT_FALSE(xbe::Parse(bytes, image, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(XbeImage, ImportTableMustEndAndNameKernelOrdinals) {
    xbe_writer::Description d = sample();
    // The error counts imports from zero, so the refused 400 is import 1.
    d.kernel_imports = {49, 400};
    xbe::Image image;
    std::string error;
    EXPECT_FALSE(xbe::Parse(xbe_writer::Build(d), image, error));
    EXPECT_NE(error.find("kernel import 1"), std::string::npos) << error;

    // An import table whose end word is replaced runs past its section's file data.
    d = sample();
    d.kernel_thunk = 0x00013000;
    // Twelve bytes hold exactly the two imports and the end word, so nothing readable follows the
    // table.
    d.sections[2].data = std::string(12, '\0');
    d.kernel_imports = {1, 2};
    std::vector<uint8_t> bytes = xbe_writer::Build(d);
    xbe::Image parsed;
    // The intact image must parse first, since its result supplies the file offset of .data for
    // the change below.
    ASSERT_TRUE(xbe::Parse(bytes, parsed, error)) << error;
    // Byte 8 is the third word, the end mark. With another import there, the reader goes on to
    // byte 12, where the section's file data stops.
    put32(bytes, parsed.sections[2].file_offset + 8, 0x80000003);
    EXPECT_FALSE(xbe::Parse(bytes, image, error));
    EXPECT_NE(error.find("not readable"), std::string::npos) << error;
}

// The boot writes 4 bytes at the TLS index slot: a slot that starts inside the image's last
// section but runs past its end is refused, one that ends exactly there is taken.
TEST(XbeImage, TlsIndexSlotMustLieWhollyInsideASection) {
    struct Case {
        uint32_t before_end; // bytes from the slot's start to the end of .data
        bool taken;
    };
    const Case cases[] = {{1, false}, {2, false}, {3, false}, {4, true}, {64, true}};
    for (const Case& c : cases) {
        xbe_writer::Description d = sample();
        // .data ends at 0x16000. A slot 4 bytes before it covers 0x15FFC to 0x15FFF and fits; one
        // 3 bytes before it needs 0x16000 as well and is refused. These addresses lie beyond the
        // 16 file bytes, so the section's size in memory is what counts.
        const uint32_t data_end = 0x00013000 + 0x3000;
        // The third word is the address of the index slot.
        const uint32_t directory[6] = {0, 0, data_end - c.before_end, 0, 0, 0};
        std::string& text = d.sections[0].data;
        std::memcpy(text.data() + 0x80, directory, sizeof directory);
        // Must match the copy above: offset 0x80 in .text, which starts at 0x11000. The 24 bytes
        // end at 0x98, within the 0x100 bytes of file data.
        d.tls_directory = 0x00011080;
        xbe::Image image;
        std::string error;
        EXPECT_EQ(xbe::Parse(xbe_writer::Build(d), image, error), c.taken) << c.before_end;
        if (!c.taken) {
            EXPECT_NE(error.find("TLS index"), std::string::npos) << error;
        }
    }
}

} // namespace
