// Sections the executable loads on demand: XeLoadSection puts a section's bytes from the image
// file at its address and zeroes the rest of its room; each section header in guest memory keeps
// its reference count (+24) and points to the 16-bit counts of the pages it shares with its
// neighbours (+28, +32), as the console's loader keeps them.

#include <cstring>
#include <mutex>

#include "formats/xbe_header.h"
#include "runtime/files/boot.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/export_support.h"

namespace kernel {
namespace {

constexpr uint32_t SECTION_REFERENCE_COUNT_AT = 24;
constexpr uint32_t SECTION_HEAD_SHARED_COUNT_AT = 28;
constexpr uint32_t SECTION_TAIL_SHARED_COUNT_AT = 32;

std::mutex sections_lock;

struct GuestSection {
    uint32_t header = 0;
    uint32_t reference_count = 0;
    const xbe::Section* section = nullptr;
};

// The image's section whose header the guest passed; false when the header is not readable or
// describes no section of the loaded image.
bool findSection(uint32_t header, GuestSection& found) {
    uint8_t bytes[formats::xbe::SECTION_HEADER_BYTES];
    const xbe::Image* image = xbe::Current();
    if (image == nullptr || !guest::ReadBytes(header, bytes, sizeof bytes)) {
        return false;
    }
    const auto field = [&](uint32_t at) {
        uint32_t value;
        std::memcpy(&value, bytes + at, 4);
        return value;
    };
    for (const xbe::Section& section : image->sections) {
        if (section.virtual_address == field(formats::xbe::SECTION_VIRTUAL_ADDRESS_AT) &&
            section.virtual_size == field(formats::xbe::SECTION_VIRTUAL_SIZE_AT) &&
            section.file_offset == field(formats::xbe::SECTION_FILE_OFFSET_AT) &&
            section.file_size == field(formats::xbe::SECTION_FILE_SIZE_AT)) {
            found = {header, field(SECTION_REFERENCE_COUNT_AT), &section};
            return true;
        }
    }
    return false;
}

void changeSharedCounts(uint32_t header, int change) {
    for (const uint32_t at : {SECTION_HEAD_SHARED_COUNT_AT, SECTION_TAIL_SHARED_COUNT_AT}) {
        uint32_t pointer = 0;
        uint16_t count = 0;
        if (guest::Read32(header + at, pointer) && pointer != 0 && guest::Read(pointer, count)) {
            guest::Write(pointer, static_cast<uint16_t>(count + change));
        }
    }
}

void xeLoadSection(X86Context& c, uint8_t*) {
    std::lock_guard guard(sections_lock);
    GuestSection found;
    if (!findSection(guest::Arg(c, 0), found)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    if (found.reference_count == 0) {
        const xbe::Section& section = *found.section;
        const xbe::Image& image = *xbe::Current();
        const uint32_t file_bytes = std::min(section.file_size, section.virtual_size);
        if (!guest::FillBytes(section.virtual_address, 0, section.virtual_size) ||
            !guest::WriteBytes(section.virtual_address, image.bytes.data() + section.file_offset,
                               file_bytes)) {
            c.eax = STATUS_ACCESS_VIOLATION;
            return;
        }
        changeSharedCounts(found.header, +1);
    }
    guest::Write32(found.header + SECTION_REFERENCE_COUNT_AT, found.reference_count + 1);
    c.eax = STATUS_SUCCESS;
}

// The last unload leaves the pages committed with their bytes (the image is one reservation);
// the next load writes them afresh.
void xeUnloadSection(X86Context& c, uint8_t*) {
    std::lock_guard guard(sections_lock);
    GuestSection found;
    if (!findSection(guest::Arg(c, 0), found) || found.reference_count == 0) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    guest::Write32(found.header + SECTION_REFERENCE_COUNT_AT, found.reference_count - 1);
    if (found.reference_count == 1) {
        changeSharedCounts(found.header, -1);
    }
    c.eax = STATUS_SUCCESS;
}

} // namespace

void RegisterSectionExports() {
    RegisterFunction("XeLoadSection", xeLoadSection, CC::Stdcall, 1);
    RegisterFunction("XeUnloadSection", xeUnloadSection, CC::Stdcall, 1);
}

} // namespace kernel
