// The game's title image, as the runtime's window icon and the launcher's title picture read it:
// an XBE's $$XTIMAGE section, its XPR0 header and DXT blocks.
#include <cstdint>
#include <span>

#include "formats/title_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    formats::texture::TitleImage image;
    if (formats::texture::DecodeTitleImage({data, size}, image) ==
            formats::texture::TitleImageProblem::None &&
        image.texels.size() != size_t(image.width) * image.height * 4) {
        __builtin_trap();
    }
    return 0;
}
