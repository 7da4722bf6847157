#pragma once

// Writes Xbox executables (XBE) from a description, for the test title and for tests of the
// runtime's reader: the image header, a certificate, the section headers and their names in the
// header block at the base address, then each section's file data on a page of its own.

#include <cstdint>
#include <string>
#include <vector>

namespace xbe_writer {

struct Section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0; // at least the data's size; the rest reads zero
    std::string data;
    uint32_t flags = 0x6; // writable, preload
};

struct Description {
    uint32_t base = 0x00010000;
    uint32_t entry = 0;
    std::vector<Section> sections;
    uint32_t kernel_thunk = 0;            // guest address inside a section's data
    std::vector<uint32_t> kernel_imports; // ordinals, written there with the high bit, then 0
    uint32_t tls_directory = 0;           // guest address of a TLS directory in a section, or 0
    uint32_t stack_commit = 0x10000;
    uint32_t title_id = 0;
    std::string title_name; // ASCII
    bool debug_keys = false;
};

// Offsets of the header block, for tests that damage an image.
inline constexpr uint32_t CERTIFICATE_OFFSET = 0x178;
inline constexpr uint32_t CERTIFICATE_BYTES = 0x1D0;
inline constexpr uint32_t SECTION_HEADERS_OFFSET = CERTIFICATE_OFFSET + CERTIFICATE_BYTES;

// The file's bytes. Section data placed at the thunk address is overwritten by the imports.
std::vector<uint8_t> Build(const Description& description);

} // namespace xbe_writer
