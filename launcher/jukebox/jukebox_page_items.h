#pragma once

// What the music page's two views share: the item data of their lists, counted from
// Qt::UserRole (the delegates read the same), and two small helpers.

#include <QString>
#include <Qt>

class QLabel;
class QListWidget;
class QListWidgetItem;

namespace jukebox::roles {

// Tiles.
constexpr int KEY = Qt::UserRole;
constexpr int PICTURE = Qt::UserRole + 1;
constexpr int TITLE = Qt::UserRole + 2;
constexpr int SUBTITLE = Qt::UserRole + 3;
constexpr int ACTIVE = Qt::UserRole + 4;

// Slot list and overview (KEY is the slot key).
constexpr int SECOND_LINE = Qt::UserRole + 1;
constexpr int CHANGEABLE = Qt::UserRole + 2;
constexpr int HEADING = Qt::UserRole + 3;
constexpr int PLAYING = Qt::UserRole + 5;
constexpr int SONG_PATH = Qt::UserRole + 7;

// Tabs: KEY is the soundtrack id, empty for "Original".

// Songs (KEY is the song reference, PLAYING as above).
constexpr int SONG_FILE = Qt::UserRole + 1;
constexpr int SONG_LENGTH = Qt::UserRole + 2;
constexpr int SONG_CURRENT = Qt::UserRole + 3;
constexpr int SONG_KIND = Qt::UserRole + 4;
constexpr int SONG_LABEL = Qt::UserRole + 6;

} // namespace jukebox::roles

namespace jukebox {

struct Slot;

// A label for text that may come from outside (folder names, titles): never read as markup.
QLabel* plainLabel(const QString& text, const char* objectName);
// The game's title from the catalogue, or its id when the catalogue has no such game.
QString gameTitle(const QString& gameId);
// A stage or screen row of the overview or the slot list, before `refresh` fills its lines.
QListWidgetItem* addSlotItem(QListWidget* list, const Slot& slot);

} // namespace jukebox
