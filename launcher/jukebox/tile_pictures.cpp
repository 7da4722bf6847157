/*
 * Draws square tile pictures of a requested pixel size. soundtrackCover and gamePicture use a
 * picture from disk or the game's title image when it can be read and otherwise fall back to
 * drawnCover, which builds a cover from text and a hue. everySoundtrackPicture assembles its tile
 * from soundtrackCover results at half size, while playlistPicture is drawn from scratch. Each
 * painter works on a local pixmap and paints back to front, so the order of the drawing calls
 * matters.
 */
#include "launcher/jukebox/tile_pictures.h"

#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "launcher/games/title_image.h"

namespace jukebox {

namespace {

const QColor PICTURE_TEXT(244, 238, 230);
const QString FAMILY = QStringLiteral("Bahnschrift");

QFont familyFont(int pixels, int weight) {
    QFont font(FAMILY);
    // Sized in pixels, not points, so the text keeps its proportion to the picture whatever the
    // screen's DPI.
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

QFont uiFont(int pixels, bool bold) {
    return familyFont(pixels, bold ? 700 : 400);
}

QPixmap soundtrackCover(const Soundtrack& soundtrack, int size) {
    if (!soundtrack.cover.isEmpty()) {
        const QImage image(soundtrack.cover);
        if (!image.isNull()) {
            QPixmap pixmap(size, size);
            // Shows through wherever the cover picture is transparent.
            pixmap.fill(QColor(16, 16, 19));
            // Expanding makes the shorter side equal to size, and the centred cut below removes
            // the excess of the longer one. A 300 x 200 picture at size 148 scales to 222 x 148
            // and loses 37 pixels on either side.
            const QImage scaled =
                image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            QPainter painter(&pixmap);
            painter.drawImage(
                QPoint(0, 0), scaled,
                QRect((scaled.width() - size) / 2, (scaled.height() - size) / 2, size, size));
            return pixmap;
        }
    }
    // The fixed seed 0 keeps a soundtrack's hue the same from run to run; the id is hashed, so
    // changing the title doesn't recolour the cover.
    const int hue = int(quint64(qHash(QStringView(soundtrack.id), 0)) % 360);
    return drawnCover(soundtrack.label, soundtrack.title, hue, size);
}

QPixmap drawnCover(const QString& text, const QString& footer, int hue, int size) {
    QPixmap pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, QColor::fromHsv(hue, 190, 150));
    gradient.setColorAt(0.55, QColor::fromHsv(hue, 210, 60));
    gradient.setColorAt(1, QColor(12, 10, 12));
    // Covers every pixel, which a new pixmap needs because its content starts out undefined.
    painter.fillRect(QRect(0, 0, size, size), gradient);
    painter.setPen(QColor(255, 255, 255, 26));
    for (int d = -size; d < size; d += 14) {
        painter.drawLine(d, size, size + d, 0);
    }
    // Leaves the bottom free for the footer: at 148 the box ends at 122 and the footer runs from
    // 124 to 142.
    const QRect box(8, 8, size - 16, size - 34);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    QFont font = uiFont(size / 4, true); // ends at the smallest size tried when none fits
    for (int pixels = size / 4; pixels > 10; pixels -= 2) {
        font.setPixelSize(pixels);
        // Word wrap can't break a long single word, so the width is checked as well as the height.
        const QRect need = QFontMetrics(font).boundingRect(box, flags, text);
        if (need.width() <= box.width() && need.height() <= box.height()) {
            break;
        }
    }
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0, 140));
    // A dark copy two pixels down and right is drawn first as a shadow, keeping the text readable
    // on the bright corner of the gradient.
    painter.drawText(box.translated(2, 2), flags, text);
    painter.setPen(PICTURE_TEXT);
    painter.drawText(box, flags, text);
    const QFont small = uiFont(10, false);
    painter.setFont(small);
    painter.setPen(QColor(255, 255, 255, 170));
    painter.drawText(QRect(6, size - 24, size - 12, 18), Qt::AlignCenter,
                     QFontMetrics(small).elidedText(footer, Qt::ElideRight, size - 12));
    return pixmap;
}

QPixmap gamePicture(const QString& gameId, const QString& title, int size) {
    const QImage image = readTitleImage(gameId);
    if (image.isNull()) {
        return drawnCover(QStringLiteral("Original"), title, 352, size);
    }
    QPixmap pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRadialGradient gradient(size / 2, size / 2, size * 0.75);
    gradient.setColorAt(0, QColor(58, 8, 14));
    gradient.setColorAt(1, QColor(12, 12, 14));
    painter.fillRect(QRect(0, 0, size, size), gradient);
    // The image is stretched to the square whatever its own proportions, hence the smooth
    // transform hint above. It sits 4 pixels from the top and 12 from the bottom.
    painter.drawImage(QRect(8, 4, size - 16, size - 16), image);
    return pixmap;
}

QPixmap everySoundtrackPicture(const QList<Soundtrack>& soundtracks, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(20, 16, 18));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int half = size / 2;
    // The first four covers fill the quarters row by row: index 2 goes to the lower left. With
    // fewer soundtracks the remaining quarters keep the plain fill.
    for (int i = 0; i < soundtracks.size() && i < 4; ++i) {
        painter.drawPixmap((i % 2) * half, (i / 2) * half, soundtrackCover(soundtracks[i], half));
    }
    // The translucent red goes over the covers and under the word, so the word stands out from
    // them.
    painter.fillRect(QRect(0, 0, size, size), QColor(90, 8, 18, 120));
    painter.setFont(familyFont(30, 700));
    const QRect all(0, 0, size, size);
    painter.setPen(QColor(0, 0, 0, 150));
    painter.drawText(all.translated(2, 2), Qt::AlignCenter, QStringLiteral("ALL"));
    painter.setPen(PICTURE_TEXT);
    painter.drawText(all, Qt::AlignCenter, QStringLiteral("ALL"));
    return pixmap;
}

QPixmap playlistPicture(int n, int size) {
    QPixmap pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient gradient(0, 0, 0, size);
    gradient.setColorAt(0, QColor(90, 94, 104));
    gradient.setColorAt(1, QColor(28, 30, 36));
    const QRect all(0, 0, size, size);
    painter.fillRect(all, gradient);
    painter.setFont(familyFont(2 * size / 3, 400));
    painter.setPen(QColor(255, 255, 255, 60));
    // The music note is a faint backdrop. Pulling the top edge up by 10 moves its centre up by 5
    // pixels; the playlist name is then drawn across it.
    painter.drawText(all.adjusted(0, -10, 0, 0), Qt::AlignCenter, QString(QChar(0x266B)));
    painter.setFont(familyFont(15, 700));
    painter.setPen(PICTURE_TEXT);
    painter.drawText(all, Qt::AlignCenter, QStringLiteral("My Playlist %1").arg(n));
    return pixmap;
}

} // namespace jukebox
