/*
 * Locates a named section directly in the raw bytes of an XBE, without first validating the whole
 * image. FindSection turns header addresses into file offsets by subtracting the base, reads each
 * section header through ReadSectionHeader and compares names. Headers or names that lie outside
 * the file are skipped, so one bad entry does not hide a later good one.
 */
#include "formats/xbe_header.h"

#include <algorithm>
#include <cstring>

namespace formats::xbe {

std::optional<SectionHeader> ReadSectionHeader(std::span<const uint8_t> bytes, uint64_t at) {
    if (at > bytes.size() || bytes.size() - at < SECTION_HEADER_BYTES) {
        return std::nullopt;
    }
    const uint8_t* p = bytes.data() + at;
    return SectionHeader{.flags = LoadU32(p + SECTION_FLAGS_AT),
                         .virtual_address = LoadU32(p + SECTION_VIRTUAL_ADDRESS_AT),
                         .virtual_size = LoadU32(p + SECTION_VIRTUAL_SIZE_AT),
                         .file_offset = LoadU32(p + SECTION_FILE_OFFSET_AT),
                         .file_size = LoadU32(p + SECTION_FILE_SIZE_AT),
                         .name_address = LoadU32(p + SECTION_NAME_AT)};
}

std::span<const uint8_t> FindSection(std::span<const uint8_t> xbe, const char* name) {
    // 292 is 0x124, the end of the section headers field, so the three ReadU32 calls below find
    // their words inside the file.
    constexpr uint64_t MIN_XBE_BYTES = 292;
    constexpr uint32_t MAX_SECTIONS = 256;
    constexpr uint64_t MAX_NAME_BYTES = 16;
    const uint64_t size = xbe.size();
    if (size < MIN_XBE_BYTES || LoadU32(xbe.data()) != MAGIC) {
        return {};
    }
    const uint32_t base = ReadU32(xbe, BASE_AT).value_or(0);
    const uint32_t count = ReadU32(xbe, SECTION_COUNT_AT).value_or(0);
    // The subtraction stays in 32 bits: an address below the base wraps to a large offset, which
    // the range checks then judge like any other.
    const uint64_t headers =
        static_cast<uint32_t>(ReadU32(xbe, SECTION_HEADERS_AT).value_or(0) - base);
    const uint64_t wanted = std::strlen(name);
    for (uint32_t i = 0; i < count && i < MAX_SECTIONS; ++i) {
        const std::optional<SectionHeader> header =
            ReadSectionHeader(xbe, headers + uint64_t{SECTION_HEADER_BYTES} * i);
        if (!header) {
            continue;
        }
        const uint64_t name_at = static_cast<uint32_t>(header->name_address - base);
        if (name_at >= size) {
            continue;
        }
        const uint64_t limit = std::min(MAX_NAME_BYTES, size - name_at);
        bool equal = true;
        for (uint64_t k = 0; k < limit; ++k) {
            const char have = static_cast<char>(xbe[name_at + k]);
            // Past its end the wanted name reads as zero, so the terminator is compared too:
            // "$$XTIMAGE" does not match a stored "$$XTIMAGE2".
            const char want = k < wanted ? name[k] : '\0';
            if (have != want) {
                equal = false;
                break;
            }
            // Both names end here. Going on would compare whatever bytes follow the stored name.
            if (have == '\0') {
                break;
            }
        }
        if (!equal) {
            continue;
        }
        if (uint64_t{header->file_offset} + header->file_size <= size) {
            return xbe.subspan(header->file_offset, header->file_size);
        }
        // The first section with the name decides; later ones are not tried when its data falls
        // outside the file.
        return {};
    }
    return {};
}

} // namespace formats::xbe
