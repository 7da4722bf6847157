#include "formats/xbe_header.h"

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

} // namespace formats::xbe
