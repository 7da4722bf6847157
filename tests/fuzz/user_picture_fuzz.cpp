// Picture files the player or a title names (the select-screen background, badges): the bytes
// decoded straight and premultiplied, as the renderer loads them.
#include <stb_image.h>

#include <cstddef>
#include <cstdint>

#include "runtime/gpu/renderer/picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large declared sizes are legitimate, only slow to decode: the size check itself is what
    // the decoder's own test covers.
    int w = 0, h = 0, channels = 0;
    if (size > 0 && stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) &&
        static_cast<int64_t>(w) * h > 1024 * 1024) {
        return 0;
    }
    gpu::DecodePicture(data, size, false);
    gpu::DecodePicture(data, size, true);
    return 0;
}
