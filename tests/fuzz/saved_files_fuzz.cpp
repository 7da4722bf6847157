// What a previous process hands over: display.bin, and the launch path a launch.bin page holds
// (the edition image it names).
#include <cstdint>
#include <string>

#include "runtime/files/boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    kernel::SavedDisplayFile display;
    std::string why;
    kernel::ParseDisplayFile(bytes, display, why);
    // A launch page holds the launch type, the title id and then the launch path.
    if (size > 8) {
        std::string path = bytes.substr(8, 520);
        path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
        kernel::FindRecompiledImage(path);
    }
    return 0;
}
