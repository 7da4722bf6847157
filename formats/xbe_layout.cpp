/*
 * Turns the raw bytes of an XBE into a checked Layout, or stops at the first violation with a
 * reason in error. ParseLayout reads the image ranges first, then the sections, then decodes the
 * entry and import table addresses, and last follows the imports and the TLS directory. The order
 * matters: FileBytesAt and sectionHolding work from the header size and section list already
 * stored in the layout, and their lookups rest on the ranges checked before.
 */
#include "formats/xbe_layout.h"

#include <cstdio>

namespace formats::xbe {
namespace {

using Bytes = std::span<const uint8_t>;

// Callers have checked that the word lies inside the file.
uint32_t read32(Bytes bytes, uint64_t at) {
    return LoadU32(bytes.data() + at);
}

// Subtracting from the limit, after offset is known not to exceed it, avoids a sum that could
// overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The file offset of header address `address` for `size` bytes, or false.
bool headerOffset(const Layout& layout, uint32_t address, uint64_t size, uint64_t& offset) {
    // An address below the base has no offset, and the subtraction would wrap. With base 0x10000,
    // address 0x10178 becomes offset 0x178, which must still lie within the headers, not just the
    // file.
    if (address < layout.base) {
        return false;
    }
    offset = uint64_t{address} - layout.base;
    return inside(offset, size, layout.headers_size);
}

bool sectionName(Bytes bytes, const Layout& layout, uint32_t address, std::string& name) {
    uint64_t offset = 0;
    if (!headerOffset(layout, address, 1, offset)) {
        return false;
    }
    // The terminator must come within 64 bytes and before the headers end, so the longest accepted
    // name has 63 characters. The bytes are appended as they are read, so name holds a partial
    // result on failure.
    for (uint64_t at = offset; at < layout.headers_size && at < offset + 64; ++at) {
        if (bytes[at] == 0) {
            return true;
        }
        name += static_cast<char>(bytes[at]);
    }
    return false;
}

// The section whose room holds all of [address, address + size).
const Section* sectionHolding(const Layout& layout, uint32_t address, uint32_t size = 1) {
    // This tests the room in memory, virtual_size, whereas FileBytesAt tests file_size. An address
    // in the part of a section without file data is found here but has no file bytes. Sections do
    // not overlap, so at most one can match.
    for (const Section& section : layout.sections) {
        if (address >= section.virtual_address &&
            uint64_t{address} + size <= uint64_t{section.virtual_address} + section.virtual_size) {
            return &section;
        }
    }
    return nullptr;
}

bool parseSections(Bytes bytes, Layout& layout, uint32_t count, uint32_t headers_address,
                   std::string& error) {
    if (count == 0 || count > MAX_SECTIONS) {
        error = "section count " + std::to_string(count) + " is out of range";
        return false;
    }
    uint64_t table = 0;
    // The whole table is checked at once. Since ParseLayout has already limited headers_size to
    // the file size, the ReadSectionHeader call in the loop has a value for every index and can be
    // dereferenced directly.
    if (!headerOffset(layout, headers_address, uint64_t{count} * SECTION_HEADER_BYTES, table)) {
        error = "the section headers at " + hex(headers_address) + " lie outside the headers";
        return false;
    }
    const uint64_t image_end = uint64_t{layout.base} + layout.image_size;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = table + uint64_t{i} * SECTION_HEADER_BYTES;
        const SectionHeader header = *ReadSectionHeader(bytes, at);
        Section section;
        section.flags = header.flags;
        section.virtual_address = header.virtual_address;
        section.virtual_size = header.virtual_size;
        section.file_offset = header.file_offset;
        section.file_size = header.file_size;
        if (!sectionName(bytes, layout, header.name_address, section.name)) {
            error = "section " + std::to_string(i) + " has no readable name";
            return false;
        }
        const uint64_t va = section.virtual_address;
        // Sections must start after the mapped headers and end within the image. The sums are
        // 64-bit, so a large size cannot wrap back into range.
        if (va < uint64_t{layout.base} + layout.headers_size ||
            va + section.virtual_size > image_end) {
            error = "section " + section.name + " at " + hex(section.virtual_address) +
                    " lies outside the image";
            return false;
        }
        if (!inside(section.file_offset, section.file_size, bytes.size())) {
            error = "section " + section.name + " has file data outside the file";
            return false;
        }
        // This keeps every file-backed address inside its section's room, so FileBytesAt cannot
        // match an address that belongs to a neighbour.
        if (section.file_size > section.virtual_size) {
            error = "section " + section.name + " has more file data than room";
            return false;
        }
        for (const Section& other : layout.sections) {
            // Ranges are half-open, so sections may touch: one covering 0x11000 to 0x12000 and one
            // starting at 0x12000 pass. Each new section is compared with those accepted before
            // it, which covers every pair.
            if (va < uint64_t{other.virtual_address} + other.virtual_size &&
                uint64_t{other.virtual_address} < va + section.virtual_size) {
                error = "sections " + other.name + " and " + section.name + " overlap";
                return false;
            }
        }
        layout.sections.push_back(std::move(section));
    }
    return true;
}

bool parseKernelImports(Bytes bytes, Layout& layout, std::string& error) {
    for (uint32_t i = 0;; ++i) {
        // Index 1024 is still read, so a full table of 1024 imports can have its zero terminator
        // there.
        if (i > MAX_KERNEL_IMPORTS) {
            error = "the kernel import table at " + hex(layout.kernel_thunk) + " has no end";
            return false;
        }
        const uint8_t* word = FileBytesAt(bytes, layout, layout.kernel_thunk + 4 * i, 4);
        if (!word) {
            error = "the kernel import table at " + hex(layout.kernel_thunk) + " is not readable";
            return false;
        }
        const uint32_t value = LoadU32(word);
        if (value == 0) {
            return true;
        }
        // An import has the top bit set and the ordinal in the rest: 0x800000A7 gives ordinal 167.
        // Zero, ordinals from 400 up and words without the top bit are refused.
        const uint32_t ordinal = value & 0x7FFFFFFF;
        if (!(value & 0x80000000) || ordinal == 0 || ordinal >= KERNEL_ORDINAL_LIMIT) {
            error = "kernel import " + std::to_string(i) + " (" + hex(value) +
                    ") is not a kernel ordinal";
            return false;
        }
        layout.kernel_imports.push_back(ordinal);
    }
}

bool parseTls(Bytes bytes, Layout& layout, uint32_t address, std::string& error) {
    // A zero address means the image has no TLS directory, which is valid and leaves tls.present
    // false.
    if (address == 0) {
        return true;
    }
    const uint8_t* directory = FileBytesAt(bytes, layout, address, TLS_DIRECTORY_BYTES);
    if (!directory) {
        error = "the TLS directory at " + hex(address) + " is not readable";
        return false;
    }
    Tls& tls = layout.tls;
    tls.present = true;
    tls.data_start = LoadU32(directory);
    tls.data_end = LoadU32(directory + 4);
    tls.index_address = LoadU32(directory + 8);
    tls.callbacks = LoadU32(directory + 12);
    tls.zero_fill = LoadU32(directory + 16);
    // The order of the tests matters: the first makes the subtractions after it meaningful. An
    // empty template needs no file bytes, so its start address is not looked up. Template and zero
    // fill together may take at most 16 MiB, summed in 64 bits.
    if (tls.data_end < tls.data_start ||
        (tls.data_end > tls.data_start &&
         !FileBytesAt(bytes, layout, tls.data_start, tls.data_end - tls.data_start)) ||
        uint64_t{tls.data_end} - tls.data_start + tls.zero_fill > (16u << 20)) {
        error = "the TLS template at " + hex(tls.data_start) + " is out of range";
        return false;
    }
    // The boot writes the whole 4-byte slot.
    if (tls.index_address != 0 && !sectionHolding(layout, tls.index_address, 4)) {
        error = "the TLS index at " + hex(tls.index_address) + " lies outside every section";
        return false;
    }
    return true;
}

} // namespace

const uint8_t* FileBytesAt(std::span<const uint8_t> bytes, const Layout& layout, uint32_t address,
                           uint32_t size) {
    // The exclusive end is 64-bit, so a range running past the top of the address space does not
    // wrap and match.
    const uint64_t end = uint64_t{address} + size;
    if (address >= layout.base && end <= uint64_t{layout.base} + layout.headers_size) {
        return bytes.data() + (address - layout.base);
    }
    // The range must fit one section's file data entirely. For a section at 0x11000 with file
    // offset 0x1000, address 0x11010 maps to file offset 0x1010; a range reaching past file_size
    // finds nothing.
    for (const Section& section : layout.sections) {
        const uint64_t va = section.virtual_address;
        if (address >= va && end <= va + section.file_size) {
            return bytes.data() + section.file_offset + (address - va);
        }
    }
    return nullptr;
}

bool ParseLayout(std::span<const uint8_t> bytes, Layout& layout, std::string& error) {
    // Starting afresh drops sections and imports from an earlier call. After a failure the layout
    // holds whatever was parsed up to that point.
    layout = Layout{};
    // The fixed-offset header reads below all end before HEADER_MIN_BYTES, so this one test covers
    // them.
    if (bytes.size() < HEADER_MIN_BYTES) {
        error = "the file is too short for an executable header";
        return false;
    }
    if (read32(bytes, 0) != MAGIC) {
        error = "the file does not start with XBEH";
        return false;
    }
    layout.base = read32(bytes, BASE_AT);
    layout.headers_size = read32(bytes, HEADERS_SIZE_AT);
    layout.image_size = read32(bytes, IMAGE_SIZE_AT);
    if (layout.headers_size < HEADER_MIN_BYTES || layout.headers_size > bytes.size()) {
        error = "the header size " + hex(layout.headers_size) + " does not fit the file";
        return false;
    }
    // The image must hold its own headers and end at or below 0x80000000. Later address sums
    // within sections therefore fit in 32 bits.
    if (layout.base < 0x10000 || layout.image_size < layout.headers_size ||
        uint64_t{layout.base} + layout.image_size > 0x80000000) {
        error = "the image at " + hex(layout.base) + " of " + hex(layout.image_size) +
                " bytes does not fit the user region";
        return false;
    }
    if (!parseSections(bytes, layout, read32(bytes, SECTION_COUNT_AT),
                       read32(bytes, SECTION_HEADERS_AT), error)) {
        return false;
    }
    const uint32_t entry_word = read32(bytes, ENTRY_AT);
    const uint32_t thunk_word = read32(bytes, KERNEL_THUNK_AT);
    // Nothing in the header names the key pair, so the entry point tells: the pair whose decoded
    // entry lands in a section is used for the import table too. Retail is tried first and wins if
    // both would fit.
    if (sectionHolding(layout, entry_word ^ RETAIL_ENTRY_KEY)) {
        layout.entry = entry_word ^ RETAIL_ENTRY_KEY;
        layout.kernel_thunk = thunk_word ^ RETAIL_THUNK_KEY;
    } else if (sectionHolding(layout, entry_word ^ DEBUG_ENTRY_KEY)) {
        layout.entry = entry_word ^ DEBUG_ENTRY_KEY;
        layout.kernel_thunk = thunk_word ^ DEBUG_THUNK_KEY;
        layout.debug_keys = true;
    } else {
        error = "the entry point lies outside every section";
        return false;
    }
    // The imports need kernel_thunk decoded above, and both parsers need the finished section
    // list.
    if (!parseKernelImports(bytes, layout, error) ||
        !parseTls(bytes, layout, read32(bytes, TLS_AT), error)) {
        return false;
    }
    layout.stack_commit = read32(bytes, STACK_COMMIT_AT);
    layout.certificate = read32(bytes, CERTIFICATE_AT);
    return true;
}

} // namespace formats::xbe
