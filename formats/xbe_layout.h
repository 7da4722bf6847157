#pragma once

// What the boot takes of an Xbox executable (XBE) before it maps it: the header, section and
// import ranges checked against the file and the 32-bit space. The runtime boots only an image
// this accepts, and the launcher refuses to install one it does not, in the same words.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/xbe_header.h"

namespace formats::xbe {

inline constexpr uint32_t MAX_SECTIONS = 256;
inline constexpr uint32_t MAX_KERNEL_IMPORTS = 1024;
// Ordinals of the console kernel's export table run below this.
inline constexpr uint32_t KERNEL_ORDINAL_LIMIT = 400;

struct Section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t file_offset = 0;
    uint32_t file_size = 0;
    uint32_t flags = 0;
};

struct Tls {
    bool present = false;
    uint32_t data_start = 0; // template, guest addresses
    uint32_t data_end = 0;
    uint32_t index_address = 0;
    uint32_t callbacks = 0;
    uint32_t zero_fill = 0;
};

struct Layout {
    uint32_t base = 0;
    uint32_t headers_size = 0;
    uint32_t image_size = 0;
    uint32_t entry = 0;        // decoded
    uint32_t kernel_thunk = 0; // decoded: guest address of the import table
    bool debug_keys = false;
    uint32_t stack_commit = 0;
    uint32_t certificate = 0;      // header address
    std::vector<Section> sections; // in file order
    Tls tls;
    std::vector<uint32_t> kernel_imports; // ordinals, in thunk order (read from the file)
};

// The bytes of the file behind guest range [address, address + size): inside the headers or one
// section's file data, else null.
const uint8_t* FileBytesAt(std::span<const uint8_t> bytes, const Layout& layout, uint32_t address,
                           uint32_t size);

// Checks an image: magic, header and section ranges inside the file and inside the 32-bit space,
// sections inside the image, an entry inside a section, the import table readable and ended.
// False with the reason ("the file does not start with XBEH") when anything is out of place.
bool ParseLayout(std::span<const uint8_t> bytes, Layout& layout, std::string& error);

} // namespace formats::xbe
