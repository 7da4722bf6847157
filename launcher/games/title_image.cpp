/*
 * Turns an XBE's bytes into a QImage: the reader finds and loads the game's file, then hands it to
 * the decoder, whose texels are copied into the image. A missing path, a file that does not open
 * and a failed decode all end in a null image.
 */
#include "launcher/games/title_image.h"

#include <QFile>

#include <cstdint>
#include <cstring>
#include <span>

#include "formats/title_image.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_files.h"

QImage decodeTitleImage(const QByteArray& xbe) {
    formats::texture::TitleImage decoded;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xbe.constData()),
                                         size_t(xbe.size()));
    if (formats::texture::DecodeTitleImage(bytes, decoded) !=
        formats::texture::TitleImageProblem::None) {
        return {};
    }
    // Format_ARGB32 holds each pixel as one 32-bit word, which is B, G, R, A in memory here.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    QImage image(static_cast<int>(decoded.width), static_cast<int>(decoded.height),
                 QImage::Format_ARGB32);
    const size_t row_bytes = size_t(decoded.width) * 4;
    // Rows are copied one by one because QImage sets its own row stride, while the source is
    // packed at width * 4 bytes: in a picture 128 wide, row 2 starts at byte 1024.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), decoded.texels.data() + size_t(y) * row_bytes, row_bytes);
    }
    return image;
}

QImage readTitleImage(const QString& gameId) {
    const QString path = defaultXbePath(settings::gameExe(gameId));
    if (path.isEmpty()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return decodeTitleImage(file.readAll());
}
