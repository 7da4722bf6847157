#include "launcher/games/title_image.h"

#include <QFile>

#include <array>
#include <cstdint>

#include "launcher/core/settings.h"
#include "launcher/games/game_files.h"
#include "launcher/games/xbe_sections.h"

namespace {

constexpr qint64 MIN_XPR_BYTES = 32;
constexpr uint32_t FORMAT_DXT1 = 0x0C;
constexpr uint32_t FORMAT_DXT3 = 0x0E;
constexpr uint32_t FORMAT_DXT5 = 0x0F;
constexpr int MIN_SIDE = 4;
constexpr int MAX_SIDE = 1024;

uint32_t u32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

Rgba expand565(uint16_t c) {
    return {((c >> 11) & 31) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31, 255};
}

Rgba mix(const Rgba& x, int wx, const Rgba& y, int wy, int d) {
    return {(wx * x.r + wy * y.r) / d, (wx * x.g + wy * y.g) / d, (wx * x.b + wy * y.b) / d,
            (wx * x.a + wy * y.a) / d};
}

std::array<Rgba, 4> blockColours(const uint8_t* p, bool dxt1) {
    const uint16_t c0 = static_cast<uint16_t>(p[0] | (p[1] << 8));
    const uint16_t c1 = static_cast<uint16_t>(p[2] | (p[3] << 8));
    std::array<Rgba, 4> colours{expand565(c0), expand565(c1)};
    if (c0 > c1 || !dxt1) {
        colours[2] = mix(colours[0], 2, colours[1], 1, 3);
        colours[3] = mix(colours[0], 1, colours[1], 2, 3);
    } else {
        colours[2] = mix(colours[0], 1, colours[1], 1, 2);
        colours[3] = Rgba{};
    }
    return colours;
}

std::array<int, 16> dxt3Alpha(const uint8_t* p) {
    std::array<int, 16> alpha{};
    for (int k = 0; k < 8; ++k) {
        alpha[2 * k] = (p[k] & 0x0F) * 17;
        alpha[2 * k + 1] = (p[k] >> 4) * 17;
    }
    return alpha;
}

std::array<int, 16> dxt5Alpha(const uint8_t* p) {
    const int a0 = p[0];
    const int a1 = p[1];
    uint64_t codes = 0;
    for (int k = 0; k < 6; ++k) {
        codes |= static_cast<uint64_t>(p[2 + k]) << (8 * k);
    }
    std::array<int, 16> alpha{};
    for (int k = 0; k < 16; ++k) {
        const int c = static_cast<int>((codes >> (3 * k)) & 7);
        if (c == 0) {
            alpha[k] = a0;
        } else if (c == 1) {
            alpha[k] = a1;
        } else if (a0 > a1) {
            alpha[k] = ((8 - c) * a0 + (c - 1) * a1) / 7;
        } else if (c <= 5) {
            alpha[k] = ((6 - c) * a0 + (c - 1) * a1) / 5;
        } else {
            alpha[k] = c == 6 ? 0 : 255;
        }
    }
    return alpha;
}

} // namespace

QImage decodeTitleImage(const QByteArray& xbe) {
    const QByteArray section = findXbeSection(xbe, "$$XTIMAGE");
    if (section.size() < MIN_XPR_BYTES || !section.startsWith("XPR0")) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(section.constData());
    const qint64 headerSize = u32At(bytes + 8);
    const qint64 dataOffset = u32At(bytes + 16);
    const uint32_t formatWord = u32At(bytes + 24);
    const uint32_t format = (formatWord >> 8) & 0xFF;
    if (format != FORMAT_DXT1 && format != FORMAT_DXT3 && format != FORMAT_DXT5) {
        return {};
    }
    const qint64 width = qint64(1) << ((formatWord >> 20) & 0xF);
    const qint64 height = qint64(1) << ((formatWord >> 24) & 0xF);
    if (width < MIN_SIDE || width > MAX_SIDE || height < MIN_SIDE || height > MAX_SIDE) {
        return {};
    }
    const bool dxt1 = format == FORMAT_DXT1;
    const qint64 blockBytes = dxt1 ? 8 : 16;
    const qint64 start = headerSize + dataOffset;
    if (start + (width / 4) * (height / 4) * blockBytes > section.size()) {
        return {};
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    for (qint64 by = 0; by < height / 4; ++by) {
        for (qint64 bx = 0; bx < width / 4; ++bx) {
            const uint8_t* block = bytes + start + (by * (width / 4) + bx) * blockBytes;
            const uint8_t* colour = dxt1 ? block : block + 8;
            const std::array<Rgba, 4> colours = blockColours(colour, dxt1);
            const uint32_t indices = u32At(colour + 4);
            std::array<int, 16> alpha{};
            if (format == FORMAT_DXT3) {
                alpha = dxt3Alpha(block);
            } else if (format == FORMAT_DXT5) {
                alpha = dxt5Alpha(block);
            }
            for (int k = 0; k < 16; ++k) {
                Rgba pixel = colours[(indices >> (2 * k)) & 3];
                if (!dxt1) {
                    pixel.a = alpha[k];
                }
                image.setPixel(static_cast<int>(4 * bx + k % 4), static_cast<int>(4 * by + k / 4),
                               qRgba(pixel.r, pixel.g, pixel.b, pixel.a));
            }
        }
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
