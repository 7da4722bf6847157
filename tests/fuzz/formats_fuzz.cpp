// The console's data formats over raw bytes: the XDVDFS volume and a table's entry tree, XBE
// fields and section headers, BC blocks and Xbox ADPCM blocks, each read only where the input
// holds the bytes the caller's checks promise.
#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "formats/bc_decode.h"
#include "formats/texture_word.h"
#include "formats/xbe_header.h"
#include "formats/xbox_adpcm.h"
#include "formats/xdvdfs.h"

namespace {

// Four readers take the same input in turn and share no state, so one input serves as a disc
// volume, an executable header, a texture and a sound block. The first two pass the whole span, so
// the format readers see its length. The last two draw their parameters from the leading bytes and
// hand the decoders bare pointers, which is why they compare sizes first. Decoded results are
// dropped, so only a crash or a hang shows a fault.
void Xdvdfs(std::span<const uint8_t> bytes) {
    formats::xdvdfs::Volume volume;
    formats::xdvdfs::ReadVolume(bytes, volume);
    std::set<uint64_t> seen;
    std::vector<uint64_t> pending{0};
    // Links come from the input and may point back at an earlier entry, so each offset is read
    // once; the cap ends the walk after 4096 distinct offsets.
    while (!pending.empty() && seen.size() < 4096) {
        const uint64_t at = pending.back();
        pending.pop_back();
        formats::xdvdfs::Entry entry;
        if (!seen.insert(at).second || !formats::xdvdfs::ReadEntry(bytes, at, entry)) {
            continue;
        }
        for (const uint16_t link : {entry.left, entry.right}) {
            if (link != 0 && link != formats::xdvdfs::PADDING) {
                pending.push_back(formats::xdvdfs::LinkOffset(link));
            }
        }
    }
}

void Xbe(std::span<const uint8_t> bytes) {
    const uint32_t base = formats::xbe::ReadU32(bytes, formats::xbe::BASE_AT).value_or(0);
    const uint32_t count = formats::xbe::ReadU32(bytes, formats::xbe::SECTION_COUNT_AT).value_or(0);
    // Turns an address into a file offset: base 0x10000 and address 0x10178 give 0x178. An address
    // below the base wraps to a huge offset, and the 64-bit sum in the loop keeps that from
    // wrapping round to a small one.
    const uint32_t headers =
        formats::xbe::ReadU32(bytes, formats::xbe::SECTION_HEADERS_AT).value_or(0) - base;
    for (uint32_t i = 0; i < std::min(count, 256u); ++i) {
        formats::xbe::ReadSectionHeader(
            bytes, uint64_t{headers} + uint64_t{formats::xbe::SECTION_HEADER_BYTES} * i);
    }
}

void Blocks(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) {
        return;
    }
    const auto kind = formats::texture::BcKind(1 + bytes[0] % 3);
    const uint32_t width = 1 + bytes[1] % 64;
    const uint32_t height = 1 + bytes[2] % 64;
    (void)formats::texture::ReadFormatWord(bytes[3] * 0x01010101u);
    // Sizes round up to whole 4x4 blocks: a 5 by 9 image takes 2 blocks a row and 3 rows.
    const uint64_t row_pitch = uint64_t{(width + 3) / 4} * formats::texture::BcBlockBytes(kind);
    const std::span<const uint8_t> blocks = bytes.subspan(4);
    if (row_pitch * ((height + 3) / 4) <= blocks.size()) {
        formats::texture::DecodeBcBlocks(blocks.data(), row_pitch, width, height, kind);
    }
}

void Adpcm(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    const uint32_t channels = 1 + bytes[0] % 8;
    const std::span<const uint8_t> block = bytes.subspan(1);
    if (block.size() >= uint64_t{formats::adpcm::BLOCK_BYTES} * channels) {
        std::vector<int16_t> rows(size_t{formats::adpcm::BLOCK_FRAMES + 1} * channels);
        formats::adpcm::DecodeBlock(block.data(), channels, channels,
                                    formats::adpcm::BLOCK_FRAMES + 1, rows.data());
        // The samples are encoded as stereo whatever the channel count was, so an odd total loses
        // its last sample to leave whole pairs.
        formats::adpcm::Encode(std::span(rows).first(rows.size() / 2 * 2), 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Xdvdfs(bytes);
    Xbe(bytes);
    Blocks(bytes);
    Adpcm(bytes);
    return 0;
}
