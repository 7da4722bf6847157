/*
 * Covers the naming, bookkeeping and pruning of the folders that hold converted banks. cacheKey
 * turns a bank and its song assignments into a folder name, and map files in the settings folder
 * tell which of those folders are in use. pruneCache brings the cache under a size limit by
 * removing old key folders, but spares those that referencedCacheFolders finds in the maps. The
 * fixture builds folders with chosen sizes and ages and writes map files, so each prune has one
 * predictable outcome.
 */
#include "launcher/jukebox/conversion_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "launcher/core/settings.h"
#include "tests/launcher/jukebox/jukebox_fixture.h"

namespace {

using jukebox::SongAssignment;

class ConversionCache : public JukeboxTest {
protected:
    QString cacheRoot() const { return musicDir() + QStringLiteral("/cache"); }

    // A key folder holding one file of size bytes last written secondsAgo.
    QString keyFolder(const QString& bank, const QString& key, qint64 size, int secondsAgo) {
        const QString folder = QStringLiteral("%1/tqb/%2/%3").arg(cacheRoot(), bank, key);
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + bank + QStringLiteral(".msx"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without writing content. It comes before the time is
        // set, because changing the size would itself update the modification time.
        EXPECT_TRUE(file.resize(size));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                         QFileDevice::FileModificationTime);
        return folder;
    }

    // The name and folder must be the ones referencedCacheFolders searches; a map placed elsewhere
    // would protect nothing.
    void writeMap(const QString& gameId, const QStringList& lines) {
        QFile file(QDir(settings::dir()).filePath(QStringLiteral("jukebox-%1.txt").arg(gameId)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jukebox::mapFileText(lines));
    }
};

TEST_F(ConversionCache, KeyFollowsNamesAttributesAndOrder) {
    const QString a = addFile(QStringLiteral("One/a.flac"), "aaaa");
    const QString b = addFile(QStringLiteral("One/b.flac"), "bbbbbb");
    const QString key = jukebox::cacheKey(QStringLiteral("shell"), {{{-1}, a}, {{3, 4}, b}});
    EXPECT_EQ(key.size(), 16);
    EXPECT_EQ(key, key.toLower());
    // The bank name is compared without case, so "SHELL" and "shell" share a folder.
    EXPECT_EQ(jukebox::cacheKey(QStringLiteral("SHELL"), {{{-1}, a}, {{3, 4}, b}}), key);
    // The same two assignments in another order give another key, and so does a changed stream
    // list for the same song.
    EXPECT_NE(jukebox::cacheKey(QStringLiteral("shell"), {{{3, 4}, b}, {{-1}, a}}), key);
    EXPECT_NE(jukebox::cacheKey(QStringLiteral("shell"), {{{-1}, a}, {{3}, b}}), key);
    QFile touched(b);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // Content and size stay the same here, so the modification time alone must account for the new
    // key.
    touched.setFileTime(QDateTime::currentDateTime().addSecs(-100),
                        QFileDevice::FileModificationTime);
    touched.close();
    EXPECT_NE(jukebox::cacheKey(QStringLiteral("shell"), {{{-1}, a}, {{3, 4}, b}}), key);
}

TEST_F(ConversionCache, TrackAndMapTexts) {
    jukebox::LoopInfo loop;
    // Three songs are passed with two gains and one loop. Songs beyond the end of a list get +0.0
    // dB and the text of a default loop. The gain -0.04 rounds to one decimal but keeps its sign,
    // giving "-0.0 dB", and stream -1 is written as "all".
    const QByteArray track = jukebox::trackFileText(
        {{{-1}, QStringLiteral("/m/a.flac")},
         {{3, 4}, QStringLiteral("/m/b.flac")},
         {{5}, QStringLiteral("/m/c.flac")}},
        {QStringLiteral("Rain"), QStringLiteral("Snow"), QStringLiteral("Hail")}, {0.0, -0.04},
        {loop});
    const QString none = jukebox::describeLoop(loop);
    EXPECT_EQ(QString::fromUtf8(track),
              QStringLiteral("/m/a.flac\r\n  Rain (streams all, +0.0 dB, %1)\r\n"
                             "/m/b.flac\r\n  Snow (streams 3,4, -0.0 dB, %1)\r\n"
                             "/m/c.flac\r\n  Hail (streams 5, +0.0 dB, %1)\r\n")
                  .arg(none));
    // Arena -1 becomes a "select" line, other arenas an "arena N" line. The folder stands last on
    // its line, so a path with a blank such as "/c/x y" needs no quoting.
    EXPECT_EQ(jukebox::mapFileText(
                  {jukebox::mapHeaderLine(QStringLiteral("tqko")),
                   jukebox::mapLine(3, QStringLiteral("tune"), QStringLiteral("/c/x y")),
                   jukebox::mapLine(-1, QStringLiteral("shell"), QStringLiteral("/c/z"))}),
              QByteArray("# BRUX jukebox for tqko, written by the launcher; the game reads it "
                         "again when it changes\r\narena 3 tune /c/x y\r\nselect shell /c/z\r\n"));
}

TEST_F(ConversionCache, PruningRemovesOnlyOldUnreferencedJukeboxFolders) {
    const qint64 mb = 1 << 20;
    // The ages decide the order of removal: 400 s for this folder, then 300, 200 and 100 for the
    // next three.
    const QString oldest =
        keyFolder(QStringLiteral("tune"), QStringLiteral("00000000000000aa"), mb, 400);
    const QString referenced =
        keyFolder(QStringLiteral("tune"), QStringLiteral("00000000000000bb"), mb, 300);
    const QString middle =
        keyFolder(QStringLiteral("tune"), QStringLiteral("00000000000000cc"), mb, 200);
    const QString newest =
        keyFolder(QStringLiteral("shell"), QStringLiteral("00000000000000dd"), mb, 100);
    // A player's folders that sit in the cache: never the jukebox's own, never removed.
    const QString player = keyFolder(QStringLiteral("tune"), QStringLiteral("My Songs"), mb, 900);
    // The name has the form of a key, and at 900 s it is older than the first folder to go. The
    // subfolder made next is what keeps it from being removed.
    const QString withSub =
        keyFolder(QStringLiteral("tune"), QStringLiteral("00000000000000ee"), mb, 900);
    QDir().mkpath(withSub + QStringLiteral("/keep"));
    const QString outside = musicDir() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QFile(outside + QStringLiteral("/song.flac")).open(QIODevice::WriteOnly);
    // A link with a key-shaped name leads out of the cache. The song behind it must survive the
    // prune.
    QFile::link(outside, cacheRoot() + QStringLiteral("/tqb/tune/00000000000000ff"));
    // A map line whose folder has blanks and other separators still protects it.
    writeMap(QStringLiteral("tqn"),
             {jukebox::mapHeaderLine(QStringLiteral("tqn")),
              QStringLiteral("arena 2 tune ") + QDir::toNativeSeparators(referenced).toUpper()});

    // The player's folder and the one with a subfolder count towards the 6 MiB although they
    // cannot be removed. Taking the oldest leaves 5 MiB, still over 4.5, so the next unreferenced
    // one goes too and 4 MiB remain.
    jukebox::pruneCache(cacheRoot(), 4 * mb + mb / 2); // 6 MiB in all: two must go
    EXPECT_FALSE(QFileInfo::exists(oldest));
    EXPECT_FALSE(QFileInfo::exists(middle));
    for (const QString& kept :
         {referenced, newest, player, withSub, outside + QStringLiteral("/song.flac")}) {
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    }
    // Everything referenced: nothing is removed, however large the cache.
    writeMap(QStringLiteral("tqb"), {QStringLiteral("select shell ") + newest});
    // A limit of 0 would claim every removable folder, so these two survive through their map
    // lines alone.
    jukebox::pruneCache(cacheRoot(), 0);
    EXPECT_TRUE(QFileInfo::exists(newest));
    EXPECT_TRUE(QFileInfo::exists(referenced));
}

TEST_F(ConversionCache, ReferencedFoldersReadEveryGamesMap) {
    // The comment and the line without a folder give no entry. The other paths are tidied and
    // lower-cased before they enter the set: "/a/b/../Key One" becomes "/a/key one" and "/c//d/"
    // becomes "/c/d".
    writeMap(QStringLiteral("tqb"), {QStringLiteral("# comment"), QStringLiteral("arena 1 tune"),
                                     QStringLiteral("arena 1 tune /a/b/../Key One"),
                                     QStringLiteral("select shell /c//d/")});
    writeMap(QStringLiteral("tqn"), {QStringLiteral("select menu /e")});
    EXPECT_EQ(jukebox::referencedCacheFolders(),
              (QSet<QString>{QStringLiteral("/a/key one"), QStringLiteral("/c/d"),
                             QStringLiteral("/e")}));
}

} // namespace
