/*
 * Checks how a music set and a list of soundtracks become a plan that gives each stage and screen
 * a song or leaves it the game's own. The helpers build tracks and soundtracks in memory with
 * made-up paths, so no music files are created. Most tests pass a Config and the shared constant
 * FOLDER to buildPlan, then look slots up by key or walk the slot list. The scoring test calls
 * matchPreset with a small game of its own, and the last test covers the functions that read the
 * text of a set.
 */
#include <gtest/gtest.h>

#include "launcher/jukebox/plan.h"

using namespace jukebox;

namespace {

Track track(const QString& path, const char* kind, double seconds = 0, QStringList tags = {}) {
    Track t;
    t.path = path;
    // The title is the last part of the path up to its first dot: "/m/Night/short menu.mp3" gives
    // "short menu".
    t.title = path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    t.kind = QString::fromLatin1(kind);
    t.seconds = seconds;
    // An empty tag list is replaced by the title in lower case, so a track without tags cannot be
    // built with this helper.
    t.tags = tags.isEmpty() ? QStringList{t.title.toLower()} : tags;
    return t;
}

Soundtrack soundtrack(const QString& id, int stageSongs) {
    Soundtrack s;
    s.id = id;
    s.title = id + QStringLiteral(" Title");
    for (int i = 0; i < stageSongs; ++i) {
        // These songs keep a length of 0, and the plans still use them, so 0 does not count as too
        // short the way 39 seconds does in the scoring test.
        s.tracks.append(track(QStringLiteral("/m/%1/s%2.mp3").arg(id).arg(i), "stage"));
    }
    s.tracks.append(track(QStringLiteral("/m/%1/menu.mp3").arg(id), "menu", 60));
    s.tracks.append(track(QStringLiteral("/m/%1/short menu.mp3").arg(id), "menu", 30));
    s.tracks.append(track(QStringLiteral("/m/%1/pick.mp3").arg(id), "select", 20));
    s.tracks.append(track(QStringLiteral("/m/%1/Zendrak Theme.mp3").arg(id), "theme", 50));
    s.tracks.append(track(QStringLiteral("/m/%1/sting.mp3").arg(id), "stinger", 5));
    // An index into tracks: after the stage songs come the two menu songs, then pick.mp3. With 8
    // stage songs that is 10. Adding a track before pick.mp3 means changing this number.
    s.selectTrack = stageSongs + 2;
    return s;
}

Config withSet(const char* set) {
    Config config;
    config.set = QString::fromLatin1(set);
    return config;
}

// Counts the slots that get a song; an empty songPath means the game's own music plays there.
int songCount(const Plan& plan) {
    int count = 0;
    for (const PlanSlot& slot : plan.slotList) {
        count += slot.songPath.isEmpty() ? 0 : 1;
    }
    return count;
}

// The sizes matter: 8 stage songs are fewer than the 20 stages with a bank, so a preset has to
// repeat them, while 30 are enough for a shuffle without repeats.
const QList<Soundtrack> FOLDER{soundtrack(QStringLiteral("Night"), 8),
                               soundtrack(QStringLiteral("Day"), 30)};

} // namespace

TEST(JukeboxPlan, EachMusicSet) {
    const struct {
        const char* set;
        int songs; // of tqb's 21 stages (20 with a bank) and 4 screens
        int notes;
    } rows[] = {
        {"own", 0, 0},
        {"", 0, 0},
        {"nonsense", 0, 0},
        {"playlist:4", 0, 0},
        {"playlist:x", 0, 0},
        {"shuffle:", 0, 0},
        {"preset:", 0, 0},
        {"preset:Gone", 0, 1},
        {"preset:night", 20 + 3, 0}, // stages, select, menu, finishing move
        {"shuffle:NIGHT", 20 + 3, 0},
        {"shuffle:*", 20 + 3, 0},
    };
    // The plan lists all 25 slots even when the set is malformed or its soundtrack is gone; they
    // just carry no song. Only the missing soundtrack adds a note. Ids are matched without regard
    // to case, so "night" and "NIGHT" both find Night.
    for (const auto& row : rows) {
        const Plan plan = buildPlan(QStringLiteral("tqb"), withSet(row.set), FOLDER);
        EXPECT_EQ(plan.slotList.size(), 25) << row.set;
        EXPECT_EQ(songCount(plan), row.songs) << row.set;
        EXPECT_EQ(plan.notes.size(), row.notes) << row.set;
    }
    EXPECT_EQ(
        buildPlan(QStringLiteral("tqb"), withSet("preset:Gone"), FOLDER).notes.value(0),
        QStringLiteral(
            "The soundtrack \"Gone\" is not in the music folder: the game's own music plays."));
    // An unknown game gives an empty slot list, unlike an unknown set, which keeps the slots
    // without songs.
    EXPECT_TRUE(buildPlan(QStringLiteral("nope"), withSet("shuffle:*"), FOLDER).slotList.isEmpty());
}

TEST(JukeboxPlan, PresetScreensAndStageCycle) {
    const Plan plan = buildPlan(QStringLiteral("tqb"), withSet("preset:Night"), FOLDER);
    // Night has two menu songs, of 60 and 30 seconds; the one listed first, which is also the
    // longer, is expected.
    EXPECT_EQ(plan.find(QStringLiteral("screen:menu"))->songTitle, QStringLiteral("menu"));
    EXPECT_EQ(plan.find(QStringLiteral("screen:select"))->songTitle, QStringLiteral("pick"));
    EXPECT_EQ(plan.find(QStringLiteral("screen:zendrak"))->songTitle,
              QStringLiteral("Zendrak Theme"));
    // A preset leaves the finish screen alone; the playlist test below shows a song reaching it.
    EXPECT_TRUE(plan.find(QStringLiteral("screen:finish"))->songPath.isEmpty());
    // 8 candidates over 20 stages: each once, then again from the first.
    QStringList stageTitles;
    for (const PlanSlot& slot : plan.slotList) {
        // Keeps the stages that can take a song: the screens drop out, and so does the one stage
        // of 21 that has no bank.
        if (slot.arena >= 0 && !slot.bank.isEmpty()) {
            stageTitles.append(slot.songTitle);
        }
    }
    ASSERT_EQ(stageTitles.size(), 20);
    EXPECT_EQ(stageTitles.mid(0, 8), (QStringList{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"}));
    // Slots 8 to 15 repeat slots 0 to 7, so the ninth stage gets s0 again.
    EXPECT_EQ(stageTitles.mid(8, 8), stageTitles.mid(0, 8));
}

TEST(JukeboxPlan, PresetScoresNamesAndTags) {
    CatalogGame game{QStringLiteral("g"), {}};
    // Builds a stage by hand, so the scores depend on the names and tags given here and not on the
    // game catalogue. Each stage has a bank, as one without it takes no song.
    const auto stage = [](int arena, const char* name, QStringList tags) {
        Slot slot;
        slot.arena = arena;
        slot.key = QStringLiteral("stage:%1").arg(arena);
        slot.name = QString::fromLatin1(name);
        slot.bank = QStringLiteral("bank");
        slot.tags = tags;
        return slot;
    };
    game.slotList = {stage(1, "Harbor", {"sea"}), stage(2, "Peak", {"lava pit", "fire"}),
                     stage(3, "Gate", {"old gate"})};
    Soundtrack s;
    s.id = QStringLiteral("S");
    // Explicit tags such as "none" and "x" replace the title that track() would use as a tag, so
    // they add nothing to a score. For Harbor, "harbor nights" wins by name although its kind is
    // "other", while tiny.mp3 has the matching tag "sea" but is left out at 39 seconds.
    s.tracks = {track("/S/plain.mp3", "stage", 0, {"none"}),
                track("/S/Into the old gate.mp3", "stage", 0, {"x"}),   // 3: two-word tag in title
                track("/S/fire.mp3", "stage", 0, {"lava pit", "fire"}), // 4 + 2
                track("/S/harbor nights.mp3", "other", 120, {"y"}),     // 6: name in title
                track("/S/tiny.mp3", "stage", 39, {"sea"})};            // too short
    // The map holds pointers to tracks, not copies, so the soundtrack has to stay alive and
    // unchanged while the titles are read.
    const QMap<QString, const Track*> match = matchPreset(game, s);
    EXPECT_EQ(match.value(QStringLiteral("stage:1"))->title, QStringLiteral("harbor nights"));
    EXPECT_EQ(match.value(QStringLiteral("stage:2"))->title, QStringLiteral("fire"));
    EXPECT_EQ(match.value(QStringLiteral("stage:3"))->title, QStringLiteral("Into the old gate"));

    Soundtrack stingers;
    stingers.tracks = {track("/S/a.mp3", "stinger", 10), track("/S/b.mp3", "stinger", 12)};
    // With nothing but stingers the map has no entries at all, rather than stages mapped to null.
    EXPECT_TRUE(matchPreset(game, stingers).isEmpty());
}

TEST(JukeboxPlan, ShuffleRepeatsForOneDrawAndChangesWithTheNext) {
    Config first = withSet("shuffle:Day");
    const Plan a = buildPlan(QStringLiteral("tqb"), first, FOLDER);
    const Plan b = buildPlan(QStringLiteral("tqb"), first, FOLDER);
    // Only the draw number changes between the second and the third plan, so a difference in songs
    // can come from nothing else.
    first.shuffleDraw = 2;
    const Plan c = buildPlan(QStringLiteral("tqb"), first, FOLDER);
    QStringList pa, pb, pc;
    // One index serves all three plans because the slots depend on the game and not on the draw.
    for (int i = 0; i < a.slotList.size(); ++i) {
        pa.append(a.slotList[i].songPath);
        pb.append(b.slotList[i].songPath);
        pc.append(c.slotList[i].songPath);
    }
    EXPECT_EQ(pa, pb);
    EXPECT_NE(pa, pc);
    // Stages come before screens in the slot list, so the first 20 entries are stage songs.
    QStringList stages = pa.mid(0, 20);
    stages.removeDuplicates();
    EXPECT_EQ(stages.size(), 20); // 30 candidates: no stage song repeats
}

TEST(JukeboxPlan, PlaylistNotesAndFinishSong) {
    Config config = withSet("playlist:3");
    // Index 2 belongs to "playlist:3", as the numbers in the set start at 1. The entries cover a
    // folder and a file in another case, an explicit "own", a missing song, a stage without a
    // bank, the finish screen and a reference with no soundtrack name.
    config.playlists[2] = {{"stage:0", "night/s1.mp3"},  {"stage:1", "Night/s1.MP3"},
                           {"stage:2", "own"},           {"stage:3", "Night/missing.mp3"},
                           {"stage:21", "Night/s2.mp3"}, {"screen:finish", "Day/s5.mp3"},
                           {"screen:select", "/s1.mp3"}};
    const Plan plan = buildPlan(QStringLiteral("tqb"), config, FOLDER);
    EXPECT_EQ(plan.find(QStringLiteral("stage:0"))->songTitle, QStringLiteral("s1"));
    EXPECT_EQ(plan.find(QStringLiteral("stage:1"))->songTitle, QStringLiteral("s1"));
    EXPECT_EQ(plan.find(QStringLiteral("stage:0"))->soundtrack, QStringLiteral("Night"));
    EXPECT_TRUE(plan.find(QStringLiteral("stage:2"))->songPath.isEmpty());
    EXPECT_TRUE(plan.find(QStringLiteral("stage:21"))->songPath.isEmpty());
    const PlanSlot* finish = plan.find(QStringLiteral("screen:finish"));
    EXPECT_TRUE(finish->bank.isEmpty());
    EXPECT_EQ(finish->songTitle, QStringLiteral("s5"));
    // The finish screen has no bank, yet its song is accepted and handed to the stages as
    // finishPath. Stage 5 receives it; stage 21, which has no bank, does not.
    EXPECT_EQ(plan.find(QStringLiteral("stage:5"))->finishPath, QStringLiteral("/m/Day/s5.mp3"));
    EXPECT_TRUE(plan.find(QStringLiteral("stage:21"))->finishPath.isEmpty());
    // Three of the seven entries are reported: the missing song, the stage without a bank and the
    // reference without a soundtrack. "own" is a valid choice and stays silent. Notes follow the
    // slot order, stages before screens.
    ASSERT_EQ(plan.notes.size(), 3);
    EXPECT_TRUE(
        plan.notes[0].endsWith(QStringLiteral(": the song \"Night/missing.mp3\" is not in the "
                                              "music folder any more; the game's own plays.")));
    EXPECT_TRUE(
        plan.notes[1].endsWith(QStringLiteral(" keeps the game's own music: its music is twelve "
                                              "short pieces the game strings together")));
    EXPECT_TRUE(plan.notes[2].contains(QStringLiteral("\"/s1.mp3\"")));
}

TEST(JukeboxPlan, Descriptions) {
    const struct {
        const char* set;
        const char* text;
    } rows[] = {{"", "The game's own music"},
                {"own", "The game's own music"},
                {"shuffle:*", "Every soundtrack, shuffled"},
                {"playlist:2", "My Playlist 2"},
                {"playlist:9", "My Playlist 9"},
                {"preset:night", "Night Title, preset"},
                {"shuffle:Day", "Day Title, shuffled"},
                {"preset:Gone", "Gone, preset"}};
    // The description does not check that a set can be used: "playlist:9" still gets a name, and a
    // soundtrack that is not found is shown by its id, as in "Gone, preset".
    for (const auto& row : rows) {
        EXPECT_EQ(describeChoice(QString::fromLatin1(row.set), FOLDER),
                  QString::fromLatin1(row.text))
            << row.set;
    }
    // The number in the set starts at 1 and the index at 0, so "playlist:1" gives 0. A number
    // outside the playlists gives -1, which has to be ruled out before indexing.
    EXPECT_EQ(playlistIndex(QStringLiteral("playlist:1")), 0);
    EXPECT_EQ(playlistIndex(QStringLiteral("playlist:4")), -1);
    // Returns the id as written after the colon, without needing the list of soundtracks.
    EXPECT_EQ(setSoundtrack(QStringLiteral("shuffle:Day")), QStringLiteral("Day"));
}
