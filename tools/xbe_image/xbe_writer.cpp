/*
 * Assembles a complete executable image in one byte vector. Build first sizes the header block and
 * fills in its fixed fields, then prepares a copy of each section's data with the import table
 * written into it, and finally appends that data while completing the section headers. The header
 * block has to reach its full size before the first section is appended, because a section's file
 * offset is the vector's length at that moment.
 */
#include "tools/xbe_image/xbe_writer.h"

#include <algorithm>
#include <cstring>

#include "formats/xbe_header.h"

namespace xbe_writer {
namespace {

using namespace formats::xbe;

constexpr uint32_t PAGE = 0x1000;

// The mask works because PAGE is a power of two: 0x1001 becomes 0x2000, while 0x1000 and 0 stay as
// they are.
uint32_t roundUp(uint32_t value) {
    return (value + PAGE - 1) & ~(PAGE - 1);
}

// Grows the buffer when the word would end past it; bytes already there are kept.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    if (out.size() < at + 4) {
        out.resize(at + 4);
    }
    std::memcpy(out.data() + at, &value, 4);
}

} // namespace

std::vector<uint8_t> Build(const Description& d) {
    const uint32_t entry_key = d.debug_keys ? DEBUG_ENTRY_KEY : RETAIL_ENTRY_KEY;
    const uint32_t thunk_key = d.debug_keys ? DEBUG_THUNK_KEY : RETAIL_THUNK_KEY;
    const uint32_t count = static_cast<uint32_t>(d.sections.size());
    // The names follow directly after the last section header, each with its terminating zero, and
    // count towards the header size.
    const uint32_t names_at = SECTION_HEADERS_OFFSET + count * SECTION_HEADER_BYTES;
    uint32_t names_bytes = 0;
    for (const Section& section : d.sections) {
        names_bytes += static_cast<uint32_t>(section.name.size()) + 1;
    }
    const uint32_t headers_size = names_at + names_bytes;
    std::vector<uint8_t> out(roundUp(headers_size), 0);

    put32(out, 0, MAGIC);
    // Starts at the end of the headers and takes the highest section end, so sections may be
    // listed in any order.
    uint32_t image_end = d.base + roundUp(headers_size);
    for (const Section& section : d.sections) {
        image_end = std::max(image_end, roundUp(section.virtual_address + section.virtual_size));
    }
    put32(out, BASE_AT, d.base);
    put32(out, HEADERS_SIZE_AT, headers_size);
    put32(out, IMAGE_SIZE_AT, image_end - d.base);
    put32(out, IMAGE_HEADER_SIZE_AT, HEADER_MIN_BYTES);
    put32(out, CERTIFICATE_AT, d.base + CERTIFICATE_OFFSET);
    put32(out, SECTION_COUNT_AT, count);
    put32(out, SECTION_HEADERS_AT, d.base + SECTION_HEADERS_OFFSET);
    // The entry point and the thunk address are stored XORed with a key; applying the same key
    // again recovers them. Both keys come from the same set, debug or retail.
    put32(out, ENTRY_AT, d.entry ^ entry_key);
    put32(out, TLS_AT, d.tls_directory);
    put32(out, STACK_COMMIT_AT, d.stack_commit);
    put32(out, KERNEL_THUNK_AT, d.kernel_thunk ^ thunk_key);

    put32(out, CERTIFICATE_OFFSET, CERTIFICATE_BYTES);
    put32(out, CERTIFICATE_OFFSET + CERT_TITLE_ID_AT, d.title_id);
    // Characters take two bytes each, with the high byte left zero. The i + 1 test cuts long names
    // so that the last unit stays zero.
    for (size_t i = 0; i < d.title_name.size() && i + 1 < CERT_TITLE_NAME_UNITS; ++i) {
        out[CERTIFICATE_OFFSET + CERT_TITLE_NAME_AT + 2 * i] =
            static_cast<uint8_t>(d.title_name[i]);
    }

    uint32_t name_at = names_at;
    std::vector<std::string> datas;
    for (const Section& section : d.sections) {
        std::string data = section.data;
        // Only a section whose virtual range contains the thunk address receives the table. It is
        // written to a copy, which leaves the description unchanged.
        if (d.kernel_thunk >= section.virtual_address &&
            d.kernel_thunk < section.virtual_address + section.virtual_size) {
            const size_t at = d.kernel_thunk - section.virtual_address;
            // Makes room for the imports and a closing zero word: three imports at offset 0x10
            // need 0x10 + 4 * 4 = 0x20 bytes. Ordinal 1 is stored as 0x80000001.
            data.resize(std::max(data.size(), at + 4 * (d.kernel_imports.size() + 1)), '\0');
            for (size_t i = 0; i <= d.kernel_imports.size(); ++i) {
                const uint32_t word =
                    i < d.kernel_imports.size() ? (d.kernel_imports[i] | 0x80000000) : 0;
                std::memcpy(data.data() + at + 4 * i, &word, 4);
            }
        }
        datas.push_back(std::move(data));
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Section& section = d.sections[i];
        const std::string& data = datas[i];
        // Always a multiple of PAGE, since the header block and each section's data are padded to
        // one. A section without data adds nothing and shares its offset with the next.
        const uint32_t file_at = static_cast<uint32_t>(out.size());
        const size_t header = SECTION_HEADERS_OFFSET + size_t{i} * SECTION_HEADER_BYTES;
        put32(out, header + SECTION_FLAGS_AT, section.flags);
        put32(out, header + SECTION_VIRTUAL_ADDRESS_AT, section.virtual_address);
        // The import table can lengthen the data beyond the declared virtual size, so the larger
        // of the two is recorded.
        put32(out, header + SECTION_VIRTUAL_SIZE_AT,
              std::max<uint32_t>(section.virtual_size, static_cast<uint32_t>(data.size())));
        put32(out, header + SECTION_FILE_OFFSET_AT, file_at);
        put32(out, header + SECTION_FILE_SIZE_AT, static_cast<uint32_t>(data.size()));
        put32(out, header + SECTION_NAME_AT, d.base + name_at);
        // A raw copy that does not grow the buffer. It fits because name_at advances by the same
        // lengths that were summed into names_bytes.
        std::memcpy(out.data() + name_at, section.name.c_str(), section.name.size() + 1);
        name_at += static_cast<uint32_t>(section.name.size()) + 1;
        out.insert(out.end(), data.begin(), data.end());
        out.resize(roundUp(static_cast<uint32_t>(out.size())), 0);
    }
    return out;
}

} // namespace xbe_writer
