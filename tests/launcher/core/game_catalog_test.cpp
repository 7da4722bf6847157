/*
 * Checks the game descriptors from two sides. The fixture tests load the shipped data into the
 * shared catalog and pin its ids, modes and rosters, so a change to that data has to be matched
 * here. The file test feeds a catalog of its own from a scratch folder, step by step, to fix the
 * error texts and the defaults. The last test covers the region list, which needs no loading.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/regions.h"

namespace {

// Loads the shared catalog again before each test; a failed load ends the test with the loader's
// own text.
class CatalogTest : public testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(GameCatalog::instance().load(&error)) << error.toStdString();
    }
    const GameInfo& game(const char* id) {
        const GameInfo* info = GameCatalog::instance().find(QString::fromLatin1(id));
        EXPECT_NE(info, nullptr);
        return *info;
    }
};

QStringList modeIds(const QList<GameMode>& modes) {
    QStringList ids;
    for (const GameMode& mode : modes) {
        ids << mode.id;
    }
    return ids;
}

int secretCount(const QList<Fighter>& roster) {
    return static_cast<int>(
        std::count_if(roster.begin(), roster.end(), [](const Fighter& f) { return f.secret; }));
}

// Opening for writing empties an existing file, so a descriptor can be replaced between loads. The
// file closes on return, before the next load reads it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST_F(CatalogTest, GamesInLoadOrderAndCaseSensitiveIds) {
    const auto& games = GameCatalog::instance().games;
    ASSERT_EQ(games.size(), 3);
    EXPECT_EQ(games[0].id, "tqko");
    EXPECT_EQ(games[1].id, "tqb");
    EXPECT_EQ(games[2].id, "tqn");
    // "TQB" is the program's name, not the id: the lookup gives null instead of matching without
    // regard to case.
    EXPECT_EQ(GameCatalog::instance().find(QStringLiteral("TQB")), nullptr);
    EXPECT_EQ(game("tqb").title, "Tessik Quorl: Brevane");
    EXPECT_EQ(game("tqb").defaultExe, "TQB");
    EXPECT_EQ(game("tqko").edition, "Xbox, USA, Rev 1");
    EXPECT_EQ(game("tqn").notOnXbox.size(), 1);
    EXPECT_EQ(game("tqb").notOnXbox.size(), 6);
    EXPECT_EQ(game("tqko").notOnXbox.size(), 3);
}

TEST_F(CatalogTest, ShippedModesAndRosters) {
    EXPECT_EQ(modeIds(game("tqko").modes), QStringList({"quorl", "sparring", "practice"}));
    EXPECT_EQ(modeIds(game("tqb").modes),
              QStringList({"quorl", "chess", "puzzle", "sparring", "practice"}));
    EXPECT_EQ(modeIds(game("tqn").rodadoModes()), QStringList({"quorl", "motor", "sparring"}));

    const GameMode* chess = game("tqb").findMode(QStringLiteral("chess"));
    ASSERT_NE(chess, nullptr);
    EXPECT_EQ(chess->characterSelect, "in_game");
    EXPECT_TRUE(chess->deathTraps);
    EXPECT_EQ(chess->rounds, QList<int>({1}));
    const GameMode* sparring = game("tqko").findMode(QStringLiteral("sparring"));
    ASSERT_NE(sparring, nullptr);
    EXPECT_TRUE(sparring->rodado && sparring->lobbyOnly && !sparring->ranked);
    EXPECT_FALSE(game("tqko").findMode(QStringLiteral("quorl"))->deathTraps);
    EXPECT_EQ(game("tqn").findMode(QStringLiteral("quorl"))->rounds, QList<int>({1, 3, 5}));

    EXPECT_EQ(game("tqko").roster(QStringLiteral("quorl")).size(), 23);
    EXPECT_EQ(secretCount(game("tqko").roster(QStringLiteral("quorl"))), 2);
    EXPECT_EQ(game("tqb").roster(QStringLiteral("puzzle")).size(), 12);
    // Even an unknown mode id gives the full 24 fighters, whereas puzzle has its own 12.
    for (const char* mode : {"quorl", "chess", "no-such-mode"}) {
        EXPECT_EQ(game("tqb").roster(QString::fromLatin1(mode)).size(), 24) << mode;
    }
    EXPECT_EQ(game("tqn").roster(QStringLiteral("quorl")).size(), 62);
    EXPECT_EQ(secretCount(game("tqn").roster(QStringLiteral("quorl"))), 4);
    EXPECT_EQ(game("tqn").roster(QStringLiteral("motor")).size(), 10);

    // Sub-rosters name the same fighters as "fighters".
    for (const auto& [id, sub] : {std::pair{"tqb", "puzzle"}, std::pair{"tqn", "motor"}}) {
        const QList<Fighter> all = game(id).rosters.value(QStringLiteral("fighters"));
        for (const Fighter& fighter : game(id).rosters.value(QString::fromLatin1(sub))) {
            // Id and name must both match, so a fighter renamed in just one of the lists fails
            // here.
            EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Fighter& f) {
                return f.id == fighter.id && f.name == fighter.name;
            })) << fighter.id.toStdString();
        }
    }
    const Fighter first = game("tqb").roster(QStringLiteral("quorl")).first();
    EXPECT_EQ(game("tqb").fighterName(first.id), first.name);
    // An unknown fighter id comes back as its own name.
    EXPECT_EQ(game("tqb").fighterName(QStringLiteral("nobody")), "nobody");
}

TEST(CatalogFiles, MissingAndMalformedDescriptorsGiveTheirTexts) {
    QTemporaryDir dir;
    GameCatalog catalog;
    QString error;
    EXPECT_FALSE(catalog.loadFrom(dir.path(), &error));
    // In an empty folder the first descriptor looked for is tqko.json, so the error names that
    // one.
    EXPECT_EQ(error, "missing game data " + dir.path() + "/tqko.json");

    writeFile(dir.path() + "/tqko.json", R"({"id": "tqko", "modes": [{"id": "m"}]})");
    // Cut off inside the array, so the parser fails.
    writeFile(dir.path() + "/tqb.json", R"({"id": "tqb", "modes": [)");
    EXPECT_FALSE(catalog.loadFrom(dir.path(), &error));
    // Checks the path in front, then that some text follows it; the parser's wording is left open.
    EXPECT_TRUE(error.startsWith(dir.path() + "/tqb.json: ")) << error.toStdString();
    EXPECT_GT(error.size(), (dir.path() + "/tqb.json: ").size());
    ASSERT_EQ(catalog.games.size(), 1); // what loaded before the failure stays
    const GameMode& mode = catalog.games[0].modes[0];
    // Mode "m" gives nothing but its id, so these are the defaults: 3 rounds and selection in the
    // launcher. With no fighters listed, its roster is empty.
    EXPECT_EQ(mode.defaultRounds, 3);
    EXPECT_EQ(mode.characterSelect, "launcher");
    EXPECT_EQ(catalog.games[0].roster(QStringLiteral("m")).size(), 0);

    // Wrong JSON types read as the absent value; a non-object document is an empty game.
    writeFile(dir.path() + "/tqb.json",
              R"({"id": 5, "xbe_time": 4294967297, "modes": [{"rounds": [1, "x", 5],
                  "default_rounds": "two", "rodado": "yes"}]})");
    writeFile(dir.path() + "/tqn.json", "[1, 2]");
    // tqko.json is still there from before, so all three load. tqb at index 1 shows that the list
    // starts anew: the failed load had left one game in it.
    ASSERT_TRUE(catalog.loadFrom(dir.path(), &error)) << error.toStdString();
    EXPECT_EQ(catalog.games[1].id, "");
    // 4294967297 is 2^32 + 1, and the low 32 bits are kept: 1.
    EXPECT_EQ(catalog.games[1].xbeTime, 1u);
    // "x" becomes 0 but keeps its place in the list. "two" gives the default 3, and the string
    // "yes" does not count as true.
    EXPECT_EQ(catalog.games[1].modes[0].rounds, QList<int>({1, 0, 5}));
    EXPECT_EQ(catalog.games[1].modes[0].defaultRounds, 3);
    EXPECT_FALSE(catalog.games[1].modes[0].rodado);
    EXPECT_TRUE(catalog.games[2].modes.isEmpty());
}

TEST(Regions, ListAndNames) {
    ASSERT_EQ(regionList().size(), 7);
    EXPECT_EQ(regionList().first().first, "na");
    EXPECT_EQ(regionList().last().second, "Oceania");
    EXPECT_EQ(regionName(QStringLiteral("as")), "Asia");
    // A code that isn't found is returned unchanged, and so is "EU" in capitals.
    EXPECT_EQ(regionName(QStringLiteral("xx")), "xx");
    EXPECT_EQ(regionName(QStringLiteral("EU")), "EU");
}
