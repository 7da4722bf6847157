#include "launcher/games/title_image.h"

#include <QFile>

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/bc_decode.h"
#include "formats/byte_order.h"
#include "formats/texture_word.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_files.h"
#include "launcher/games/xbe_sections.h"

namespace {

using formats::texture::BcKind;

constexpr qint64 MIN_XPR_BYTES = 32;
constexpr int MIN_SIDE = 4;
constexpr int MAX_SIDE = 1024;

} // namespace

QImage decodeTitleImage(const QByteArray& xbe) {
    const QByteArray section = findXbeSection(xbe, "$$XTIMAGE");
    if (section.size() < MIN_XPR_BYTES || !section.startsWith("XPR0")) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(section.constData());
    const qint64 headerSize = formats::LoadU32(bytes + 8);
    const qint64 dataOffset = formats::LoadU32(bytes + 16);
    const formats::texture::FormatWord word =
        formats::texture::ReadFormatWord(formats::LoadU32(bytes + 24));
    BcKind kind;
    switch (word.format) {
    case formats::texture::FORMAT_DXT1:
        kind = BcKind::Bc1;
        break;
    case formats::texture::FORMAT_DXT3:
        kind = BcKind::Bc2;
        break;
    case formats::texture::FORMAT_DXT5:
        kind = BcKind::Bc3;
        break;
    default:
        return {};
    }
    const qint64 width = qint64(1) << word.log_width;
    const qint64 height = qint64(1) << word.log_height;
    if (width < MIN_SIDE || width > MAX_SIDE || height < MIN_SIDE || height > MAX_SIDE) {
        return {};
    }
    const qint64 rowPitch = (width / 4) * formats::texture::BcBlockBytes(kind);
    const qint64 start = headerSize + dataOffset;
    if (start + rowPitch * (height / 4) > section.size()) {
        return {};
    }
    const std::vector<uint8_t> texels = formats::texture::DecodeBcBlocks(
        bytes + start, uint64_t(rowPitch), uint32_t(width), uint32_t(height), kind);
    // Format_ARGB32 holds each pixel as one 32-bit word, which is B, G, R, A in memory here.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), texels.data() + qint64(y) * width * 4, size_t(width) * 4);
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
