/*
 * Turns server objects into the sentences shown on the queue page and in its log. The fields are
 * read through small helpers that fall back to an empty text, 0 or false, so a missing field
 * changes the wording instead of failing. The series result and the match result line share
 * eloChangeOf for their Elo part, while the card text and the search statistics stand alone. No
 * state is kept between calls: the account name, the page's kind and the elapsed time come in as
 * arguments, and the caller has to run a function again to refresh its text.
 */
#include "launcher/pages/queue_texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <algorithm>

#include "launcher/core/game_catalog.h"
#include "launcher/pages/tool_tips.h"

namespace {

// Limit for each game, not for the whole line.
constexpr int NAMES_SHOWN = 5;
const QString DOT_SEPARATOR = QStringLiteral("  \u00b7  ");

// Free functions have no tr() of their own. The context "QueuePage" makes these strings share the
// translations of the page class.
QString tr(const char* text) {
    return QCoreApplication::translate("QueuePage", text);
}

// This and the two helpers below never fail: a key that is missing or holds another type gives an
// empty string, 0 or false.
QString textOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

int intOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toInt();
}

bool boolOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toBool();
}

// Zero counts as a gain in form: 12 gives "+12", 0 gives "+0" and -8 gives "-8".
QString signedNumber(int value) {
    return value >= 0 ? QStringLiteral("+%1").arg(value) : QString::number(value);
}

} // namespace

// searchersText splits a searcher's queue in this same order, so a change to the order has to be
// made in both places.
QString queueKey(const QString& game, const QString& mode, bool ranked) {
    return QStringLiteral("%1/%2/%3")
        .arg(game, mode, ranked ? QStringLiteral("ranked") : QStringLiteral("casual"));
}

// {"elo": {"before": 1500, "after": 1516, "delta": 16}} is read directly, while {"elo": {"ann":
// {...}}} is read only when me is "ann". When nothing fits, present stays false and callers leave
// the Elo part out.
EloChange eloChangeOf(const QJsonObject& carrier, const QString& me) {
    const QJsonObject elo = carrier.value(QLatin1String("elo")).toObject();
    const bool flat = elo.contains(QLatin1String("before"));
    const QJsonObject entry = flat ? elo : elo.value(me).toObject();
    EloChange change;
    // The keyed form cannot be read without an account name, because an empty key says nothing
    // about whose change it is.
    if (entry.isEmpty() || (!flat && me.isEmpty())) {
        return change;
    }
    change.present = true;
    change.before = intOf(entry, "before");
    change.after = intOf(entry, "after");
    change.delta = intOf(entry, "delta");
    // Both titles come from the same object, so a title from the entry is never paired with one
    // from the carrier.
    const QJsonObject& titles = entry.contains(QLatin1String("title_after")) ? entry : carrier;
    change.titleBefore = textOf(titles, "title_before");
    change.titleAfter = textOf(titles, "title_after");
    return change;
}

// The title and score are the same in each state; the info line depends first on whether a match
// is under way, then on the page's kind, then on who is ready. The caller passes the time elapsed
// because the object itself does not age.
SeriesCardText seriesCardText(const QJsonObject& series, bool ranked, bool chosen,
                              qint64 elapsedSeconds, const QString& me) {
    const bool between = textOf(series, "state") == QLatin1String("between");
    // The own choice counts as readiness at once, before a server message confirms it.
    const bool youReady = boolOf(series, "you_ready") || chosen;
    const bool themReady = boolOf(series, "them_ready");
    // In this mode the texts announce a return to character select; in others they only announce
    // the next match.
    const bool mainMode = textOf(series, "mode") == QLatin1String("quorl");
    const qint64 left = intOf(series, "seconds_left") - elapsedSeconds;
    // Stops at 0: with 10 seconds left and 12 elapsed the difference is -2, and the card shows 0
    // until a new message arrives.
    const qint64 seconds = left < 1 ? 0 : left;
    const QString opponent = textOf(series, "opponent");
    const QString keeps = textOf(series, "keeps");

    SeriesCardText card;
    card.title =
        ranked
            ? tr("SET  |  FIRST TO %1  |  VS %2").arg(intOf(series, "need")).arg(opponent.toUpper())
            : tr("PLEMO  |  VS %1").arg(opponent.toUpper());
    card.score = tr("YOU %1 - %2 %3")
                     .arg(intOf(series, "you"))
                     .arg(intOf(series, "them"))
                     .arg(opponent.toUpper());
    card.canChoose = between && !youReady;
    card.rematchEnabled = card.canChoose;
    if (!between) {
        const QString title = textOf(series, "opponent_title");
        // "played" counts finished matches, so with 2 played the one under way is match 3.
        const int number = intOf(series, "played") + 1;
        card.info =
            title.isEmpty()
                ? tr("Match %1 against %2 under way.").arg(number).arg(opponent)
                : tr("Match %1 against %2 (%3) under way.").arg(number).arg(opponent, title);
    } else if (ranked) {
        // "keeps" names the account whose fighter stays. Empty means that neither player is
        // singled out, and the text then depends on the mode.
        if (keeps.isEmpty()) {
            card.info = (mainMode ? tr("The next match starts at character select as soon as "
                                       "both games are ready (%1 s). Leaving the set now "
                                       "counts as losing it.")
                                  : tr("The next match starts as soon as both games are ready "
                                       "(%1 s). Leaving the set now counts as losing it."))
                            .arg(seconds);
        } else if (keeps == me) {
            card.info = tr("You keep your fighter, %1 picks again: the next match starts as soon "
                           "as both games are ready (%2 s). Leaving the set now counts as "
                           "losing it.")
                            .arg(opponent)
                            .arg(seconds);
        } else {
            card.info = tr("%1 keeps their fighter, you pick yours again: the next match starts "
                           "as soon as both games are ready (%2 s). Leaving the set now counts "
                           "as losing it.")
                            .arg(opponent)
                            .arg(seconds);
        }
    } else if (!youReady) {
        if (themReady) {
            card.info = tr("%1 wants a rematch! (%2 s)").arg(opponent).arg(seconds);
        } else if (mainMode) {
            card.info = tr("Rematch? Back to character select (%1 s)").arg(seconds);
        } else {
            card.info = tr("Rematch? (%1 s)").arg(seconds);
        }
    } else if (themReady) {
        card.info = mainMode ? tr("Starting: character select...") : tr("Starting the rematch...");
    } else {
        card.info = tr("Rematch chosen: waiting for %1 (%2 s).").arg(opponent).arg(seconds);
    }
    return card;
}

// Picks a sentence by outcome, fills in opponent and score in one place, then adds the Elo change
// and the rank if the object carries them. An unknown outcome falls to the last sentence of its
// kind: no result for a ranked set, no rematch for a casual series.
QString seriesResultText(const QJsonObject& series, bool ranked, const QString& me) {
    const QString opponent = textOf(series, "opponent");
    const QString score =
        QStringLiteral("%1-%2").arg(intOf(series, "you")).arg(intOf(series, "them"));
    const QString outcome = textOf(series, "outcome");
    // Without the check for an empty name, a missing "left" would equal an unknown account and
    // read as the player's own leaving.
    const bool iLeft = !me.isEmpty() && textOf(series, "left") == me;
    QString text;
    if (ranked) {
        if (outcome == QLatin1String("won")) {
            text = (!me.isEmpty() && textOf(series, "winner") == me)
                       ? tr("You won the set against %1, %2!")
                       : tr("%1 won the set, %2.");
        } else if (outcome == QLatin1String("forfeit")) {
            text = iLeft ? tr("You left the set against %1 at %2: it counts as a loss.")
                         : tr("%1 left the set at %2: you win it.");
        } else {
            text = tr("The set against %1 ended without a result (%2): no Elo change.");
        }
    } else if (outcome == QLatin1String("left")) {
        text = iLeft ? tr("You left the series against %1 (%2).") : tr("%1 left the series (%2).");
    } else if (outcome == QLatin1String("disconnected")) {
        text = tr("The connection to %1 was lost: the series is over (%2).");
    } else {
        text = tr("No rematch with %1 (%2).");
    }
    // Each template above has to contain both %1 and %2. Passing the two strings in one call keeps
    // a "%2" inside an opponent's name from being replaced by the score.
    text = text.arg(opponent, score);
    const EloChange elo = eloChangeOf(series, me);
    if (!elo.present) {
        return text;
    }
    text += tr(" Elo %1 -> %2 (%3).").arg(elo.before).arg(elo.after).arg(signedNumber(elo.delta));
    if (elo.titleAfter.isEmpty()) {
        return text;
    }
    // The titles decide whether a rank change is announced, and the sign of the delta decides its
    // direction: 1410 to 1390 with C before and B after gives "Ranked down to B."
    if (elo.titleAfter == elo.titleBefore) {
        text += tr(" Rank: %1.").arg(elo.titleAfter);
    } else if (elo.delta < 1) {
        text += tr(" Ranked down to %1.").arg(elo.titleAfter);
    } else {
        text += tr(" Ranked up to %1!").arg(elo.titleAfter);
    }
    return text;
}

// Chooses the sentence by "status" and appends the Elo change whenever one is present, independent
// of the branch taken.
QString matchResultLine(const QJsonObject& result, bool ranked, const QString& me) {
    const QString status = textOf(result, "status");
    const QString opponent = textOf(result, "opponent");
    // Matters for abandoned matches only: equal sides mean that this player's game was the one
    // that closed.
    const bool ownSide = intOf(result, "side") == intOf(result, "left_side");
    QString line;
    // "you_won" must be present, since boolOf reads a missing key as false and the line would then
    // claim a defeat.
    if (status == QLatin1String("agreed") && result.contains(QLatin1String("you_won"))) {
        line = (boolOf(result, "you_won") ? tr("You beat %1 %2 (confirmed by both players)")
                                          : tr("You lost to %1 %2 (confirmed by both players)"))
                   .arg(opponent, textOf(result, "score"));
    } else if (status == QLatin1String("disputed")) {
        line = tr("The two reports differ; the match does not count.");
    } else if (status == QLatin1String("abandoned")) {
        if (ranked) {
            line = ownSide ? tr("You left the match against %1: your game closed during it.")
                           : tr("%1 left the match: their game closed or dropped out.");
        } else {
            line = ownSide ? tr("Your game closed during the match against %1: it does not count.")
                           : tr("%1's game closed during the match: it does not count.");
        }
        // The four sentences above share this call, so each needs exactly one placeholder.
        line = line.arg(opponent);
    } else {
        // Other statuses are shown as sent, with underscores turned into spaces. The copy is
        // needed because replace() changes the string in place and status is const.
        line = tr("Match against %1 ended: %2 (does not count)")
                   .arg(opponent, QString(status).replace(QLatin1Char('_'), QLatin1Char(' ')));
    }
    const EloChange elo = eloChangeOf(result, me);
    if (elo.present) {
        line +=
            tr(", Elo %1 -> %2 (%3)").arg(elo.before).arg(elo.after).arg(signedNumber(elo.delta));
    }
    return line;
}

// With mine set, the caller has already taken the player out of both counts. So (0, 0, true) gives
// "only you searching", and (5, 2, false) gives "5 searching, 2 of them for ...".
QString searchingLine(qint64 total, qint64 inQueue, bool mine, const QString& what) {
    if (total <= 0) {
        return mine ? tr("only you searching") : tr("nobody searching");
    }
    // Everybody counted is in this queue, so one number is enough.
    if (inQueue == total) {
        return (mine ? tr("you and %1 more searching for %2") : tr("%1 searching for %2"))
            .arg(total)
            .arg(what);
    }
    if (inQueue >= 1) {
        return (mine ? tr("you and %1 more searching, %2 of them for %3")
                     : tr("%1 searching, %2 of them for %3"))
            .arg(total)
            .arg(inQueue)
            .arg(what);
    }
    return (mine ? tr("you and %1 more searching, none for %2") : tr("%1 searching, none for %2"))
        .arg(total)
        .arg(what);
}

// The first pass groups names by game and writes a tool tip line for each searcher; the second
// builds the visible line from the groups, shortened to NAMES_SHOWN names per game.
SearchersText searchersText(const QJsonArray& searchers, const QString& me,
                            const QString& pageGame) {
    const GameCatalog& catalog = GameCatalog::instance();
    const QString lineText = tr("%1: %2, %3 %4%5");
    const QString ranked = tr("Ranked");
    const QString casual = tr("Plemo");
    const QString noTraps = tr(", no death traps");
    QStringList games;
    QHash<QString, QStringList> names;
    QHash<QString, const GameInfo*> infos;
    QStringList toolTip;
    toolTip.reserve(searchers.size());
    for (const QJsonValue& value : searchers) {
        const QJsonObject searcher = value.toObject();
        const QString name = textOf(searcher, "name");
        if (name.isEmpty() || name == me) {
            continue;
        }
        const QString game = textOf(searcher, "game");
        // Creates the list on first use. The reference is valid only while names gets no further
        // insertion, which holds until the next round of the loop.
        QStringList& gameNames = names[game];
        // The first name of a game also records the game in games, because QHash keeps no order,
        // and looks it up in the catalogue once.
        if (gameNames.isEmpty()) {
            games.append(game);
            infos.insert(game, catalog.find(game));
        }
        gameNames.append(name);
        // "g/m/casual/no-traps" splits into four parts. value() returns an empty string for a part
        // that is not there, so a short or odd queue text does not read past the end.
        const QStringList parts = textOf(searcher, "queue").split(QLatin1Char('/'));
        const QString mode = parts.value(1);
        // Null for a game the catalogue does not know; the raw identifiers are then shown in place
        // of names.
        const GameInfo* info = infos.value(game);
        const GameMode* modeInfo = info ? info->findMode(mode) : nullptr;
        toolTip.append(
            lineText.arg(name, info ? info->shortTitle : game,
                         parts.value(2) == QLatin1String("ranked") ? ranked : casual,
                         modeInfo ? modeInfo->name : mode,
                         parts.value(3) == QLatin1String("no-traps") ? noTraps : QString()));
    }
    SearchersText out;
    if (games.isEmpty()) {
        return out;
    }
    // indexOf gives -1 when nobody searches in the page's game and 0 when it already leads;
    // neither needs a move. With A, B, C and the page on C the order becomes C, A, B.
    if (const qsizetype at = games.indexOf(pageGame); at > 0) {
        games.move(at, 0);
    }
    QStringList entries;
    for (const QString& game : games) {
        const QStringList& gameNames = names[game];
        QString list = gameNames.mid(0, NAMES_SHOWN).join(QStringLiteral(", "));
        // Seven names give the first five and "and 2 more"; the tool tip still lists all of them.
        if (gameNames.size() > NAMES_SHOWN) {
            list += tr(" and %1 more").arg(gameNames.size() - NAMES_SHOWN);
        }
        const GameInfo* info = infos.value(game);
        entries.append(QStringLiteral("%1: %2").arg(info ? info->shortTitle : game, list));
    }
    out.text = tr("Searching now: %1").arg(entries.join(DOT_SEPARATOR));
    out.toolTip = escapedToolTip(toolTip.join(QLatin1Char('\n')));
    return out;
}
