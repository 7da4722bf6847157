/*
 * Opens an XDVDFS image, finds its game partition and reads the folder tree into one flat entry
 * list that lookups then search. Open calls load, which picks the partition and starts readTable
 * at the root; readTable checks and sorts one folder, then recurses into its subfolders. A failed
 * check abandons the whole image, so callers never see a half-read tree. After that the entries
 * stay fixed, while the file stream is shared and its reads take m_lock. MountDisc publishes one
 * image through g_mounted.
 */
#include "runtime/files/disc_image.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace files {
namespace {

// Limits a single table to 64 MiB, so a damaged size field is refused before readTable allocates a
// buffer for it.
constexpr uint64_t MAX_TABLE_BYTES = 64u << 20;

// Owns the image that MountedDisc hands out as a raw pointer; that pointer is valid only until
// UnmountDisc or the next successful MountDisc.
std::unique_ptr<DiscImage> g_mounted;

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A short read leaves the stream in a failed state in which later seeks fail, hence the clear
// first. It moves the shared file position, so callers hold m_lock, except load, which runs before
// anyone else has the image.
bool readAt(std::ifstream& file, uint64_t at, char* out, uint64_t size) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(at));
    file.read(out, static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(file.gcount()) == size;
}

} // namespace

std::string UpperAscii(std::string_view text) {
    return formats::xdvdfs::NameKey(text);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

std::unique_ptr<DiscImage> DiscImage::Open(const std::filesystem::path& path, std::string& error) {
    std::unique_ptr<DiscImage> image(new DiscImage);
    image->m_path = path;
    image->m_file.open(path, std::ios::binary);
    std::error_code code;
    image->m_file_bytes = std::filesystem::file_size(path, code);
    if (!image->m_file || code) {
        error = "cannot open " + path.string();
        return nullptr;
    }
    if (!image->load(error)) {
        return nullptr;
    }
    return image;
}

bool DiscImage::load(std::string& error) {
    // The first partition with a readable volume descriptor wins. If its folder tables then turn
    // out bad, load fails without trying the next offset.
    for (const uint64_t partition : DISC_PARTITION_OFFSETS) {
        std::string sector(DISC_SECTOR_BYTES, '\0');
        formats::xdvdfs::Volume volume;
        if (partition + DISC_VOLUME_AT + DISC_SECTOR_BYTES > m_file_bytes ||
            !readAt(m_file, partition + DISC_VOLUME_AT, sector.data(), DISC_SECTOR_BYTES) ||
            !formats::xdvdfs::ReadVolume(Bytes(sector), volume)) {
            continue;
        }
        m_partition = partition;
        m_entries.assign(1, Entry{});
        m_entries[0].folder = true;
        m_entries[0].attributes = DISC_ATTRIBUTE_FOLDER;
        // The root's own table counts as read, so a subfolder that points back at it is refused.
        m_tables.insert(volume.root_sector);
        return readTable(0, volume.root_sector, volume.root_size, 0, error);
    }
    error = "no XDVDFS volume at byte 0 or 0x18300000 of " + m_path.string();
    return false;
}

bool DiscImage::readTable(uint32_t folder, uint32_t sector, uint32_t size, uint32_t depth,
                          std::string& error) {
    if (size == 0) {
        return true;
    }
    // Widened before multiplying: sector 0x200000 times 2048 is 4 GiB, which would wrap to 0 in 32
    // bits.
    const uint64_t at = m_partition + uint64_t{sector} * DISC_SECTOR_BYTES;
    // `at > m_file_bytes` must come before the subtraction, which would otherwise wrap to a huge
    // unsigned value and let the table through.
    if (size > MAX_TABLE_BYTES || size < formats::xdvdfs::ENTRY_HEADER_BYTES || at > m_file_bytes ||
        size > m_file_bytes - at) {
        error = "a folder table (sector " + std::to_string(sector) + ", " + std::to_string(size) +
                " bytes) lies outside the image";
        return false;
    }
    // Folders may point at overlapping tables; what the tables add up to is capped by the image,
    // as a disc whose tables hold more bytes than it has is damaged.
    m_table_bytes += size;
    if (m_table_bytes > m_file_bytes - m_partition) {
        error = "the folder tables of " + m_path.string() + " add up to more bytes than the image";
        return false;
    }
    std::string table(size, '\0');
    {
        // The lock covers just this read. The recursion below locks the same non-recursive mutex,
        // so holding it for longer would deadlock.
        std::lock_guard guard(m_lock);
        if (!readAt(m_file, at, table.data(), size)) {
            error = "cannot read a folder table of " + m_path.string();
            return false;
        }
    }
    std::vector<uint32_t> children;
    std::set<uint64_t> seen;
    // Walks the tree with its own stack, starting at offset 0, so a tree degenerated into a long
    // chain costs no call depth. Visiting order does not matter, as the children are sorted
    // afterwards.
    std::vector<uint64_t> pending{0};
    while (!pending.empty()) {
        const uint64_t offset = pending.back();
        pending.pop_back();
        if (!seen.insert(offset).second) {
            error = "a folder table (sector " + std::to_string(sector) + ") has a loop";
            return false;
        }
        formats::xdvdfs::Entry read;
        if (!formats::xdvdfs::ReadEntry(Bytes(table), offset, read) ||
            read.left == formats::xdvdfs::PADDING) {
            error = "a folder table entry lies outside its table";
            return false;
        }
        if (m_entries.size() >= DISC_MAX_ENTRIES) {
            error = "the image holds too many entries";
            return false;
        }
        Entry entry;
        entry.sector = read.sector;
        entry.size = read.size;
        entry.attributes = read.attributes;
        entry.folder = read.folder();
        entry.name = std::string(read.name);
        entry.upper = formats::xdvdfs::NameKey(entry.name);
        if (!formats::xdvdfs::UsableName(entry.name)) {
            error = "a folder table holds a bad name";
            return false;
        }
        const uint64_t data_at = m_partition + uint64_t{entry.sector} * DISC_SECTOR_BYTES;
        // Folders are left out because readTable checks their extent itself; an empty file may
        // carry any sector number.
        if (!entry.folder && entry.size > 0 &&
            (data_at > m_file_bytes || entry.size > m_file_bytes - data_at)) {
            error = "the file " + entry.name + " lies outside the image";
            return false;
        }
        children.push_back(static_cast<uint32_t>(m_entries.size()));
        m_entries.push_back(std::move(entry));
        for (const uint16_t next : {read.left, read.right}) {
            // 0 means no link; the tree's root sits at offset 0, so no child can be there.
            if (next != 0) {
                pending.push_back(formats::xdvdfs::LinkOffset(next));
            }
        }
    }
    // Find does a binary search by `upper`, so this order is required. It also puts equal names
    // side by side for the check below: "Media" and "MEDIA" share a key and are refused.
    std::sort(children.begin(), children.end(),
              [this](uint32_t a, uint32_t b) { return m_entries[a].upper < m_entries[b].upper; });
    for (size_t i = 1; i < children.size(); ++i) {
        if (m_entries[children[i - 1]].upper == m_entries[children[i]].upper) {
            error = "a folder holds " + m_entries[children[i]].name + " twice";
            return false;
        }
    }
    // Stored as a copy, because the loop below recurses and grows m_entries, which may move the
    // entry while its list is being walked.
    m_entries[folder].children = children;
    for (const uint32_t child : children) {
        if (!m_entries[child].folder) {
            continue;
        }
        // The root has depth 0, so with a limit of 32 the deepest folder accepted has depth 31.
        // This also bounds the recursion.
        if (depth + 1 >= DISC_MAX_DEPTH) {
            error = "folders nest deeper than " + std::to_string(DISC_MAX_DEPTH);
            return false;
        }
        // Each table is read once: a table reached twice is a loop or a shared folder.
        if (m_entries[child].size != 0 && !m_tables.insert(m_entries[child].sector).second) {
            error = "the folder " + m_entries[child].name + " points at a table already read";
            return false;
        }
        if (!readTable(child, m_entries[child].sector, m_entries[child].size, depth + 1, error)) {
            return false;
        }
    }
    return true;
}

int64_t DiscImage::Find(uint32_t folder, std::string_view name) const {
    if (folder >= m_entries.size() || !m_entries[folder].folder) {
        return -1;
    }
    const std::string upper = UpperAscii(name);
    const std::vector<uint32_t>& children = m_entries[folder].children;
    const auto found = std::lower_bound(
        children.begin(), children.end(), upper,
        [this](uint32_t child, const std::string& key) { return m_entries[child].upper < key; });
    if (found == children.end() || m_entries[*found].upper != upper) {
        return -1;
    }
    return *found;
}

// Empty parts are skipped, so leading, doubled and trailing separators do no harm and an empty
// path gives the root, 0. For "media\a.bin" the parts end at 5 and 11; start then becomes 12, past
// the length of 11, and the loop stops.
int64_t DiscImage::FindPath(std::string_view path) const {
    int64_t at = 0;
    size_t start = 0;
    while (start <= path.size() && at >= 0) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            at = Find(static_cast<uint32_t>(at), part);
        }
        start = end + 1;
    }
    return at;
}

int64_t DiscImage::Read(uint32_t file, uint64_t offset, void* out, uint64_t size) const {
    if (file >= m_entries.size() || m_entries[file].folder) {
        return -1;
    }
    const Entry& entry = m_entries[file];
    if (offset >= entry.size) {
        return 0;
    }
    // Clips at the end of the file: 2048 bytes asked at offset 4096 of a 5000-byte file give 904.
    const uint64_t count = std::min<uint64_t>(size, entry.size - offset);
    std::lock_guard guard(m_lock);
    const uint64_t at = m_partition + uint64_t{entry.sector} * DISC_SECTOR_BYTES + offset;
    if (!readAt(m_file, at, static_cast<char*>(out), count)) {
        return -1;
    }
    return static_cast<int64_t>(count);
}

// `out` is replaced only after a full read. An empty file succeeds, since Read returns 0 and 0 is
// expected.
bool DiscImage::ReadWhole(uint32_t file, std::vector<uint8_t>& out) const {
    if (file >= m_entries.size() || m_entries[file].folder) {
        return false;
    }
    std::vector<uint8_t> bytes(m_entries[file].size);
    if (Read(file, 0, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) {
        return false;
    }
    out = std::move(bytes);
    return true;
}

DiscImage* MountedDisc() {
    return g_mounted.get();
}

// The new image is opened completely before the old one is dropped, so a refused path leaves the
// current mount in place.
bool MountDisc(const std::filesystem::path& path, std::string& error) {
    std::unique_ptr<DiscImage> image = DiscImage::Open(path, error);
    if (!image) {
        return false;
    }
    g_mounted = std::move(image);
    return true;
}

void UnmountDisc() {
    g_mounted.reset();
}

} // namespace files
