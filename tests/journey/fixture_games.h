#pragma once

// What the journeys of the editions' fixture games share: short fights, the state text each
// edition's adapter writes after a frame, and two games' fights compared frame by frame.
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "tests/journey/journey.h"

namespace fixture_games {

// Each fight of `game`'s fixture lasts 10 s and ends on health.
inline QProcessEnvironment shortFights(const JourneyGame& game) {
    QProcessEnvironment env;
    env.insert(game.program + QStringLiteral("_GAME_FIGHT_FRAMES"), QStringLiteral("600"));
    return env;
}

inline QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) {
        out << QString::fromLatin1(word);
    }
    return out;
}

// The state text the edition's adapter wrote after each frame of a netplay log, by frame.
inline QMap<int, QString> states(const QString& netLog) {
    return frameStates(netLog, QLatin1String(" health "));
}

// Both games played the match in rollback through the same states past the fight's 600th
// frame, to the last frame both ran to its end (each leaves the match on its own frame).
inline void expectSameFight(const QString& one, const QString& other) {
    const QMap<int, QString> played[2] = {states(one), states(other)};
    ASSERT_TRUE(played[0].contains(599) && played[1].contains(599))
        << played[0].size() << " " << played[1].size();
    const int last = std::min(played[0].lastKey(), played[1].lastKey());
    for (int frame = 0; frame < last; ++frame) {
        ASSERT_TRUE(played[0].contains(frame) && played[1].contains(frame)) << "frame " << frame;
        ASSERT_EQ(played[0].value(frame).toStdString(), played[1].value(frame).toStdString())
            << "frame " << frame;
    }
}

} // namespace fixture_games
