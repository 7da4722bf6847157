#pragma once

// The launcher's one dark look. GUI thread only (pixmaps).

#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

QPalette darkPalette();
QString styleSheet();
// The font families the style sheet names ("Segoe UI", "Bahnschrift", "Consolas"), mapped to
// the installed stand-ins.
void installFontSubstitutes();

QIcon appIcon();
QPixmap logoPixmap(int height);

// "Elder God" -> "elder-god": letters and digits kept, blanks and dashes as single dashes.
QString rankSlug(const QString& title);
// The rank's badge at a logical height; a null pixmap when there is none (kept, so a missing
// badge is looked for once).
QPixmap rankIcon(const QString& title, int height);

// "wifi", "ethernet", "other" or anything else.
QPixmap connectionIcon(const QString& type, int size);
QString connectionLabel(const QString& type);
