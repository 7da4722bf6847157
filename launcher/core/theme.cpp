/*
 * Supplies the colours, fonts, pictures and connection texts of the launcher's look. Pictures come
 * from two sources: the logo and rank badges are read from compiled-in resources, which must be
 * registered first, while the connection icons are painted by code. Both are made at the screen's
 * pixel ratio and tagged with it, so callers give and get sizes in logical pixels. Rank titles are
 * turned into slugs that serve as file name and as part of the cache key.
 */
#include "launcher/core/theme.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>

// Outside any namespace: the resource initialiser is a global function.
static void initArtResources() {
    // The static makes the registration run once, however many callers ask. Each function that
    // reads a :/logo or :/ranks path calls this first, as an unregistered resource loads as a null
    // image.
    static const bool registered = [] {
        Q_INIT_RESOURCE(launcher_art);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

qreal pixelRatio() {
    // Before the application object exists there is no ratio to ask for, so 1.0 is used.
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

// The width follows the image's proportions. A height of 64 at ratio 1.5 gives 96 real pixels;
// setting the ratio on the pixmap makes it still take up 64 logical ones.
QPixmap scaledTo(const QImage& image, int height, qreal ratio) {
    const int pixels = static_cast<int>(std::lround(height * ratio));
    QPixmap pixmap = QPixmap::fromImage(image.scaledToHeight(pixels, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

QPalette darkPalette() {
    QPalette palette;
    const QColor text(233, 228, 220);
    palette.setColor(QPalette::Window, QColor(12, 12, 14));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(16, 16, 19));
    palette.setColor(QPalette::AlternateBase, QColor(21, 21, 25));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(30, 30, 35));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(142, 14, 28));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(26, 26, 31));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(111, 105, 100));
    palette.setColor(QPalette::Mid, QColor(36, 36, 42));
    // setColor() without a group writes all groups, so the disabled colours must come after the
    // general ones or they would be overwritten.
    const QColor disabled(106, 102, 98);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    return palette;
}

void installFontSubstitutes() {
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"));
    QFont::insertSubstitution(QStringLiteral("Bahnschrift"), QStringLiteral("OSP-DIN"));
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("Inconsolata"));
}

QIcon appIcon() {
    initArtResources();
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/logo/icon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QPixmap logoPixmap(int height) {
    initArtResources();
    return scaledTo(QImage(QStringLiteral(":/logo/brux-logo.png")), height, pixelRatio());
}

// Only ASCII letters and digits survive, as the result names a resource file; other characters are
// dropped without leaving a dash, so "Rank: II" gives "rank-ii".
QString rankSlug(const QString& title) {
    QString slug;
    for (const QChar c : title.trimmed().toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            slug.append(c);
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('-')) && !slug.isEmpty() &&
                   !slug.endsWith(QLatin1Char('-'))) {
            // Added only after a kept character and never twice in a row, so "A - B" gives "a-b"
            // and a leading dash vanishes.
            slug.append(QLatin1Char('-'));
        }
    }
    // The trim at the start removes outer blanks only. "Elder -!" still reaches this point as
    // "elder-" and ends as "elder".
    while (slug.endsWith(QLatin1Char('-'))) {
        slug.chop(1);
    }
    return slug;
}

QPixmap rankIcon(const QString& title, int height) {
    const QString slug = rankSlug(title);
    if (slug.isEmpty() || height <= 0) {
        return {};
    }
    static QHash<QString, QPixmap> cache;
    const qreal ratio = pixelRatio();
    // The ratio is part of the key, for example "elder-god/24/1.5", so a change of scaling makes a
    // new pixmap instead of reusing a blurred one. A slug holds neither % nor /, so the chained
    // arg() calls and the parts of the key cannot be confused.
    const QString key = QStringLiteral("%1/%2/%3").arg(slug).arg(height).arg(ratio, 0, 'g');
    if (const auto it = cache.constFind(key); it != cache.constEnd()) {
        return it.value();
    }
    initArtResources();
    QPixmap pixmap;
    const QImage source(QStringLiteral(":/ranks/%1.png").arg(slug));
    if (!source.isNull()) {
        pixmap = scaledTo(source, height, ratio);
    }
    cache.insert(key, pixmap);
    return pixmap;
}

// The comparison is exact, so "WiFi" falls through to the unknown text like any unlisted type.
QString connectionLabel(const QString& type) {
    if (type == QLatin1String("wifi")) {
        return QApplication::translate("Theme", "Wi-Fi");
    }
    if (type == QLatin1String("ethernet")) {
        return QApplication::translate("Theme", "Wired (Ethernet)");
    }
    if (type == QLatin1String("other")) {
        return QApplication::translate("Theme", "Other connection");
    }
    return QApplication::translate("Theme", "Connection type unknown");
}

// Only "wifi" and "ethernet" have a picture; the rest, "other" included, get a null pixmap
// although connectionLabel() has a text for them.
QPixmap connectionIcon(const QString& type, int size) {
    const bool wifi = type == QLatin1String("wifi");
    if (!wifi && type != QLatin1String("ethernet")) {
        return {};
    }
    const qreal ratio = pixelRatio();
    QPixmap pixmap(static_cast<int>(std::lround(size * ratio)),
                   static_cast<int>(std::lround(size * ratio)));
    // Set before the painter opens, so the drawing below works in logical units: size 16 at ratio
    // 1.5 is a 24 pixel square drawn as 16 by 16.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    if (wifi) {
        const QColor colour(240, 179, 90);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The dot and the three arcs share this centre. With s = 100 it lies at (50, 84), and the
        // outer arc of radius 74 with its pen 10 wide reaches up to y = 5, just inside the
        // picture.
        const QPointF centre(0.5 * s, 0.84 * s);
        painter.drawEllipse(centre, 0.085 * s, 0.085 * s);
        painter.setPen(QPen(colour, 0.1 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        for (const qreal radius : {0.3 * s, 0.52 * s, 0.74 * s}) {
            const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: from
            // 45 over 90 degrees is the quarter circle facing up.
            painter.drawArc(box, 45 * 16, 90 * 16);
        }
    } else {
        const QColor colour(124, 198, 122);
        const qreal width = 0.16 * s;
        const qreal gap = 0.08 * s;
        // Centres the four bars. With s = 100 they are 16 wide with gaps of 8, which leaves 6 on
        // each side: the bars start at 6, 30, 54 and 78.
        const qreal left = (s - 4 * width - 3 * gap) / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (int i = 0; i < 4; ++i) {
            // The bars grow as 30, 50, 70 and 90 for s = 100 and all stand on y = 92, so the
            // tallest starts at y = 2.
            const qreal height = (0.3 + 0.2 * i) * s;
            const QRectF bar(left + i * (width + gap), 0.92 * s - height, width, height);
            painter.drawRoundedRect(bar, width / 4, width / 4);
        }
    }
    return pixmap;
}
