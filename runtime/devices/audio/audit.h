#pragma once

// The library audit: which of the game's own DirectSound functions translated code can still
// reach, from the executable's ".XTLID" records (8 bytes each: function id, guest address).

#include <cstdint>
#include <string>

namespace xbe {
struct Image;
}

namespace dsound {

// " %05X at %08X" per record whose id is a DirectSound function (0xB0000..0xBFFFF), whose address
// lies in the section holding the creation hook's address, has a translated function, and is not
// hooked (nor a jump straight to a hooked address). Empty when nothing is reachable.
std::string AuditText(const xbe::Image& image);

} // namespace dsound
