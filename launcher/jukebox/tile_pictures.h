#pragma once

// The square pictures of the music page's set tiles, rendered once per tile rebuild. GUI thread.

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>

#include "launcher/jukebox/soundtrack.h"

namespace jukebox {

// The page's one font family at a pixel size, bold (700) or regular (400).
QFont uiFont(int pixels, bool bold);

// The cover cut to a square; a drawn cover of the label when there is no readable picture.
QPixmap soundtrackCover(const Soundtrack& soundtrack, int size);
// A gradient with hatching and the text at the largest size that fits (37 down to 11 at 148).
QPixmap drawnCover(const QString& text, const QString& footer, int hue, int size);
QPixmap gamePicture(const QString& gameId, const QString& title, int size);
QPixmap everySoundtrackPicture(const QList<Soundtrack>& soundtracks, int size);
QPixmap playlistPicture(int n, int size);

} // namespace jukebox
