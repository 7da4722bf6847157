/*
 * Writes a tree of nodes as a disc image. WriteImage creates the file, lets Writer lay out the
 * root folder and everything below it, then writes the volume sector that points at the root table
 * and sets the file's final length. For each folder, Table claims sectors for its own table,
 * places the children behind it and writes the table last, once their positions are known. All
 * levels of the recursion share next_sector, which hands out sectors in order, and end, which
 * tracks the furthest byte used.
 */
#include "tools/xdvdfs_image/xdvdfs_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "formats/xdvdfs.h"

namespace xdvdfs {

namespace {

constexpr uint64_t SECTOR = formats::xdvdfs::SECTOR_BYTES;
constexpr uint64_t VOLUME_AT = formats::xdvdfs::VOLUME_AT;
// Allocation starts in the sector right after the volume sector, which WriteImage fills in last.
constexpr uint32_t FIRST_FREE_SECTOR = VOLUME_AT / SECTOR + 1;
// Records link to each other with 16-bit offsets counted in four-byte units, which reach 0xFFFF *
// 4 = 262,140 bytes.
constexpr uint64_t MAX_TABLE_BYTES = 0xFFFF * 4;
constexpr std::string_view MAGIC = formats::xdvdfs::MAGIC;
constexpr uint64_t ENTRY_HEADER_BYTES = formats::xdvdfs::ENTRY_HEADER_BYTES;
constexpr size_t COPY_BYTES = 1 << 20;

// Rounds up, so one byte takes a whole sector and zero bytes take none.
uint64_t SectorsFor(uint64_t bytes) {
    return (bytes + SECTOR - 1) / SECTOR;
}

// A source path takes precedence over zero_bytes, and zero_bytes over data. Data chooses its
// source in a matching order, so the two have to be changed together.
uint64_t FileBytes(const Node& node) {
    if (!node.source_path.empty()) {
        return std::filesystem::file_size(node.source_path);
    }
    return node.zero_bytes ? node.zero_bytes : node.data.size();
}

// Stores the low byte first on any host. Like Put32 it does not grow out, so the bytes must
// already exist.
void Put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

struct Writer {
    std::fstream file;
    // Sector numbers in the tables count from the partition's start; this offset is added only to
    // form positions in the file.
    uint64_t base = 0;
    uint32_t next_sector = FIRST_FREE_SECTOR;
    // Also covers file data that is reserved but not written, which the file's length must
    // include.
    uint64_t end = 0;
    Result* result = nullptr;
    std::string error;

    // A failed write leaves the stream in its failed state, so later writes fail too and
    // WriteImage can test the stream once at the end.
    bool WriteAt(uint64_t at, const char* bytes, size_t size) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(bytes, static_cast<std::streamsize>(size));
        end = std::max(end, at + size);
        return static_cast<bool>(file);
    }

    struct Slot {
        const Node* node;
        size_t at; // offset in the table
        // Indices into slots, with -1 for no child; they become table offsets only when the record
        // is filled in.
        int left = -1;
        int right = -1;
    };

    // Lays out one table: records in pre-order of a balanced tree over the sorted names.
    bool Table(const Node& folder, const std::string& prefix, uint32_t* sector, uint32_t* size) {
        // An empty folder gets no table and claims no sector; sector 0 and size 0 stand for it,
        // for the root as well.
        if (folder.children.empty()) {
            *sector = 0;
            *size = 0;
            return true;
        }
        std::vector<const Node*> sorted;
        for (const Node& child : folder.children) {
            sorted.push_back(&child);
        }
        // Names are ordered by their upper-case form, so "b" comes after "A". Searches in the
        // finished tree depend on this order. Names that differ only in case keep the order they
        // had in children.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) {
            std::string x = a->name, y = b->name;
            std::transform(x.begin(), x.end(), x.begin(), ::toupper);
            std::transform(y.begin(), y.end(), y.begin(), ::toupper);
            return x < y;
        });
        std::vector<Slot> slots;
        std::string table;
        // Pre-order placement: node, then left subtree, then right subtree.
        auto place = [&](auto&& self, int lo, int hi) -> int {
            if (lo >= hi) {
                return -1;
            }
            // The middle name becomes the root of its range: of three names, index 1 is the root,
            // 0 its left child and 2 its right.
            const int mid = lo + (hi - lo) / 2;
            const Node* node = sorted[static_cast<size_t>(mid)];
            // Rounded up to a multiple of four, because links count in four-byte units: 17 bytes
            // occupy 20.
            const size_t record = (ENTRY_HEADER_BYTES + node->name.size() + 3) & ~size_t(3);
            size_t at = table.size();
            // A record must not straddle two sectors, so one that would moves to the start of the
            // next. With 2048-byte sectors, a 24-byte record due at 2040 goes to 2048 and the gap
            // keeps its 0xFF fill.
            if (at / SECTOR != (at + record - 1) / SECTOR) {
                at = (at / SECTOR + 1) * SECTOR;
            }
            table.resize(at + record, '\xFF');
            // Kept as an index because the recursive calls append to slots, which can move its
            // elements and leave a reference dangling.
            const int index = static_cast<int>(slots.size());
            slots.push_back({node, at});
            const int left = self(self, lo, mid);
            const int right = self(self, mid + 1, hi);
            slots[static_cast<size_t>(index)].left = left;
            slots[static_cast<size_t>(index)].right = right;
            return index;
        };
        place(place, 0, static_cast<int>(sorted.size()));
        // Checked before any sector is claimed, since offsets beyond this size would not fit the
        // 16-bit links.
        if (table.size() > MAX_TABLE_BYTES) {
            error = "the folder " + prefix + " holds more than one table can address";
            return false;
        }
        // The table is padded to whole sectors, and its recorded size includes the padding.
        table.resize(SectorsFor(table.size()) * SECTOR, '\xFF');
        *sector = next_sector;
        *size = static_cast<uint32_t>(table.size());
        // Claimed before the children are visited, so a folder's table lies ahead of everything
        // inside it.
        next_sector += static_cast<uint32_t>(table.size() / SECTOR);
        const uint64_t table_at = base + uint64_t(*sector) * SECTOR;
        // Data goes out in name order, whatever the tree's shape.
        std::vector<Slot*> by_name;
        // Pointers into slots are fine from here on, as nothing is added to it any more.
        for (Slot& slot : slots) {
            by_name.push_back(&slot);
        }
        std::stable_sort(by_name.begin(), by_name.end(), [&sorted](const Slot* a, const Slot* b) {
            return std::find(sorted.begin(), sorted.end(), a->node) <
                   std::find(sorted.begin(), sorted.end(), b->node);
        });
        for (Slot* next : by_name) {
            Slot& slot = *next;
            const Node& node = *slot.node;
            const std::string path = prefix + node.name;
            uint32_t data_sector = 0;
            uint32_t data_size = 0;
            if (node.folder) {
                // A subfolder is laid out completely, table and contents, before the next sibling
                // gets a sector.
                if (!Table(node, path + "/", &data_sector, &data_size)) {
                    return false;
                }
            } else {
                const uint64_t bytes = FileBytes(node);
                // An empty file has no data to point at.
                data_sector = bytes ? next_sector : 0;
                data_size = static_cast<uint32_t>(bytes);
                // The sectors are claimed before the data is written, and the write position comes
                // from data_sector, not from next_sector.
                next_sector += static_cast<uint32_t>(SectorsFor(bytes));
                if (!Data(node, base + uint64_t(data_sector) * SECTOR, bytes)) {
                    return false;
                }
            }
            // Link 0 means no child. It cannot be confused with a real one, because offset 0 holds
            // the tree's root, to which no record links.
            const auto offset_of = [&](int index) -> uint16_t {
                return index < 0 ? 0
                                 : static_cast<uint16_t>(slots[static_cast<size_t>(index)].at / 4);
            };
            Put16(table, slot.at, offset_of(slot.left));
            Put16(table, slot.at + 2, offset_of(slot.right));
            Put32(table, slot.at + 4, data_sector);
            Put32(table, slot.at + 8, data_size);
            table[slot.at + 12] = node.folder ? '\x10' : '\x20';
            table[slot.at + 13] = static_cast<char>(node.name.size());
            std::memcpy(&table[slot.at + ENTRY_HEADER_BYTES], node.name.data(), node.name.size());
            result->placed.push_back(
                {path, node.folder, table_at + slot.at, data_sector, data_size});
        }
        // Only now are all records complete: a folder's sector and size are known once its own
        // Table call has returned.
        return WriteAt(table_at, table.data(), table.size());
    }

    bool Data(const Node& node, uint64_t at, uint64_t bytes) {
        // Moved forward before anything is written, so a node with only zero_bytes still takes up
        // its space. Its range is left as a gap in the file, which reads as zeros.
        end = std::max(end, at + bytes);
        if (!node.source_path.empty()) {
            std::ifstream in(node.source_path, std::ios::binary);
            std::string buffer(COPY_BYTES, '\0');
            uint64_t done = 0;
            // Copies in pieces of at most 1 MiB and never more than the size measured earlier, so
            // the data cannot run past its sectors. A source that ends sooner is reported as an
            // error.
            while (done < bytes) {
                in.read(buffer.data(),
                        static_cast<std::streamsize>(std::min<uint64_t>(COPY_BYTES, bytes - done)));
                const auto got = static_cast<size_t>(in.gcount());
                if (got == 0) {
                    error = "cannot read " + node.source_path;
                    return false;
                }
                if (!WriteAt(at + done, buffer.data(), got)) {
                    return false;
                }
                done += got;
            }
            return true;
        }
        return node.data.empty() || WriteAt(at, node.data.data(), node.data.size());
    }
};

} // namespace

// Both result and error may be null; a local Result then collects the placements. Placements are
// appended, so a Result passed in twice keeps the earlier ones. When false is returned, whatever
// was already written remains at path.
bool WriteImage(const std::string& path, const Node& root, const Options& options, Result* result,
                std::string* error) {
    Result local;
    Writer writer;
    writer.result = result ? result : &local;
    writer.base = options.partition_offset;
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    // Opening for both input and output does not create a file, hence the truncating ofstream just
    // before.
    writer.file.open(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!writer.file) {
        if (error) {
            *error = "cannot create " + path;
        }
        return false;
    }
    uint32_t root_sector = 0;
    uint32_t root_size = 0;
    if (!writer.Table(root, "", &root_sector, &root_size)) {
        if (error) {
            *error = writer.error;
        }
        return false;
    }
    std::string volume(SECTOR, '\0');
    std::memcpy(volume.data(), MAGIC.data(), MAGIC.size());
    // The root table's sector and size follow the leading magic. The magic is repeated at 0x7EC,
    // which is 2028, twenty bytes short of 2048.
    Put32(volume, 20, root_sector);
    Put32(volume, 24, root_size);
    std::memcpy(volume.data() + 0x7EC, MAGIC.data(), MAGIC.size());
    writer.WriteAt(writer.base + VOLUME_AT, volume.data(), volume.size());
    // Closing flushes the buffered data before the length is changed.
    writer.file.close();
    // image_bytes can only lengthen the image; a smaller value does not cut off data.
    const uint64_t length = std::max(writer.end, options.image_bytes);
    std::filesystem::resize_file(path, length);
    writer.result->root_table_at = writer.base + uint64_t(root_sector) * SECTOR;
    writer.result->root_sector = root_sector;
    writer.result->root_size = root_size;
    // Covers the table, data and volume writes as well as the close, since a stream failure
    // persists until it is cleared.
    if (!writer.error.empty() || !writer.file.good()) {
        if (error) {
            *error = writer.error.empty() ? "cannot write " + path : writer.error;
        }
        return false;
    }
    return true;
}

// Recurses into subfolders but stores only the paths of files, whose contents are read when the
// image is written. The iteration order does not matter because Table sorts. The name of the
// topmost node is not written to the image.
Node TreeFromFolder(const std::string& folder) {
    Node node;
    node.name = std::filesystem::path(folder).filename().string();
    node.folder = true;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_directory()) {
            node.children.push_back(TreeFromFolder(entry.path().string()));
        } else {
            Node file;
            file.name = entry.path().filename().string();
            file.source_path = entry.path().string();
            node.children.push_back(std::move(file));
        }
    }
    return node;
}

Node Folder(std::string name, std::vector<Node> children) {
    Node node;
    node.name = std::move(name);
    node.folder = true;
    node.children = std::move(children);
    return node;
}

// Keeps the contents in memory, and Data later writes them in one piece rather than in chunks.
Node File(std::string name, std::string data) {
    Node node;
    node.name = std::move(name);
    node.data = std::move(data);
    return node;
}

} // namespace xdvdfs
