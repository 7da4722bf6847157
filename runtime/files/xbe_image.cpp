#include "runtime/files/xbe_image.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/byte_order.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_string.h"

namespace xbe {
namespace {

std::unique_ptr<Image> g_current;

// Callers have checked that the word lies inside the file.
uint32_t read32(const std::vector<uint8_t>& bytes, uint64_t at) {
    return formats::LoadU32(bytes.data() + at);
}

bool inside(uint64_t offset, uint64_t size, uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The file offset of header address `address` for `size` bytes, or false.
bool headerOffset(const Image& image, uint32_t address, uint64_t size, uint64_t& offset) {
    if (address < image.base) {
        return false;
    }
    offset = uint64_t{address} - image.base;
    return inside(offset, size, image.headers_size);
}

bool sectionName(const Image& image, uint32_t address, std::string& name) {
    uint64_t offset = 0;
    if (!headerOffset(image, address, 1, offset)) {
        return false;
    }
    for (uint64_t at = offset; at < image.headers_size && at < offset + 64; ++at) {
        if (image.bytes[at] == 0) {
            return true;
        }
        name += static_cast<char>(image.bytes[at]);
    }
    return false;
}

// The section whose room holds all of [address, address + size).
const Section* sectionHolding(const Image& image, uint32_t address, uint32_t size = 1) {
    for (const Section& section : image.sections) {
        if (address >= section.virtual_address &&
            uint64_t{address} + size <= uint64_t{section.virtual_address} + section.virtual_size) {
            return &section;
        }
    }
    return nullptr;
}

bool parseSections(Image& image, uint32_t count, uint32_t headers_address, std::string& error) {
    if (count == 0 || count > MAX_SECTIONS) {
        error = "section count " + std::to_string(count) + " is out of range";
        return false;
    }
    uint64_t table = 0;
    if (!headerOffset(image, headers_address, uint64_t{count} * SECTION_HEADER_BYTES, table)) {
        error = "the section headers at " + hex(headers_address) + " lie outside the headers";
        return false;
    }
    const uint64_t image_end = uint64_t{image.base} + image.image_size;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = table + uint64_t{i} * SECTION_HEADER_BYTES;
        const SectionHeader header = *ReadSectionHeader(image.bytes, at);
        Section section;
        section.flags = header.flags;
        section.virtual_address = header.virtual_address;
        section.virtual_size = header.virtual_size;
        section.file_offset = header.file_offset;
        section.file_size = header.file_size;
        if (!sectionName(image, header.name_address, section.name)) {
            error = "section " + std::to_string(i) + " has no readable name";
            return false;
        }
        const uint64_t va = section.virtual_address;
        if (va < uint64_t{image.base} + image.headers_size ||
            va + section.virtual_size > image_end) {
            error = "section " + section.name + " at " + hex(section.virtual_address) +
                    " lies outside the image";
            return false;
        }
        if (!inside(section.file_offset, section.file_size, image.bytes.size())) {
            error = "section " + section.name + " has file data outside the file";
            return false;
        }
        if (section.file_size > section.virtual_size) {
            error = "section " + section.name + " has more file data than room";
            return false;
        }
        for (const Section& other : image.sections) {
            if (va < uint64_t{other.virtual_address} + other.virtual_size &&
                uint64_t{other.virtual_address} < va + section.virtual_size) {
                error = "sections " + other.name + " and " + section.name + " overlap";
                return false;
            }
        }
        image.sections.push_back(std::move(section));
    }
    return true;
}

bool parseKernelImports(Image& image, std::string& error) {
    for (uint32_t i = 0;; ++i) {
        if (i > MAX_KERNEL_IMPORTS) {
            error = "the kernel import table at " + hex(image.kernel_thunk) + " has no end";
            return false;
        }
        const uint8_t* word = image.FileBytesAt(image.kernel_thunk + 4 * i, 4);
        if (!word) {
            error = "the kernel import table at " + hex(image.kernel_thunk) + " is not readable";
            return false;
        }
        uint32_t value;
        std::memcpy(&value, word, 4);
        if (value == 0) {
            return true;
        }
        const uint32_t ordinal = value & 0x7FFFFFFF;
        if (!(value & 0x80000000) || ordinal == 0 || ordinal >= kernel::EXPORT_COUNT) {
            error = "kernel import " + std::to_string(i) + " (" + hex(value) +
                    ") is not a kernel ordinal";
            return false;
        }
        image.kernel_imports.push_back(ordinal);
    }
}

void parseCertificate(Image& image, uint32_t address) {
    uint64_t offset = 0;
    constexpr uint64_t name_end = CERT_TITLE_NAME_AT + 2 * CERT_TITLE_NAME_UNITS;
    if (!headerOffset(image, address, name_end, offset)) {
        return;
    }
    image.title_id = read32(image.bytes, offset + CERT_TITLE_ID_AT);
    for (uint64_t at = offset + CERT_TITLE_NAME_AT; at < offset + name_end; at += 2) {
        const uint32_t unit = image.bytes[at] | image.bytes[at + 1] << 8;
        if (unit == 0) {
            break;
        }
        kernel::AppendUtf8(image.title_name, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
}

bool parseTls(Image& image, uint32_t address, std::string& error) {
    if (address == 0) {
        return true;
    }
    const uint8_t* directory = image.FileBytesAt(address, TLS_DIRECTORY_BYTES);
    if (!directory) {
        error = "the TLS directory at " + hex(address) + " is not readable";
        return false;
    }
    uint32_t words[6];
    std::memcpy(words, directory, sizeof words);
    Tls& tls = image.tls;
    tls.present = true;
    tls.data_start = words[0];
    tls.data_end = words[1];
    tls.index_address = words[2];
    tls.callbacks = words[3];
    tls.zero_fill = words[4];
    if (tls.data_end < tls.data_start ||
        (tls.data_end > tls.data_start &&
         !image.FileBytesAt(tls.data_start, tls.data_end - tls.data_start)) ||
        uint64_t{tls.data_end} - tls.data_start + tls.zero_fill > (16u << 20)) {
        error = "the TLS template at " + hex(tls.data_start) + " is out of range";
        return false;
    }
    // The boot writes the whole 4-byte slot.
    if (tls.index_address != 0 && !sectionHolding(image, tls.index_address, 4)) {
        error = "the TLS index at " + hex(tls.index_address) + " lies outside every section";
        return false;
    }
    return true;
}

} // namespace

const uint8_t* Image::FileBytesAt(uint32_t address, uint32_t size) const {
    const uint64_t end = uint64_t{address} + size;
    if (address >= base && end <= uint64_t{base} + headers_size) {
        return bytes.data() + (address - base);
    }
    for (const Section& section : sections) {
        const uint64_t va = section.virtual_address;
        if (address >= va && end <= va + section.file_size) {
            return bytes.data() + section.file_offset + (address - va);
        }
    }
    return nullptr;
}

bool Parse(std::vector<uint8_t> bytes, Image& image, std::string& error) {
    image = Image{};
    image.bytes = std::move(bytes);
    if (image.bytes.size() < HEADER_MIN_BYTES) {
        error = "the file is too short for an executable header";
        return false;
    }
    if (read32(image.bytes, 0) != MAGIC) {
        error = "the file does not start with XBEH";
        return false;
    }
    image.base = read32(image.bytes, BASE_AT);
    image.headers_size = read32(image.bytes, HEADERS_SIZE_AT);
    image.image_size = read32(image.bytes, IMAGE_SIZE_AT);
    if (image.headers_size < HEADER_MIN_BYTES || image.headers_size > image.bytes.size()) {
        error = "the header size " + hex(image.headers_size) + " does not fit the file";
        return false;
    }
    if (image.base < 0x10000 || image.image_size < image.headers_size ||
        uint64_t{image.base} + image.image_size > 0x80000000) {
        error = "the image at " + hex(image.base) + " of " + hex(image.image_size) +
                " bytes does not fit the user region";
        return false;
    }
    if (!parseSections(image, read32(image.bytes, SECTION_COUNT_AT),
                       read32(image.bytes, SECTION_HEADERS_AT), error)) {
        return false;
    }
    const uint32_t entry_word = read32(image.bytes, ENTRY_AT);
    const uint32_t thunk_word = read32(image.bytes, KERNEL_THUNK_AT);
    if (sectionHolding(image, entry_word ^ RETAIL_ENTRY_KEY)) {
        image.entry = entry_word ^ RETAIL_ENTRY_KEY;
        image.kernel_thunk = thunk_word ^ RETAIL_THUNK_KEY;
    } else if (sectionHolding(image, entry_word ^ DEBUG_ENTRY_KEY)) {
        image.entry = entry_word ^ DEBUG_ENTRY_KEY;
        image.kernel_thunk = thunk_word ^ DEBUG_THUNK_KEY;
        image.debug_keys = true;
    } else {
        error = "the entry point lies outside every section";
        return false;
    }
    if (!parseKernelImports(image, error) || !parseTls(image, read32(image.bytes, TLS_AT), error)) {
        return false;
    }
    image.stack_commit = read32(image.bytes, STACK_COMMIT_AT);
    parseCertificate(image, read32(image.bytes, CERTIFICATE_AT));
    return true;
}

const Image* Current() {
    return g_current.get();
}

void SetCurrent(Image image) {
    g_current = std::make_unique<Image>(std::move(image));
}

} // namespace xbe
