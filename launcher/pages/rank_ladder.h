#pragma once

// The server's rank ladder: the welcome's "ranks", {"title", "from"} in ascending Elo, the
// first without "from". Read in the server's order, never sorted. Pure; any thread.

#include <QJsonArray>
#include <QString>

// The last rank whose "from" is missing or not above elo; empty when none.
QString rankTitleFor(const QJsonArray& ranks, int elo);
// "%1 at %2" for the first rank whose "from" is above elo; empty at the top.
QString nextRankText(const QJsonArray& ranks, int elo);
// One line per rank: "A: below 1200", "B: 1200 to 1399", "C: 1400 and up".
QString rankThresholdsText(const QJsonArray& ranks);
