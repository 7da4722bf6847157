#pragma once

// Plays a WAV file (a resource path too) without waiting; its bytes are read once and kept for
// the life of the process. False when the file cannot be read or nothing can play it.
// GUI thread.

#include <QString>

bool playCachedSound(const QString& path);
