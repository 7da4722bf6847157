/*
 * Pins the shipped catalogue's contents and the readers that turn its JSON into slots. One half
 * looks games up by id and walks their slots, where a negative arena marks a screen and any other
 * value a stage. The other half feeds small JSON texts to readStreamSpec and readCatalogSlot to
 * see what malformed members turn into. Tests elsewhere may rely on the pinned rows, so a
 * catalogue edit has to be matched here.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "launcher/jukebox/catalog.h"

using namespace jukebox;

namespace {

int stageCount(const CatalogGame& game) {
    int count = 0;
    for (const Slot& slot : game.slotList) {
        count += slot.arena >= 0 ? 1 : 0;
    }
    return count;
}

// QJsonDocument::fromJson is given an array because a bare value such as 12 or null is not
// accepted as a document by every Qt release. The wrapper is taken off again by reading element 0.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

} // namespace

TEST(JukeboxCatalog, ShippedGamesHaveTheirStagesAndScreens) {
    struct Row {
        const char* id;
        int stages;
        QStringList screens;
    };
    for (const Row& row : {Row{"tqko", 17, {"menu", "select", "finish", "zendrak"}},
                           Row{"tqb", 21, {"menu", "select", "finish", "zendrak"}},
                           Row{"tqn", 34, {"menu", "select", "finish"}}}) {
        const CatalogGame* game = gameCatalog(QString::fromLatin1(row.id));
        ASSERT_NE(game, nullptr) << row.id;
        EXPECT_EQ(stageCount(*game), row.stages) << row.id;
        QStringList screens;
        // Screens are collected in catalogue order, so the comparison below fails on a reordered
        // screen as well as on an absent one.
        for (const Slot& slot : game->slotList) {
            if (slot.arena < 0) {
                screens.append(slot.screen);
                EXPECT_EQ(slot.key, QStringLiteral("screen:") + slot.screen);
            }
        }
        EXPECT_EQ(screens, row.screens) << row.id;
    }
    // Ids match by exact case: "tqb" is found above, "TQB" is not.
    EXPECT_EQ(gameCatalog(QStringLiteral("TQB")), nullptr);
}

TEST(JukeboxCatalog, ShippedRowsThatOtherPartsRelyOn) {
    const CatalogGame* tqb = gameCatalog(QStringLiteral("tqb"));
    ASSERT_NE(tqb, nullptr);
    // Index 20 is the slot of stage 21, since positions count from 0 and stage keys from 1.
    const Slot& last = tqb->slotList[20];
    EXPECT_EQ(last.key, QStringLiteral("stage:21"));
    EXPECT_TRUE(last.bank.isEmpty());
    EXPECT_TRUE(last.streams.isEmpty());
    EXPECT_EQ(last.why,
              QStringLiteral("its music is twelve short pieces the game strings together"));
    EXPECT_EQ(tqb->slotList[0].streams, QList<int>{STREAMS_CUE});

    const CatalogGame* tqko = gameCatalog(QStringLiteral("tqko"));
    ASSERT_NE(tqko, nullptr);
    // The 17 stages fill positions 0 to 16 and the menu 17, which puts select at 18 and finish at
    // 19.
    const Slot& select = tqko->slotList[18];
    EXPECT_EQ(select.key, QStringLiteral("screen:select"));
    EXPECT_EQ(select.bank, QStringLiteral("shell"));
    EXPECT_EQ(select.streams, (QList<int>{26, 27}));
    EXPECT_EQ(tqko->slotList[19].streams, QList<int>{STREAMS_FINISH});

    for (const Slot& slot : gameCatalog(QStringLiteral("tqn"))->slotList) {
        if (slot.arena >= 0) {
            EXPECT_EQ(slot.bank, QStringLiteral("shell_jukebox"));
            EXPECT_EQ(slot.streams, QList<int>{STREAMS_ALL});
        }
    }
}

TEST(JukeboxCatalog, StreamSelections) {
    struct Row {
        const char* json;
        QList<int> streams;
    };
    // The words match by exact case, so "Cue" selects nothing. In an array, an entry that is no
    // whole number becomes 0 and keeps its place: [3, "x", 7.5, 8] reads as 3, 0, 0, 8. A number
    // equal to a marker passes through as that marker, as -2 does for STREAMS_CUE.
    for (const Row& row : {Row{"\"all\"", {STREAMS_ALL}}, Row{"\"cue\"", {STREAMS_CUE}},
                           Row{"\"finish\"", {STREAMS_FINISH}}, Row{"\"Cue\"", {}},
                           Row{"\"other\"", {}}, Row{"[3, \"x\", 7.5, 8]", {3, 0, 0, 8}},
                           Row{"[-2]", {STREAMS_CUE}}, Row{"12", {}}, Row{"null", {}}}) {
        EXPECT_EQ(readStreamSpec(json(row.json)), row.streams) << row.json;
    }
}

TEST(JukeboxCatalog, SlotMembersOfTheWrongTypeTakeDefaults) {
    const QJsonObject object =
        QJsonDocument::fromJson(R"({"name": 3, "bank": "b", "tags": ["Lava Pit", 4], "why": []})")
            .object();
    const Slot slot = readCatalogSlot(object);
    EXPECT_TRUE(slot.name.isEmpty());
    EXPECT_EQ(slot.bank, QStringLiteral("b"));
    // Tags are lower-cased, and the number 4 leaves an empty tag instead of being dropped.
    EXPECT_EQ(slot.tags, (QStringList{"lava pit", ""}));
    EXPECT_TRUE(slot.why.isEmpty());
    EXPECT_TRUE(slot.key.isEmpty());
    // An absent arena reads as -1, the value that makes a slot count as a screen.
    EXPECT_EQ(slot.arena, -1);
}

TEST(JukeboxCatalog, SongReferenceUsesTheFileName) {
    // Just the part after the last slash is taken from the path; the folder in the result comes
    // from the first argument.
    EXPECT_EQ(songRef(QStringLiteral("Night Drive"),
                      QStringLiteral("C:/Music/Night Drive/01 - Intro.flac")),
              QStringLiteral("Night Drive/01 - Intro.flac"));
}
