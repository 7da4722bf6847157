#include "launcher/games/xbe_sections.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "formats/xbe_header.h"

namespace {

constexpr qint64 MIN_XBE_BYTES = 292;
constexpr uint32_t MAX_SECTIONS = 256;
constexpr qint64 MAX_NAME_BYTES = 16;

std::span<const uint8_t> view(const QByteArray& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

// A field past the end reads as 0.
uint32_t u32At(const QByteArray& bytes, qint64 at) {
    return formats::xbe::ReadU32(view(bytes), uint64_t(at)).value_or(0);
}

} // namespace

QByteArray findXbeSection(const QByteArray& xbe, const char* name) {
    const qint64 size = xbe.size();
    if (size < MIN_XBE_BYTES || !xbe.startsWith("XBEH")) {
        return {};
    }
    const uint32_t base = u32At(xbe, formats::xbe::BASE_AT);
    const uint32_t count = u32At(xbe, formats::xbe::SECTION_COUNT_AT);
    const qint64 headers =
        static_cast<uint32_t>(u32At(xbe, formats::xbe::SECTION_HEADERS_AT) - base);
    const qint64 wanted = static_cast<qint64>(std::strlen(name));
    for (uint32_t i = 0; i < count && i < MAX_SECTIONS; ++i) {
        const std::optional<formats::xbe::SectionHeader> header = formats::xbe::ReadSectionHeader(
            view(xbe), uint64_t(headers) + uint64_t{formats::xbe::SECTION_HEADER_BYTES} * i);
        if (!header) {
            continue;
        }
        const qint64 rawAddress = header->file_offset;
        const qint64 rawSize = header->file_size;
        const qint64 nameAt = static_cast<uint32_t>(header->name_address - base);
        if (nameAt >= size) {
            continue;
        }
        const qint64 limit = std::min(MAX_NAME_BYTES, size - nameAt);
        // strncmp over `limit` characters of the data against the wanted C string.
        bool equal = true;
        for (qint64 k = 0; k < limit; ++k) {
            const char have = xbe[nameAt + k];
            const char want = k < wanted ? name[k] : '\0';
            if (have != want) {
                equal = false;
                break;
            }
            if (have == '\0') {
                break;
            }
        }
        if (!equal) {
            continue;
        }
        if (rawAddress + rawSize <= size) {
            return xbe.mid(rawAddress, rawSize);
        }
        return {};
    }
    return {};
}
