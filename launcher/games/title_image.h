#pragma once

// A game's title picture, decoded from its XBE.

#include <QByteArray>
#include <QImage>
#include <QString>

// The title picture of an XBE held in memory: the DXT1/3/5 texture of its XPR0 resource in the
// $$XTIMAGE section, top mip level only. A null image when it cannot be decoded; every offset is
// checked in 64 bits against the section's bytes.
QImage decodeTitleImage(const QByteArray& xbe);

// The title picture of the default.xbe that belongs to the game's runtime, or a null image.
QImage readTitleImage(const QString& gameId);
