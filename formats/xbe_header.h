#pragma once

// The fields of an Xbox executable's (XBE) image header, certificate and section headers. Every
// address in the headers is a guest address; the header block is mapped at the base address, so
// a header address minus the base is a file offset.

#include <cstdint>
#include <optional>
#include <span>

#include "formats/byte_order.h"

namespace formats::xbe {

inline constexpr uint32_t MAGIC = 0x48454258; // "XBEH"
inline constexpr uint32_t RETAIL_ENTRY_KEY = 0xA8FC57AB;
inline constexpr uint32_t DEBUG_ENTRY_KEY = 0x94859D4B;
inline constexpr uint32_t RETAIL_THUNK_KEY = 0x5B6D40B6;
inline constexpr uint32_t DEBUG_THUNK_KEY = 0xEFB1F152;

// Image header fields (file offsets).
inline constexpr uint32_t BASE_AT = 0x104;
inline constexpr uint32_t HEADERS_SIZE_AT = 0x108;
inline constexpr uint32_t IMAGE_SIZE_AT = 0x10C;
inline constexpr uint32_t IMAGE_HEADER_SIZE_AT = 0x110;
inline constexpr uint32_t TIME_STAMP_AT = 0x114;
inline constexpr uint32_t CERTIFICATE_AT = 0x118;
inline constexpr uint32_t SECTION_COUNT_AT = 0x11C;
inline constexpr uint32_t SECTION_HEADERS_AT = 0x120;
inline constexpr uint32_t ENTRY_AT = 0x128;
inline constexpr uint32_t TLS_AT = 0x12C;
inline constexpr uint32_t STACK_COMMIT_AT = 0x130;
inline constexpr uint32_t KERNEL_THUNK_AT = 0x158;
inline constexpr uint32_t HEADER_MIN_BYTES = 0x178;

// Certificate fields (offsets from the certificate's start).
inline constexpr uint32_t CERT_TITLE_ID_AT = 0x08;
inline constexpr uint32_t CERT_TITLE_NAME_AT = 0x0C;
inline constexpr uint32_t CERT_TITLE_NAME_UNITS = 40; // UTF-16LE, zero-padded
inline constexpr uint32_t CERT_REGION_AT = 0xA0;
inline constexpr uint32_t CERT_VERSION_AT = 0xAC;

inline constexpr uint32_t REGION_NORTH_AMERICA = 1;
inline constexpr uint32_t REGION_JAPAN = 2;
inline constexpr uint32_t REGION_REST_OF_WORLD = 4;

// Section header fields (offsets from the header's start).
inline constexpr uint32_t SECTION_FLAGS_AT = 0;
inline constexpr uint32_t SECTION_VIRTUAL_ADDRESS_AT = 4;
inline constexpr uint32_t SECTION_VIRTUAL_SIZE_AT = 8;
inline constexpr uint32_t SECTION_FILE_OFFSET_AT = 12;
inline constexpr uint32_t SECTION_FILE_SIZE_AT = 16;
inline constexpr uint32_t SECTION_NAME_AT = 20;
inline constexpr uint32_t SECTION_HEADER_BYTES = 56;
inline constexpr uint32_t TLS_DIRECTORY_BYTES = 24;

struct SectionHeader {
    uint32_t flags = 0;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t file_offset = 0;
    uint32_t file_size = 0;
    uint32_t name_address = 0; // a header address
};

// The little-endian word at `at`; nothing when it does not lie inside `bytes` (checked in 64 bits).
inline std::optional<uint32_t> ReadU32(std::span<const uint8_t> bytes, uint64_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) {
        return std::nullopt;
    }
    return LoadU32(bytes.data() + at);
}

// The section header at file offset `at`; nothing when it does not lie inside `bytes`.
std::optional<SectionHeader> ReadSectionHeader(std::span<const uint8_t> bytes, uint64_t at);

// The file bytes of the first section named `name` (compared as a C string over at most 16
// characters); empty when there is none or its bytes do not lie within `xbe`. Every offset is
// computed in 64 bits, so a crafted header never reads outside the bytes.
std::span<const uint8_t> FindSection(std::span<const uint8_t> xbe, const char* name);

} // namespace formats::xbe
