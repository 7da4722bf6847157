/*
 * Runs the disc image reader against images made on the spot: good ones from the XDVDFS writer,
 * the same ones damaged at a known byte, and hand-built ones whose tables overlap. The writer
 * reports where it put each entry and the damage uses those places, so an image is written, then
 * patched, then opened. A refusal must carry the words of the check it is meant for. The mounted
 * disc is state of the whole process, and the last test unmounts it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "runtime/files/disc_image.h"
#include "tests/files/temp_folder.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace {

using xdvdfs::File;
using xdvdfs::Folder;

// prefix + number, without the operator+ that GCC 12 misreads.
std::string numbered(const char* prefix, int number) {
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

// The 40 files of `many` give a table with links worth following, Zeta.bin at 5000 bytes covers
// three 2048-byte sectors, and empty.txt and Deep are a file and a folder with nothing in them.
// The tests rely on these names and on the root having five entries.
xdvdfs::Node sampleTree() {
    std::vector<xdvdfs::Node> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(File(numbered("f", i), std::string(1, static_cast<char>('a' + i % 26))));
    }
    return Folder("", {File("default.xbe", "XBEH"), File("Zeta.bin", std::string(5000, 'z')),
                       File("empty.txt", ""),
                       Folder("Data", {File("Hello.TXT", "hello, disc"), Folder("Deep", {})}),
                       Folder("many", many)});
}

// A failed write marks the test failed but does not stop it. `result`, when given, receives the
// positions that placed() looks up.
std::string writeImage(const std::filesystem::path& path, uint64_t offset,
                       xdvdfs::Result* result = nullptr) {
    std::string error;
    xdvdfs::Options options;
    options.partition_offset = offset;
    EXPECT_TRUE(xdvdfs::WriteImage(path.string(), sampleTree(), options, result, &error)) << error;
    return error;
}

// Opening for both reading and writing keeps the rest of the file, where an output-only stream
// would empty it first.
void patch(const std::filesystem::path& path, uint64_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string le16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

// The reference points into `result`, which must outlive it. An unknown path fails the test but
// still has to return something, so the list must not be empty.
const xdvdfs::Placed& placed(const xdvdfs::Result& result, const std::string& path) {
    for (const xdvdfs::Placed& entry : result.placed) {
        if (entry.path == path) {
            return entry;
        }
    }
    ADD_FAILURE() << "no entry " << path;
    return result.placed.front();
}

TEST(DiscImage, MountsBothPartitionLayoutsAndFindsNamesWithoutCase) {
    for (const uint64_t offset : {uint64_t{0}, uint64_t{0x18300000}}) {
        FilesTempFolder folder;
        const auto path = folder.path / "game.iso";
        writeImage(path, offset);
        std::string error;
        auto image = files::DiscImage::Open(path, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->partitionOffset(), offset);
        const int64_t hello = image->FindPath("DATA\\hello.txt");
        ASSERT_GE(hello, 0);
        EXPECT_EQ(image->entry(static_cast<uint32_t>(hello)).name, "Hello.TXT");
        char text[64] = {};
        // "hello, disc" has 11 bytes: from offset 7 only 4 of the 64 asked for are left, and from
        // offset 11 none, which gives 0 and not an error. The zeroed buffer ends the string.
        EXPECT_EQ(image->Read(static_cast<uint32_t>(hello), 7, text, sizeof text), 4);
        EXPECT_EQ(std::string(text), "disc");
        EXPECT_EQ(image->Read(static_cast<uint32_t>(hello), 11, text, 1), 0);
        EXPECT_EQ(image->FindPath("data/nothing"), -1);
        EXPECT_EQ(image->FindPath("data\\hello.txt\\x"), -1);
        EXPECT_GE(image->FindPath("Data\\Deep"), 0);
        std::vector<uint8_t> zeta;
        ASSERT_TRUE(image->ReadWhole(static_cast<uint32_t>(image->FindPath("zeta.BIN")), zeta));
        EXPECT_EQ(zeta, std::vector<uint8_t>(5000, 'z'));
        // Starts with one element, to show that reading an empty file clears what the vector held.
        std::vector<uint8_t> empty{1};
        ASSERT_TRUE(image->ReadWhole(static_cast<uint32_t>(image->FindPath("EMPTY.TXT")), empty));
        EXPECT_TRUE(empty.empty());
        // The children of a folder come sorted without regard to case.
        const auto& root = image->entry(0);
        ASSERT_EQ(root.children.size(), 5u);
        EXPECT_EQ(image->entry(root.children[0]).name, "Data");
        EXPECT_EQ(image->entry(root.children[4]).name, "Zeta.bin");
        const int64_t many = image->FindPath("MANY");
        for (int i = 0; i < 40; ++i) {
            EXPECT_GE(image->Find(static_cast<uint32_t>(many), numbered("F", i)), 0) << i;
        }
    }
}

TEST(DiscImage, RefusesBrokenImages) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&, const xdvdfs::Result&)> damage;
        const char* reason;
    };
    // An entry has two 16-bit links, counted in 4-byte units, at 0 and 2, its first sector at 4,
    // size at 8, name length at 13 and name at 14. The volume record at 0x10000 has the root
    // table's sector at 20 and its size at 24. These places hold because the images are written
    // with partition offset 0. Link 0x4000 means byte 65536, far past a table of 40 short entries;
    // "f2" written over the start of f30 makes a second f20.
    const std::vector<Case> cases = {
        {"no volume", [](auto& p, auto&) { patch(p, 0x10000, "NOTAXBOX"); }, "no XDVDFS volume"},
        {"short file", [](auto& p, auto&) { std::filesystem::resize_file(p, 0x10100); },
         "no XDVDFS volume"},
        {"root table outside", [](auto& p, auto&) { patch(p, 0x10000 + 20, le32(0x00FFFFFF)); },
         "outside the image"},
        {"root table size wraps", [](auto& p, auto&) { patch(p, 0x10000 + 24, le32(0xFFFFFFFF)); },
         "outside the image"},
        {"loop in a table",
         [](auto& p, auto& r) {
             // Points the entry's first link at the entry itself: one that lies 600 bytes into the
             // table would get 600 / 4 = 150. Following links without noticing the repeat would
             // never end.
             const uint64_t at = placed(r, "many/f30").entry_at;
             const uint64_t table = uint64_t{placed(r, "many").sector} * 2048;
             patch(p, at, le16(static_cast<uint16_t>((at - table) / 4)));
         },
         "loop"},
        {"link outside the table",
         [](auto& p, auto& r) { patch(p, placed(r, "many/f30").entry_at, le16(0x4000)); },
         "outside its table"},
        {"file data outside",
         [](auto& p, auto& r) { patch(p, placed(r, "Zeta.bin").entry_at + 4, le32(0x7FFFFFFF)); },
         "outside the image"},
        {"file size outside",
         [](auto& p, auto& r) { patch(p, placed(r, "Zeta.bin").entry_at + 8, le32(0xFFFFFFF0)); },
         "outside the image"},
        {"slash in a name",
         [](auto& p, auto& r) { patch(p, placed(r, "Data/Hello.TXT").entry_at + 14, "/"); },
         "bad name"},
        {"control character in a name",
         [](auto& p, auto& r) { patch(p, placed(r, "Data/Hello.TXT").entry_at + 15, "\n"); },
         "bad name"},
        {"empty name",
         [](auto& p, auto& r) {
             // Built by count, since a string made from a literal holding just a zero would be
             // empty and patch nothing.
             patch(p, placed(r, "Data/Hello.TXT").entry_at + 13, std::string(1, '\0'));
         },
         "bad name"},
        {"dot dot name",
         [](auto& p, auto& r) {
             // The first byte is the new name length, 2, and the dots replace "De"; the "ep" left
             // behind is no longer part of the name.
             const auto at = placed(r, "Data/Deep").entry_at;
             patch(p, at + 13, std::string("\x02.."));
         },
         "bad name"},
        {"folder pointing at the root table",
         [](auto& p, auto& r) {
             // Sector and size are neighbours, so one patch moves both. Deep then holds the root,
             // which holds Data, which holds Deep again.
             const auto& deep = placed(r, "Data/Deep");
             patch(p, deep.entry_at + 4, le32(r.root_sector) + le32(r.root_size));
         },
         "already read"},
        {"twice the same name",
         [](auto& p, auto& r) { patch(p, placed(r, "many/f30").entry_at + 14, "f2"); }, "twice"},
    };
    for (const Case& c : cases) {
        FilesTempFolder folder;
        const auto path = folder.path / "game.iso";
        xdvdfs::Result result;
        writeImage(path, 0, &result);
        c.damage(path, result);
        std::string error;
        EXPECT_FALSE(files::DiscImage::Open(path, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// A disc whose root holds `folders` folders, each naming a 64 MiB table one sector after the
// previous one's: the tables overlap, so each is well formed, and together they hold far more
// bytes than the image. The file ends sparse just past the last table.
void writeOverlappingTables(const std::filesystem::path& path, uint32_t folders) {
    constexpr uint32_t ROOT_SECTOR = 40;
    constexpr uint32_t ENTRY_BYTES = 20; // 14 + a 4-byte name, padded to 4
    constexpr uint32_t TABLE_BYTES = 64u << 20;
    const uint32_t root_bytes = folders * ENTRY_BYTES;
    // Rounds the root table up to whole sectors: 1000 folders take 20,000 bytes or 10 sectors, so
    // the first table is at sector 50.
    const uint32_t first_table = ROOT_SECTOR + (root_bytes + 2047) / 2048;
    std::string image(uint64_t{first_table + folders} * 2048, '\0');
    const std::string magic = "MICROSOFT*XBOX*MEDIA";
    image.replace(0x10000, magic.size(), magic);
    image.replace(0x10000 + 20, 8, le32(ROOT_SECTOR) + le32(root_bytes));
    for (uint32_t i = 0; i < folders; ++i) {
        // The second links chain the entries: entry 0 gets 20 / 4 = 5, and the last gets 0, which
        // means no further entry. The link fits 16 bits up to 13,108 folders.
        const uint16_t next =
            i + 1 < folders ? static_cast<uint16_t>((i + 1) * ENTRY_BYTES / 4) : 0;
        char name[8];
        // Three digits keep the name at the four bytes ENTRY_BYTES counts on; past 1000 folders
        // the names would repeat.
        std::snprintf(name, sizeof name, "d%03u", i % 1000);
        std::string entry = le16(0) + le16(next) + le32(first_table + i) + le32(TABLE_BYTES);
        entry += std::string{'\x10', '\x04'} + std::string(name, 4);
        image.replace(uint64_t{ROOT_SECTOR} * 2048 + i * ENTRY_BYTES, entry.size(), entry);
        // Each table starts with one empty file.
        const std::string file =
            le16(0) + le16(0) + le32(0) + le32(0) + std::string{'\0', '\x01', 'a'};
        image.replace(uint64_t{first_table + i} * 2048, file.size(), file);
    }
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before it is resized.
    std::ofstream(path, std::ios::binary) << image;
    std::filesystem::resize_file(path, uint64_t{first_table + folders} * 2048 + TABLE_BYTES);
}

TEST(DiscImage, RefusesFolderTablesThatAddUpToMoreThanTheImage) {
    FilesTempFolder folder;
    struct Case {
        uint32_t folders;
        bool taken;
    };
    // One 64 MiB table fits the image; a second one no longer does.
    const Case cases[] = {{1, true}, {2, false}, {1000, false}};
    // With two folders the file has 43 sectors plus 64 MiB, 67,196,928 bytes, while the two tables
    // claim 134,217,728.
    for (const Case& c : cases) {
        const auto path = folder.path / "overlapping.iso";
        writeOverlappingTables(path, c.folders);
        std::string error;
        const auto image = files::DiscImage::Open(path, error);
        EXPECT_EQ(image != nullptr, c.taken) << c.folders << ": " << error;
        if (!c.taken) {
            EXPECT_NE(error.find("add up to more bytes than the image"), std::string::npos)
                << error;
        }
    }
}

TEST(DiscImage, RefusesFoldersNestedTooDeep) {
    xdvdfs::Node node = File("leaf", "x");
    // The leaf ends up inside DISC_MAX_DEPTH + 1 folders below the root. The writer takes such a
    // tree, so the refusal is the reader's.
    for (uint32_t i = 0; i < files::DISC_MAX_DEPTH + 1; ++i) {
        node = Folder(numbered("d", static_cast<int>(i)), {node});
    }
    FilesTempFolder folder;
    const auto path = folder.path / "deep.iso";
    std::string error;
    ASSERT_TRUE(xdvdfs::WriteImage(path.string(), Folder("", {node}), {}, nullptr, &error));
    EXPECT_FALSE(files::DiscImage::Open(path, error));
    EXPECT_NE(error.find("deeper"), std::string::npos) << error;
}

TEST(DiscImage, MountedImageIsTheProcesssOne) {
    FilesTempFolder folder;
    writeImage(folder.path / "a.iso", 0);
    std::string error;
    EXPECT_FALSE(files::MountDisc(folder.path / "missing.iso", error));
    EXPECT_EQ(files::MountedDisc(), nullptr);
    ASSERT_TRUE(files::MountDisc(folder.path / "a.iso", error)) << error;
    ASSERT_NE(files::MountedDisc(), nullptr);
    EXPECT_GE(files::MountedDisc()->FindPath("default.xbe"), 0);
    files::UnmountDisc();
    EXPECT_EQ(files::MountedDisc(), nullptr);
}

} // namespace
