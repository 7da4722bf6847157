/*
 * Writes and reads the display file as a 28-byte header of seven words followed by pixels and
 * name. Encode lays the words out in the order whose offsets Parse reads back, so the two must
 * change together. Parse checks everything before it touches its output, so a refused file leaves
 * that as it was.
 */
#include "formats/display_file.h"

#include "formats/byte_order.h"

namespace formats::display {

namespace {

uint32_t Get(std::string_view bytes, size_t at) {
    // There is no bounds check here; Parse tests the header length before its first call.
    return LoadU32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

} // namespace

uint64_t PixelBytes(uint32_t size) {
    // Each field is stored less one, so the result is at least 64 and at most 4096 * 16384 bytes,
    // which is why a file with no pixels is refused.
    return (uint64_t{(size >> 12) & 0xFFF} + 1) * ((uint64_t{size >> 24} + 1) * 64);
}

std::string Encode(uint32_t common, uint32_t format, uint32_t size, bool marked,
                   std::string_view pixels, std::string_view name) {
    std::string bytes(HEADER_BYTES, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data());
    const uint32_t words[7] = {MAGIC,
                               common,
                               format,
                               size,
                               static_cast<uint32_t>(pixels.size()),
                               marked ? 1u : 0u,
                               static_cast<uint32_t>(name.size())};
    for (uint32_t i = 0; i < 7; ++i) {
        StoreU32(p + 4 * i, words[i]);
    }
    bytes.append(pixels);
    bytes.append(name);
    return bytes;
}

bool Parse(std::string_view bytes, File& out, std::string& why) {
    if (bytes.size() < HEADER_BYTES) {
        why = "it is shorter than its header";
        return false;
    }
    if (Get(bytes, 0) != MAGIC) {
        why = "it does not start with DPSP";
        return false;
    }
    const uint32_t size = Get(bytes, 12);
    // The lengths are widened to 64 bits so that adding them to the header size cannot wrap and
    // match a short file by accident.
    const uint64_t n = Get(bytes, 16);
    const uint32_t marked = Get(bytes, 20);
    const uint64_t m = Get(bytes, 24);
    if (n != PixelBytes(size)) {
        why = "its pixel count does not match its size word";
        return false;
    }
    if (marked > 1 || m > MAX_NAME_BYTES) {
        why = "its flag or name length is out of range";
        return false;
    }
    if (HEADER_BYTES + n + m != bytes.size()) {
        why = "its length does not match its header";
        return false;
    }
    out.common = Get(bytes, 4);
    out.format = Get(bytes, 8);
    out.size = size;
    out.marked = marked != 0;
    out.pixels = std::string(bytes.substr(HEADER_BYTES, static_cast<size_t>(n)));
    out.name = std::string(bytes.substr(HEADER_BYTES + static_cast<size_t>(n)));
    return true;
}

} // namespace formats::display
