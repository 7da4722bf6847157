/*
 * Lists the DirectSound functions of the executable that translated code could still run in place
 * of a hook. AuditText first finds the section that contains the creation hook's address, then
 * walks the ".XTLID" records and keeps those that point into that section at a translated
 * function. Hooked drops the addresses that are replaced directly, and a decoded jump drops those
 * that lead straight to a hook.
 */
#include "runtime/devices/audio/audit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/devices/audio/hooks.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"

namespace dsound {

namespace {

constexpr uint32_t RECORD_BYTES = 8;
constexpr uint32_t FIRST_LIBRARY_ID = 0xB0000;
constexpr uint32_t LAST_LIBRARY_ID = 0xBFFFF;
constexpr uint8_t JUMP_REL32 = 0xE9;

bool Hooked(uint32_t address) {
    const uint32_t* first = SOUND_EDITION.hookedAddresses;
    return std::find(first, first + SOUND_EDITION.hookedCount, address) !=
           first + SOUND_EDITION.hookedCount;
}

} // namespace

std::string AuditText(const xbe::Image& image) {
    // If no section holds the creation hook, both bounds stay 0, each record fails the range test
    // and the text is empty.
    uint64_t code_first = 0, code_end = 0;
    const uint32_t creation = SOUND_EDITION.creationHookAddress;
    for (const xbe::Section& section : image.sections) {
        const uint64_t first = section.virtual_address;
        const uint64_t end = first + section.virtual_size;
        if (creation >= first && creation < end) {
            code_first = first;
            code_end = end;
        }
    }
    std::string text;
    for (const xbe::Section& section : image.sections) {
        if (section.name != ".XTLID") {
            continue;
        }
        // A record must fit whole in the section's virtual size, its file size and the image
        // bytes, so a cut-off last record is not read.
        for (uint64_t at = 0;
             at + RECORD_BYTES <= section.virtual_size && at + RECORD_BYTES <= section.file_size &&
             section.file_offset + at + RECORD_BYTES <= image.bytes.size();
             at += RECORD_BYTES) {
            uint32_t id, address;
            std::memcpy(&id, image.bytes.data() + section.file_offset + at, 4);
            std::memcpy(&address, image.bytes.data() + section.file_offset + at + 4, 4);
            if (id < FIRST_LIBRARY_ID || id > LAST_LIBRARY_ID || address < code_first ||
                address >= code_end || lookupGuestFunction(address) == nullptr || Hooked(address)) {
                continue;
            }
            if (guest::ReadOr<uint8_t>(address) == JUMP_REL32 && memory::IsCommitted(address, 5)) {
                // The displacement counts from the end of the 5-byte jump, and unsigned wrapping
                // handles backward jumps: 0x20000 with 0xFFFFFF00 gives 0x1FF05.
                const uint32_t target = address + 5 + guest::ReadOr<uint32_t>(address + 1);
                if (Hooked(target)) {
                    continue;
                }
            }
            char entry[32];
            std::snprintf(entry, sizeof entry, " %05X at %08X", id, address);
            text += entry;
        }
    }
    return text;
}

} // namespace dsound
