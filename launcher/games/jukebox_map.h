#pragma once

// What a runtime start needs of the jukebox: the map file's path, and the request to bring it up
// to date. The jukebox service installs the request when it exists; until then it does nothing.

#include <QString>

#include <functional>

namespace jukebox {

// "jukebox-<gameId>.txt" in the settings folder; the file need not exist.
QString mapFilePath(const QString& gameId);

using DrawShuffleHook = std::function<void(const QString& gameId)>;

// Installed once by the jukebox service (its drawShuffle for the process-wide service).
void setDrawShuffleHook(DrawShuffleHook hook);

// Called at every game start; runs the installed hook, if any.
void requestDrawShuffle(const QString& gameId);

} // namespace jukebox
