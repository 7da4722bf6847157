#pragma once

// A small default.xbe the runtime's boot takes, told apart by `note` in its code section.

#include <string>
#include <vector>

#include "tools/xbe_image/xbe_writer.h"

namespace buildtest {

inline std::string bootableXbe(const std::string& note) {
    xbe_writer::Description d;
    d.entry = 0x00011000;
    d.sections = {{".text", 0x00011000, 0x1000, note}};
    d.kernel_thunk = 0x00011800;
    d.kernel_imports = {49};
    const std::vector<uint8_t> bytes = xbe_writer::Build(d);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace buildtest
