// The pad script of the edition's INPUT variable: every entry it keeps names a port from -1 to 8
// and only known bits, and the grammar never reads past the text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/training/pads/pads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const pads::ScriptPress& press : pads::ParseScript(text, "TQB_INPUT")) {
        if (press.port < -1 || press.port > 8 || (press.digital & ~0xFFu) != 0) {
            std::abort();
        }
    }
    return 0;
}
