/*
 * Checks how a game's jukebox choices travel between the settings store and a Config. saveConfig
 * writes the set, the playlists and the shuffle draw under "jukebox/<game>/", and loadConfig reads
 * them back. When no set is stored, loadConfig derives one from the older soundtrack, select and
 * stage_N keys, and that result lives in memory until saveConfig is called. The tests plant raw
 * values first, then load, and in some cases save and load again to see that the outcome holds.
 */
#include <gtest/gtest.h>

#include "launcher/core/settings.h"
#include "launcher/jukebox/config.h"
#include "tests/launcher/jukebox/jukebox_fixture.h"

using namespace jukebox;

using JukeboxConfig = JukeboxTest;

namespace {

// Writes one raw value for tqb without going through saveConfig, which lets a test plant older
// keys and malformed texts that saveConfig would not produce.
void store(const char* key, const QVariant& value) {
    settings::setValue(QStringLiteral("jukebox/tqb/") + QLatin1String(key), value);
}

} // namespace

TEST_F(JukeboxConfig, NothingStoredGivesTheDefaults) {
    const Config config = loadConfig(QStringLiteral("tqb"));
    EXPECT_EQ(config.set, QStringLiteral("own"));
    for (const Playlist& playlist : config.playlists) {
        EXPECT_TRUE(playlist.isEmpty());
    }
    EXPECT_EQ(config.shuffleDraw, 1u);
}

TEST_F(JukeboxConfig, SaveAndLoadRoundTrip) {
    Config config;
    config.set = QStringLiteral("playlist:2");
    // Playlists are numbered from 1 in names and from 0 in the array, so "playlist:2" is
    // playlists[1]. The entries are given out of key order on purpose: the stored text below must
    // come out sorted by key.
    config.playlists[1] = {{"stage:7", "Night Drive/02 - Rain, \"live\".mp3"},
                           {"screen:select", "own"},
                           {"stage:3", "own"}};
    // The value is above 2147483647, so it would not survive a trip through a signed 32-bit
    // integer.
    config.shuffleDraw = 4000000000u;
    saveConfig(QStringLiteral("tqb"), config);
    // An empty playlist is still written, as an empty object.
    EXPECT_EQ(settings::value(QStringLiteral("jukebox/tqb/playlist1")).toString(),
              QStringLiteral("{}"));
    EXPECT_EQ(
        settings::value(QStringLiteral("jukebox/tqb/playlist2")).toString(),
        QStringLiteral(
            R"({"screen:select":"own","stage:3":"own","stage:7":"Night Drive/02 - Rain, \"live\".mp3"})"));
    const Config loaded = loadConfig(QStringLiteral("tqb"));
    EXPECT_EQ(loaded.set, config.set);
    EXPECT_EQ(loaded.playlists, config.playlists);
    EXPECT_EQ(loaded.shuffleDraw, config.shuffleDraw);
}

TEST_F(JukeboxConfig, BadPlaylistTextsReadAsEmpty) {
    store("set", "playlist:2");
    store("playlist2", "not json");
    store("playlist1", R"({"stage:1": 5, "stage:2": "A/b.mp3"})");
    const Config config = loadConfig(QStringLiteral("tqb"));
    // An unreadable playlist text does not change which set is chosen; the chosen playlist is
    // merely empty.
    EXPECT_EQ(config.set, QStringLiteral("playlist:2"));
    EXPECT_TRUE(config.playlists[1].isEmpty());
    // The entry with a number as its song stays in the playlist with an empty song, and its
    // neighbour is read normally.
    EXPECT_EQ(config.playlists[0], (Playlist{{"stage:1", ""}, {"stage:2", "A/b.mp3"}}));
}

TEST_F(JukeboxConfig, OlderKeysMigrateInMemory) {
    store("soundtrack", "Night Drive");
    EXPECT_EQ(loadConfig(QStringLiteral("tqb")).set, QStringLiteral("preset:Night Drive"));

    // An empty soundtrack and "auto" choices all count as no choice, so the result is the default
    // set and no playlist is built.
    store("soundtrack", "");
    store("select", "auto");
    store("stage_3", "auto");
    EXPECT_EQ(loadConfig(QStringLiteral("tqb")).set, QStringLiteral("own"));

    store("stage_99", "Night Drive/01 - Sun.mp3"); // no such arena in the catalogue
    EXPECT_EQ(loadConfig(QStringLiteral("tqb")).set, QStringLiteral("own"));
}

TEST_F(JukeboxConfig, MigrationPutsChoicesOverThePreset) {
    addFile("Night Drive/01 - Sun.mp3");
    addFile("Night Drive/02 - Rain.mp3");
    // The lower-case name still has to find the folder "Night Drive"; without that match the
    // playlist would hold just the two choices and the size check below would fail.
    store("soundtrack", "night drive");
    store("stage_3", "Night Drive/02 - Rain.mp3");
    store("select", "Night Drive/01 - Sun.mp3");
    const Config config = loadConfig(QStringLiteral("tqb"));
    // A preset combined with single choices no longer fits a "preset:" set, so the mix goes into
    // the first playlist and that becomes the set.
    EXPECT_EQ(config.set, QStringLiteral("playlist:1"));
    const Playlist& playlist = config.playlists[0];
    EXPECT_EQ(playlist.value(QStringLiteral("stage:3")),
              QStringLiteral("Night Drive/02 - Rain.mp3"));
    EXPECT_EQ(playlist.value(QStringLiteral("screen:select")),
              QStringLiteral("Night Drive/01 - Sun.mp3"));
    EXPECT_GT(playlist.size(), 2); // the preset's stage songs lie under the choices
    EXPECT_FALSE(settings::value(QStringLiteral("jukebox/tqb/set")).isValid()); // nothing written

    // Saving stores the migrated playlist, and loading it again must give the same entries.
    saveConfig(QStringLiteral("tqb"), config);
    EXPECT_EQ(loadConfig(QStringLiteral("tqb")).playlists[0], playlist);
}

// A stored playlist without a stored set (an older save, or a set removed by hand) survives a
// load and a save, with or without the older keys beside it.
TEST_F(JukeboxConfig, StoredPlaylistsWithoutASetAreKept) {
    const struct {
        const char* olderSelect; // the older per-slot key, or null
        const char* set;         // the set read back
    } cases[] = {{nullptr, "own"}, {"Night Drive/01 - Sun.mp3", "playlist:1"}};
    // With no older key the set falls back to "own" and the playlists are still read. With an
    // older select choice, the choice joins stage:7 in playlist 1, and the set becomes
    // "playlist:1".
    for (const auto& c : cases) {
        // The previous round's save left a set and playlists in the store, so each round plants
        // its starting values anew.
        store("set", QVariant()); // reads as no set
        store("playlist1", R"({"stage:7":"Night Drive/02 - Rain.mp3"})");
        store("playlist3", R"({"stage:2":"own"})");
        store("select", c.olderSelect ? QVariant(QString::fromUtf8(c.olderSelect)) : QVariant());
        const Config config = loadConfig(QStringLiteral("tqb"));
        EXPECT_EQ(config.set, QLatin1String(c.set));
        saveConfig(QStringLiteral("tqb"), config);
        // The save has stored a set by now, so this load reads the saved form and does not go
        // through the migration again.
        const Config saved = loadConfig(QStringLiteral("tqb"));
        EXPECT_EQ(saved.playlists[0].value(QStringLiteral("stage:7")),
                  QStringLiteral("Night Drive/02 - Rain.mp3"))
            << c.set;
        EXPECT_EQ(saved.playlists[2], (Playlist{{"stage:2", "own"}})) << c.set;
        if (c.olderSelect) {
            EXPECT_EQ(saved.playlists[0].value(QStringLiteral("screen:select")),
                      QLatin1String(c.olderSelect));
        }
    }
}
