// The runtime's disc mount: the volume, every folder table, then name lookups and file reads
// over what it took.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/files/disc_image.h"
#include "tests/fuzz/disc_image_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteDiscImage(data, size);
    if (path.empty()) {
        return -1;
    }
    std::string error;
    const auto image = files::DiscImage::Open(path, error);
    if (!image) {
        return 0;
    }
    for (uint32_t i = 0; i < image->entryCount(); ++i) {
        const files::DiscImage::Entry& entry = image->entry(i);
        if (entry.folder) {
            image->Find(i, entry.name);
            continue;
        }
        uint8_t head[64];
        image->Read(i, 0, head, sizeof head);
        image->Read(i, entry.size > 8 ? entry.size - 8 : 0, head, 16);
    }
    image->FindPath("default.xbe");
    image->FindPath("a\\b/../c");
    return 0;
}
