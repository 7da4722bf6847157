/*
 * Lays out small music folders on disk and checks what scanMusicFolder() makes of them: which
 * folders and files count, how a soundtrack.json or a built-in description names and orders the
 * tracks, and how the soundtracks are sorted. A test adds its files through the fixture, scans,
 * and finds a soundtrack by its id, which is the folder's name. Two tests need no files and check
 * the text helpers shortLabel() and tagWords().
 */
#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include "launcher/jukebox/soundtrack.h"
#include "tests/launcher/jukebox/jukebox_fixture.h"

using namespace jukebox;

namespace {

QStringList idsOf(const QList<Soundtrack>& soundtracks) {
    QStringList ids;
    for (const Soundtrack& soundtrack : soundtracks) {
        ids.append(soundtrack.id);
    }
    return ids;
}

QStringList titlesOf(const Soundtrack& soundtrack) {
    QStringList titles;
    for (const Track& track : soundtrack.tracks) {
        titles.append(track.title);
    }
    return titles;
}

// Returns a copy, since the list passed in is usually a temporary. The id must match in case too.
// A missing one records a failure and gives an empty soundtrack, so callers that index its tracks
// depend on the id being found.
Soundtrack only(const QList<Soundtrack>& soundtracks, const char* id) {
    for (const Soundtrack& soundtrack : soundtracks) {
        if (soundtrack.id == QLatin1String(id)) {
            return soundtrack;
        }
    }
    const Soundtrack none;
    ADD_FAILURE() << "no soundtrack " << id;
    return none;
}

} // namespace

using JukeboxScan = JukeboxTest;

TEST_F(JukeboxScan, FoldersThatAreNotSoundtracks) {
    // Cache holds no song directly, only in a folder below it, and so is no soundtrack. The
    // similar name caches is one, because songs lie right inside it.
    addFile("Cache/tqb/song.mp3");
    addFile("caches/02 - Two.MP3");
    addFile("caches/1.One.flac");
    addFile("caches/notes.txt");
    addFile("caches/deep/hidden.mp3");
    addFile("caches/.hidden.mp3");
    // A descriptor alone doesn't make a soundtrack; there must be a song as well.
    addFile("only descriptor/soundtrack.json", R"({"tracks": []})");
    const QList<Soundtrack> found = scanMusicFolder(musicDir());
    ASSERT_EQ(idsOf(found), QStringList{"caches"});
    // Names are compared as text, so "02" comes before "1". The leading number, its separator and
    // the extension are not part of the title.
    EXPECT_EQ(titlesOf(found[0]), (QStringList{"Two", "One"})); // code-point order of file names
    EXPECT_EQ(found[0].tracks[0].kind, QStringLiteral("stage"));
    // Without a descriptor the tags are taken from the title, in lower case.
    EXPECT_EQ(found[0].tracks[1].tags, QStringList{"one"});
    EXPECT_EQ(found[0].selectTrack, -1);
    EXPECT_TRUE(scanMusicFolder(musicDir() + QStringLiteral("/missing")).isEmpty());
}

TEST_F(JukeboxScan, DescriptorOrdersTracksAndPicksTheSelectSong) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}) {
        addFile(QStringLiteral("Night Drive/") + QLatin1String(name));
    }
    // A folder with a song's name, also listed in the descriptor below, must not become a track.
    QDir().mkpath(musicDir() + QStringLiteral("/Night Drive/folder.mp3"));
    addFile("Night Drive/cover.png");
    addFile("Night Drive/soundtrack.json", R"({
        "title": "Night Drive", "short": "ND", "year": 1999.5, "select": "missing.mp3",
        "tracks": [
          {"file": "d.mp3", "title": "Dee", "kind": "select", "seconds": 30, "tags": ["Neon City"]},
          {"file": "folder.mp3", "title": "Not a file"},
          {"file": "gone.mp3"},
          {"file": "b.mp3", "kind": 5}]})");
    const Soundtrack soundtrack = only(scanMusicFolder(musicDir()), "Night Drive");
    // Tracks that the descriptor lists and that exist come first, in its order; the others follow
    // by file name. The entry for b.mp3 has no title, so its file name without the extension
    // serves.
    EXPECT_EQ(titlesOf(soundtrack), (QStringList{"Dee", "b", "a", "c", "e"}));
    // A tag given in the descriptor is put in lower case but stays whole, and no words of the
    // title are added.
    EXPECT_EQ(soundtrack.tracks[0].tags, QStringList{"neon city"});
    EXPECT_EQ(soundtrack.tracks[0].seconds, 30);
    // A kind that isn't text becomes "other", while a file the descriptor doesn't list counts as
    // "stage".
    EXPECT_EQ(soundtrack.tracks[1].kind, QStringLiteral("other"));
    EXPECT_EQ(soundtrack.tracks[2].kind, QStringLiteral("stage"));
    EXPECT_EQ(soundtrack.selectTrack, 0); // the named file is missing: the last "select" track
    EXPECT_EQ(soundtrack.label, QStringLiteral("ND"));
    EXPECT_EQ(soundtrack.year, 1999.5);
    EXPECT_TRUE(soundtrack.cover.endsWith(QStringLiteral("/Night Drive/cover.png")));
}

TEST_F(JukeboxScan, BrokenDescriptorKeepsTheScanAndSkipsTheBuiltIn) {
    addFile("tqb/02 - Placeholder Select.m4a");
    addFile("tqb/01 - Placeholder Menu.m4a");
    addFile("tqb/soundtrack.json", "not json");
    const Soundtrack soundtrack = only(scanMusicFolder(musicDir()), "tqb");
    EXPECT_EQ(titlesOf(soundtrack), (QStringList{"Placeholder Menu", "Placeholder Select"}));
    // The built-in description would have made Placeholder Select the select track. The value -1
    // shows that an unreadable descriptor does not fall back to it.
    EXPECT_EQ(soundtrack.selectTrack, -1);
    EXPECT_EQ(soundtrack.title, QStringLiteral("tqb"));
    // The title falls back to the folder's name, but the label still comes from the known id.
    EXPECT_EQ(soundtrack.label, QStringLiteral("Brevane"));
}

TEST_F(JukeboxScan, BuiltInDescriptorMatchesTheFolderNameInAnyCase) {
    addFile("TQB/03 - Placeholder Stage.m4a");
    addFile("TQB/02 - Placeholder Select.m4a");
    addFile("TQB/99 - Extra.mp3");
    const Soundtrack soundtrack = only(scanMusicFolder(musicDir()), "TQB");
    EXPECT_EQ(soundtrack.title, QStringLiteral("Tessik Quorl: Brevane Soundtrack"));
    // Titles and order come from the built-in description, and a song it doesn't know goes to the
    // end. The id keeps the folder's own capitals.
    EXPECT_EQ(titlesOf(soundtrack),
              (QStringList{"Placeholder Select", "Placeholder Stage", "Extra"}));
    EXPECT_EQ(soundtrack.tracks[0].kind, QStringLiteral("select"));
    EXPECT_EQ(soundtrack.selectTrack, 0);
    EXPECT_EQ(soundtrack.label, QStringLiteral("Brevane"));
}

TEST_F(JukeboxScan, SpecialFilesAreNotTracks) {
    addFile("Pipes/a.mp3");
    const QString fifo = musicDir() + QStringLiteral("/Pipes/fifo.mp3");
    // Opening a pipe for reading blocks until something writes to it, so the scan has to tell it
    // by its file type. Neither the .mp3 name nor the entry in the descriptor may let it through.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    addFile("Pipes/soundtrack.json", R"({"tracks": [{"file": "fifo.mp3"}, {"file": "a.mp3"}]})");
    const Soundtrack soundtrack = only(scanMusicFolder(musicDir()), "Pipes");
    ASSERT_EQ(soundtrack.tracks.size(), 1);
    EXPECT_TRUE(soundtrack.tracks[0].path.endsWith(QStringLiteral("/a.mp3")));
}

TEST_F(JukeboxScan, OrderByYearThenTitle) {
    const struct {
        const char* folder;
        const char* descriptor;
    } rows[] = {{"w", R"({"title": "beta", "year": 2004})"},
                {"x", R"({"title": "None"})"},
                {"y", R"({"title": "Old", "year": 1993})"},
                {"z", R"({"title": "Alpha", "year": 2004})"}};
    for (const auto& row : rows) {
        addFile(QString::fromLatin1(row.folder) + QStringLiteral("/song.mp3"));
        addFile(QString::fromLatin1(row.folder) + QStringLiteral("/soundtrack.json"),
                row.descriptor);
    }
    // The year decides first, so 1993 leads. The two from 2004 are ordered by title, Alpha before
    // beta, against the order of their folders. A soundtrack without a year goes last.
    EXPECT_EQ(idsOf(scanMusicFolder(musicDir())), (QStringList{"y", "z", "w", "x"}));
}

TEST(JukeboxLabels, ShortLabels) {
    // A known id has a fixed label, whatever the title says.
    EXPECT_EQ(shortLabel(QStringLiteral("TQKO"), QStringLiteral("anything")),
              QStringLiteral("Kestrin Ovar"));
    EXPECT_EQ(shortLabel(QStringLiteral("x"), QStringLiteral("Tessik Quorl Ulmora Music")),
              QStringLiteral("TQ Ulmora Music"));
    // The series name is shortened first and the result cut afterwards: 17 characters stay, here
    // with a space at the end, and the ellipsis is the eighteenth.
    EXPECT_EQ(shortLabel(QStringLiteral("x"),
                         QStringLiteral("Tessik Quorl: Kestrin Ovar Complete Soundtrack")),
              QStringLiteral("TQ: Kestrin Ovar ") + QChar(0x2026));
    // The series name must end at a word boundary, so a longer word that begins the same way is
    // left alone.
    EXPECT_EQ(shortLabel(QStringLiteral("x"), QStringLiteral("Tessik Quorlathon")),
              QStringLiteral("Tessik Quorlathon"));
}

TEST(JukeboxLabels, MatchWords) {
    const struct {
        const char* title;
        QStringList words;
    } rows[] = {{"Night Drive: The Long Road", {"night", "drive", "long", "road"}},
                {"Hunter's Moon (Part 2)", {"hunter's", "moon", "part", "2"}},
                {"The Stage of the Tq Ost", {}},
                {"Café Theme", {"caf", "theme"}},
                {"echo echo", {"echo"}}};
    for (const auto& row : rows) {
        // Words come out in lower case, once each and in order. Common words and ones such as
        // "stage" and "ost" are dropped, which can leave nothing. An apostrophe stays inside a
        // word, but a letter outside ASCII ends it, so "Café" gives "caf".
        EXPECT_EQ(tagWords(QString::fromUtf8(row.title)), row.words) << row.title;
    }
}

namespace {

TEST_F(JukeboxScan, BuiltInTracksMatchInAnyCaseAndInAnotherFormat) {
    addFile("tqb/99 - Extra.mp3");
    addFile("tqb/03 - placeholder stage.FLAC");
    addFile("tqb/02 - PLACEHOLDER SELECT.M4A");
    const Soundtrack soundtrack = only(scanMusicFolder(musicDir()), "tqb");
    // The titles are spelled as in the built-in description, not as in the file names.
    EXPECT_EQ(titlesOf(soundtrack),
              (QStringList{"Placeholder Select", "Placeholder Stage", "Extra"}));
    EXPECT_EQ(soundtrack.tracks[0].kind, QStringLiteral("select"));
    // The path must keep the real name and extension, or the file could not be opened where case
    // matters.
    EXPECT_TRUE(soundtrack.tracks[1].path.endsWith(QStringLiteral("/03 - placeholder stage.FLAC")));
    // A file matched in another case or format is used up by that match and must not appear again
    // among the extra songs.
    EXPECT_EQ(soundtrack.tracks.size(), 3);
}

} // namespace
