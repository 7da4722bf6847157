/*
 * Reads the primary monitor's name and modes from the host layer and hands them on as Qt values.
 * displayModes sends the raw list through orderDisplayModes, which needs no monitor and can be
 * used on any list.
 */
#include "launcher/core/display_modes.h"

#include <algorithm>

#include "host/display_modes/display_modes.h"

namespace {

constexpr int MIN_WIDTH = 640;
constexpr int MIN_HEIGHT = 480;

} // namespace

QString primaryMonitorDevice() {
    return QString::fromStdString(host::display_modes::PrimaryOutput());
}

QSize currentDesktopMode() {
    if (const auto mode = host::display_modes::DesktopMode()) {
        return {mode->width, mode->height};
    }
    // A default QSize is invalid, so callers can tell an unknown mode by isValid().
    return {};
}

QList<QSize> orderDisplayModes(const QList<QSize>& modes) {
    QList<QSize> out;
    for (const QSize& mode : modes) {
        if (mode.width() >= MIN_WIDTH && mode.height() >= MIN_HEIGHT && !out.contains(mode)) {
            out.append(mode);
        }
    }
    // Most pixels first, the wider one on a tie: 1280x720 and 960x960 both have 921600, so
    // 1280x720 leads. Repeats are already gone, so no two entries compare equal.
    std::sort(out.begin(), out.end(), [](const QSize& a, const QSize& b) {
        const qint64 pixelsA = qint64{a.width()} * a.height();
        const qint64 pixelsB = qint64{b.width()} * b.height();
        return pixelsA != pixelsB ? pixelsA > pixelsB : a.width() > b.width();
    });
    return out;
}

QList<QSize> displayModes() {
    QList<QSize> modes;
    for (const auto& mode : host::display_modes::PrimaryModes()) {
        modes.append(QSize(mode.width, mode.height));
    }
    return orderDisplayModes(modes);
}
