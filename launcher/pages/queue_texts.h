#pragma once

// The queue page's texts from server objects: series card and result, match result lines, the
// queue statistics. Pure (the catalogue is read-only); any thread.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// "game/mode/ranked" or ".../casual".
QString queueKey(const QString& game, const QString& mode, bool ranked);

// The player's Elo change in a finished series or a match result. Two forms are read: "elo"
// keyed by account name, or "elo" itself holding "before" (titles then from the entry or the
// carrying object's top level).
struct EloChange {
    bool present = false;
    int before = 0;
    int after = 0;
    int delta = 0;
    QString titleBefore;
    QString titleAfter;
};
EloChange eloChangeOf(const QJsonObject& carrier, const QString& me);

struct SeriesCardText {
    QString title;
    QString score;
    QString info;
    bool rematchEnabled = false;
    bool canChoose = false; // between and not ready yet
};
// chosen: this page already sent an option; elapsedSeconds: since the object arrived.
SeriesCardText seriesCardText(const QJsonObject& series, bool ranked, bool chosen,
                              qint64 elapsedSeconds, const QString& me);
QString seriesResultText(const QJsonObject& series, bool ranked, const QString& me);
QString matchResultLine(const QJsonObject& result, bool ranked, const QString& me);

// The line of players searching: total in the game, inQueue of them in this queue.
QString searchingLine(qint64 total, qint64 inQueue, bool mine, const QString& what);

struct SearchersText {
    QString text;    // "Searching now: ..."; empty when nobody else searches
    QString toolTip; // one line per searcher, escaped
};
// The snapshot's "searchers" without the player, the page's game first.
SearchersText searchersText(const QJsonArray& searchers, const QString& me,
                            const QString& pageGame);
