#pragma once

// The main window's pages by their stored names ("ui/page"), in navigation order.

#include <QString>
#include <QStringList>

struct LaunchOptions;

namespace pages {

constexpr int RANKED = 0;
constexpr int CASUAL = 1;
constexpr int LOBBY = 2;
constexpr int SINGLE = 3;
constexpr int JUKEBOX = 4;
constexpr int LEADERBOARD = 5;
constexpr int BUILD = 6;
constexpr int CONTROLS = 7;
constexpr int SETTINGS = 8;
constexpr int COUNT = 9;

QStringList names();
// The names a --page may give, in words: "ranked, casual, …, controls or settings", with
// "practice" beside "single".
QString namesInWords();
// The index of a stored name ("practice" is the single player page), -1 when unknown.
int indexOf(const QString& name);
// The page the window opens on: --extract, then --local-test, then --queue, then --page, then
// the stored name; an unknown name opens the first page.
int initialIndex(const LaunchOptions& options, const QString& storedName);

} // namespace pages
