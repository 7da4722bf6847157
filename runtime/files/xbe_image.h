#pragma once

// The game's executable (default.xbe): its bytes and what the boot and the sound hooks read of its
// headers. Every address in the headers is a guest address; the headers themselves are mapped at
// the base address, so a header address is a file offset plus the base.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/xbe_header.h"

namespace xbe {

// The header fields, keys and magic.
using namespace formats::xbe;

inline constexpr uint32_t MAX_SECTIONS = 256;
inline constexpr uint32_t MAX_KERNEL_IMPORTS = 1024;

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

struct Image {
    std::vector<uint8_t> bytes; // the whole file
    uint32_t base = 0;
    uint32_t headers_size = 0;
    uint32_t image_size = 0;
    uint32_t entry = 0;        // decoded
    uint32_t kernel_thunk = 0; // decoded: guest address of the import table
    bool debug_keys = false;
    uint32_t stack_commit = 0;
    uint32_t title_id = 0;
    std::string title_name;        // from the certificate, UTF-8
    std::vector<Section> sections; // in file order
    Tls tls;
    std::vector<uint32_t> kernel_imports; // ordinals, in thunk order (read from the file)

    // The bytes of the file behind guest range [address, address + size): a pointer into `bytes`
    // when the range lies inside the headers or one section's file data, else null.
    const uint8_t* FileBytesAt(uint32_t address, uint32_t size) const;
};

// Parses and checks an image: magic, header and section ranges inside the file and inside the
// 32-bit space, sections inside the image, an entry inside a section, the import table readable
// and ended. False with the reason when anything is out of place.
bool Parse(std::vector<uint8_t> bytes, Image& image, std::string& error);

// The image the boot loaded; null before the boot. Set once, read-only afterwards.
const Image* Current();
void SetCurrent(Image image);

} // namespace xbe
