// default.xbe: the header checks, then what the boot does with an image it took (mapped into
// guest memory, imports bound, the TLS index slot cleared), then the image's range freed again.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/files/boot.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"

namespace {

// The console has 64 MB; larger images would only measure how fast pages are zeroed.
constexpr uint32_t MAX_MAPPED_BYTES = 64u << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kernel::InitExports();
    return memory::Reserve() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xbe::Image image;
    std::string why;
    if (!xbe::Parse(std::vector<uint8_t>(data, data + size), image, why)) {
        return 0;
    }
    (void)image.FileBytesAt(image.entry, 16);
    if (image.image_size > MAX_MAPPED_BYTES) {
        return -1;
    }
    if (kernel::LoadImage(image)) {
        uint32_t base = image.base;
        uint32_t bytes = 0;
        memory::FreeVirtual(base, bytes, memory::MEM_RELEASE);
    }
    return 0;
}
