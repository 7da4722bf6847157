/*
 * Parses XDVDFS structures from bytes the caller has already read, and holds the rules for disc
 * file names. ReadVolume gives the root table's place, and ReadEntry decodes one entry of a table;
 * following the links and guarding against loops is left to the caller.
 */
#include "formats/xdvdfs.h"

#include <algorithm>

#include "formats/byte_order.h"

namespace formats::xdvdfs {

bool HasMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= MAGIC.size() && std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin());
}

bool ReadVolume(std::span<const uint8_t> bytes, Volume& volume) {
    if (bytes.size() < VOLUME_BYTES || !HasMagic(bytes)) {
        return false;
    }
    volume.root_sector = LoadU32(bytes.data() + 20);
    volume.root_size = LoadU32(bytes.data() + 24);
    return true;
}

bool ReadEntry(std::span<const uint8_t> table, uint64_t offset, Entry& entry) {
    const uint64_t size = table.size();
    if (offset > size || size - offset < ENTRY_HEADER_BYTES) {
        return false;
    }
    const uint8_t* p = table.data() + offset;
    const uint64_t name_bytes = p[13];
    // The first test ensured 14 bytes remain, so this subtraction cannot wrap. With 18 bytes left,
    // a name of up to 4 bytes fits.
    if (size - offset - ENTRY_HEADER_BYTES < name_bytes) {
        return false;
    }
    entry.left = LoadU16(p);
    entry.right = LoadU16(p + 2);
    entry.sector = LoadU32(p + 4);
    entry.size = LoadU32(p + 8);
    entry.attributes = p[12];
    // The view points into the table, which must outlive the entry.
    entry.name =
        std::string_view(reinterpret_cast<const char*>(p + ENTRY_HEADER_BYTES), name_bytes);
    return true;
}

bool UsableName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes above 0x7F are negative and would count as control
        // characters without this cast.
        const auto byte = static_cast<uint8_t>(c);
        return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F;
    });
}

std::string NameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        // Plain ASCII ranges keep the key independent of the locale: "Default.xbe" becomes
        // "DEFAULT.XBE".
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

} // namespace formats::xdvdfs
