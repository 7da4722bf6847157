#pragma once

// The game's executable (default.xbe): its bytes and what the boot and the sound hooks read of its
// headers. Every address in the headers is a guest address; the headers themselves are mapped at
// the base address, so a header address is a file offset plus the base.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/xbe_layout.h"

namespace xbe {

// The header fields, keys, magic and the layout the boot checks.
using namespace formats::xbe;

struct Image : Layout {
    std::vector<uint8_t> bytes; // the whole file
    uint32_t title_id = 0;
    std::string title_name; // from the certificate, UTF-8

    // The bytes of the file behind guest range [address, address + size): a pointer into `bytes`
    // when the range lies inside the headers or one section's file data, else null.
    const uint8_t* FileBytesAt(uint32_t address, uint32_t size) const;
};

// Parses and checks an image (ParseLayout), then reads its certificate's title. False with the
// reason when anything is out of place.
bool Parse(std::vector<uint8_t> bytes, Image& image, std::string& error);

// The image the boot loaded; null before the boot. Set once, read-only afterwards.
const Image* Current();
void SetCurrent(Image image);

} // namespace xbe
