// The launcher's title picture: an XBE's $$XTIMAGE section, its XPR0 header and DXT blocks.
#include <QByteArray>
#include <QImage>

#include <cstdint>

#include "launcher/games/title_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QImage image =
        decodeTitleImage(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    (void)image.isNull();
    return 0;
}
