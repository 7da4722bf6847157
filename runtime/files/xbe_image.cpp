/*
 * Turns the bytes of an executable into an Image and holds the one in use. Parse clears the
 * output, moves the bytes in, lets ParseLayout check them and only then reads the title from the
 * certificate. SetCurrent destroys the image held before, so pointers taken from Current end with
 * it.
 */
#include "runtime/files/xbe_image.h"

#include <memory>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_string.h"

namespace xbe {
namespace {

static_assert(KERNEL_ORDINAL_LIMIT == kernel::EXPORT_COUNT);

std::unique_ptr<Image> g_current;

void parseCertificate(Image& image) {
    constexpr uint64_t name_end = CERT_TITLE_NAME_AT + 2 * CERT_TITLE_NAME_UNITS;
    if (image.certificate < image.base) {
        return;
    }
    const uint64_t offset = uint64_t{image.certificate} - image.base;
    // The offset is checked first so that the subtraction cannot wrap. A certificate outside the
    // headers leaves the id 0 and the title empty, and Parse still succeeds.
    if (offset > image.headers_size || name_end > image.headers_size - offset) {
        return;
    }
    image.title_id = formats::LoadU32(image.bytes.data() + offset + CERT_TITLE_ID_AT);
    for (uint64_t at = offset + CERT_TITLE_NAME_AT; at < offset + name_end; at += 2) {
        const uint32_t unit = image.bytes[at] | image.bytes[at + 1] << 8;
        if (unit == 0) {
            break;
        }
        // Surrogates are not paired: each half becomes U+FFFD.
        kernel::AppendUtf8(image.title_name, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
}

} // namespace

const uint8_t* Image::FileBytesAt(uint32_t address, uint32_t size) const {
    return formats::xbe::FileBytesAt(bytes, *this, address, size);
}

bool Parse(std::vector<uint8_t> bytes, Image& image, std::string& error) {
    image = Image{};
    image.bytes = std::move(bytes);
    if (!ParseLayout(image.bytes, image, error)) {
        return false;
    }
    parseCertificate(image);
    return true;
}

const Image* Current() {
    return g_current.get();
}

void SetCurrent(Image image) {
    g_current = std::make_unique<Image>(std::move(image));
}

} // namespace xbe
