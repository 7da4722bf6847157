#pragma once

// display.bin: the front buffer a process leaves for the next one after a relaunch. Little-endian:
// magic "DPSP", the surface's Common, Format and Size words, the pixel byte count n, the marked
// flag, the name length m; then n pixel bytes and m name bytes without a terminator.

#include <cstdint>
#include <string>
#include <string_view>

namespace formats::display {

inline constexpr uint32_t MAGIC = 0x50535044; // "DPSP"
inline constexpr uint32_t HEADER_BYTES = 28;
inline constexpr uint32_t MAX_NAME_BYTES = 4096;

struct File {
    uint32_t common = 0;
    uint32_t format = 0;
    uint32_t size = 0; // width - 1, height - 1, pitch / 64 - 1 in bits 0-11, 12-23, 24-31
    bool marked = false;
    std::string pixels;
    std::string name;
};

// Pixel bytes the Size word names: height x pitch.
uint64_t PixelBytes(uint32_t size);

// The file's bytes; the caller gives PixelBytes(size) pixel bytes.
std::string Encode(uint32_t common, uint32_t format, uint32_t size, bool marked,
                   std::string_view pixels, std::string_view name);

// False with the reason for bytes that are not such a file (wrong magic, a pixel count that does
// not match the Size word, a flag other than 0 and 1, a name over MAX_NAME_BYTES, a length that
// does not match the header).
bool Parse(std::string_view bytes, File& out, std::string& why);

} // namespace formats::display
