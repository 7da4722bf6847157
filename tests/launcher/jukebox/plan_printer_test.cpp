/*
 * Runs the BRUXLauncher program as a child process in its --jukebox console mode and checks its
 * output, its exit code and what it leaves on disk. Each test works in a temporary folder that
 * holds the settings file test.ini, and the song map jukebox-tqb.txt is expected beside it. A test
 * writes settings and music first, starts the launcher, then reads settings and map back from
 * disk. Runs that print a plan go through printPlan, while refused runs start the process
 * themselves because they also need standard error. BRUX_TEST_BIN has to name the folder that
 * contains the program.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "tests/launcher/jukebox/bank_fixture.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

struct PrinterRun {
    int exitCode;
    // Standard output only, with empty lines dropped, so an index counts the lines that carry
    // text.
    QStringList lines;
};

// Runs the launcher's --jukebox console mode on a private settings file.
PrinterRun printPlan(const QString& ini, const QStringList& extra) {
    QProcess launcher;
    // setProcessEnvironment replaces the whole environment, so the copy starts from the system's
    // and changes just the platform plugin, which lets Qt start without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    launcher.setProcessEnvironment(environment);
    // The extra arguments come after the game id, so options such as --jukebox-set close the
    // command line.
    launcher.start(QString::fromLocal8Bit(qgetenv("BRUX_TEST_BIN")) +
                       QStringLiteral("/BRUXLauncher"),
                   QStringList{QStringLiteral("--config"), ini, QStringLiteral("--jukebox"),
                               QStringLiteral("tqb")} +
                       extra);
    // An ASSERT cannot be used in a function that returns a value. After a timeout the failure is
    // recorded and the caller still gets whatever was printed so far.
    EXPECT_TRUE(launcher.waitForFinished(30000));
    return {launcher.exitCode(), QString::fromUtf8(launcher.readAllStandardOutput())
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
}

} // namespace

TEST(JukeboxPlanPrinter, PrintsThePlanAndStoresANewSet) {
    QTemporaryDir dir;
    const QString music = dir.path() + QStringLiteral("/music");
    QDir().mkpath(music + QStringLiteral("/Night Drive"));
    // An empty file is enough here, since the checks below need only a title, and that comes from
    // the file name: "01 - Rain.mp3" is shown as "Rain". The temporary QFile closes the file at
    // the end of the statement.
    QFile(music + QStringLiteral("/Night Drive/01 - Rain.mp3")).open(QIODevice::WriteOnly);
    const QString ini = dir.path() + QStringLiteral("/test.ini");
    {
        // The inner block destroys the QSettings, which writes its values to disk before the
        // launcher reads the same file.
        QSettings store(ini, QSettings::IniFormat);
        store.setValue(QStringLiteral("jukebox/folder"), music);
    }

    // With no --jukebox-set and no stored set the launcher falls back to "own".
    const PrinterRun own = printPlan(ini, {});
    EXPECT_EQ(own.exitCode, 0);
    // Two heading lines, 25 slots (21 stages and 4 screens), then the "done" and "map" lines. It
    // stops the test here because the indexes below need those lines.
    ASSERT_GE(own.lines.size(), 2 + 25 + 2);
    EXPECT_EQ(
        own.lines[0],
        QStringLiteral("music folder %1: 1 soundtracks").arg(QDir::toNativeSeparators(music)));
    EXPECT_EQ(own.lines[1], QStringLiteral("set own: The game's own music"));
    EXPECT_EQ(own.lines[2], QStringLiteral("stage:0 (music_tune_1): the game's own"));
    EXPECT_TRUE(own.lines.contains(QStringLiteral("stage:21 (no bank): the game's own")));
    EXPECT_TRUE(own.lines.contains(QStringLiteral("screen:finish (no bank): the game's own")));
    // Nothing to convert: the map is rewritten with its header line only.
    EXPECT_EQ(own.lines.value(own.lines.size() - 2),
              QStringLiteral("done: The game plays its own music."));
    const QString map = dir.path() + QStringLiteral("/jukebox-tqb.txt");
    EXPECT_EQ(own.lines.last(), QStringLiteral("map ") + QDir::toNativeSeparators(map));
    QFile mapFile(map);
    ASSERT_TRUE(mapFile.open(QIODevice::ReadOnly));
    // The file is opened without the Text flag, so the \r\n is compared byte for byte.
    EXPECT_EQ(mapFile.readAll(), QByteArray("# BRUX jukebox for tqb, written by the launcher; the "
                                            "game reads it again when it changes\r\n"));

    const PrinterRun shuffled =
        printPlan(ini, {QStringLiteral("--jukebox-set"), QStringLiteral("shuffle:*")});
    // value() gives an empty string for an index past the end, so short output fails the check
    // instead of breaking the test.
    EXPECT_EQ(shuffled.lines.value(1), QStringLiteral("set shuffle:*: Every soundtrack, shuffled"));
    EXPECT_EQ(shuffled.lines.value(2), QStringLiteral("stage:0 (music_tune_1): Night Drive: Rain"));
    // The set is stored even though this run goes on to fail with exit code 1: choosing and
    // preparing are separate steps.
    EXPECT_EQ(
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("jukebox/tqb/set")).toString(),
        QStringLiteral("shuffle:*"));
    // No game built: the first bank has no stream to replace and nothing is written.
    EXPECT_EQ(shuffled.exitCode, 1);
    EXPECT_TRUE(shuffled.lines.contains(QStringLiteral(
        "failed: music_tune_1 has no music stream to replace (is the game built?).")));

    // A well-formed set that names an absent soundtrack is not refused like a malformed one: it
    // gives a note, the game's own music and exit code 0.
    const PrinterRun missing =
        printPlan(ini, {QStringLiteral("--jukebox-set"), QStringLiteral("preset:Gone")});
    EXPECT_TRUE(missing.lines.contains(
        QStringLiteral("note: The soundtrack \"Gone\" is not in the music folder: the game's "
                       "own music plays.")));
    EXPECT_EQ(missing.exitCode, 0);
}

// A set that is none of the accepted forms is refused: a line naming it, nothing saved, exit 1
// (2 stays "the preparation could not start").
TEST(JukeboxPlanPrinter, AnUnknownSetIsRefusedAndNotSaved) {
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/test.ini");
    // Each value misses an accepted form narrowly: a prefix without a name, the star that only
    // shuffle takes, a playlist number that is too high or not a number, and "Own" in the wrong
    // case.
    for (const char* set :
         {"shuffle", "preset:", "preset:*", "playlist:4", "playlist:x", "Own", "random"}) {
        QProcess launcher;
        launcher.start(
            QString::fromLocal8Bit(qgetenv("BRUX_TEST_BIN")) + QStringLiteral("/BRUXLauncher"),
            {QStringLiteral("--config"), ini, QStringLiteral("--jukebox"), QStringLiteral("tqb"),
             QStringLiteral("--jukebox-set"), QString::fromLatin1(set)});
        ASSERT_TRUE(launcher.waitForFinished(30000));
        EXPECT_EQ(launcher.exitCode(), 1) << set;
        EXPECT_TRUE(launcher.readAllStandardOutput().isEmpty()) << set;
        const QString error = QString::fromUtf8(launcher.readAllStandardError());
        EXPECT_TRUE(error.startsWith(QStringLiteral("The music set \"%1\" is not one of own, "
                                                    "preset:<soundtrack>, shuffle:<soundtrack>, "
                                                    "shuffle:*, playlist:<n>")
                                         .arg(QLatin1String(set))))
            << error.toStdString();
        // The settings file is shared by all rounds of the loop, so a set saved by one of them
        // would be found here.
        EXPECT_FALSE(
            QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("jukebox/tqb/set")))
            << set;
    }
}

// An id the catalogue does not know gets no settings and no map file of its own.
TEST(JukeboxPlanPrinter, AnUnknownGameIsRefused) {
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/test.ini");
    // The id becomes part of the map's file name and of the settings keys, so wrong case, an empty
    // id and a path are tried as well. The set "own" is valid, which leaves the id as the only
    // reason to refuse.
    for (const char* game : {"zzz", "TQB", "", "../tqb"}) {
        QProcess launcher;
        launcher.start(
            QString::fromLocal8Bit(qgetenv("BRUX_TEST_BIN")) + QStringLiteral("/BRUXLauncher"),
            {QStringLiteral("--config"), ini, QStringLiteral("--jukebox"),
             QString::fromLatin1(game), QStringLiteral("--jukebox-set"), QStringLiteral("own")});
        ASSERT_TRUE(launcher.waitForFinished(30000));
        EXPECT_EQ(launcher.exitCode(), 1) << game;
        EXPECT_TRUE(launcher.readAllStandardOutput().isEmpty()) << game;
        EXPECT_EQ(QString::fromUtf8(launcher.readAllStandardError()),
                  QStringLiteral("There is no game \"%1\": the games are tqko, tqb, tqn.\n")
                      .arg(QLatin1String(game)));
    }
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("jukebox-*")}, QDir::Files),
              QStringList());
    // A game's set is stored under jukebox/<id>/set, so an accepted "zzz" would appear here as a
    // child group.
    QSettings store(ini, QSettings::IniFormat);
    store.beginGroup(QStringLiteral("jukebox"));
    EXPECT_EQ(store.childGroups(), QStringList());
}

TEST(JukeboxPlanPrinter, PreparesTheBanksAndThenHitsTheCache) {
    QTemporaryDir dir;
    const QString music = dir.path() + QStringLiteral("/music");
    const QString game = dir.path() + QStringLiteral("/game");
    QDir().mkpath(music + QStringLiteral("/Night"));
    QDir().mkpath(game + QStringLiteral("/assets/sndsxbox"));
    ASSERT_TRUE(jukeboxtest::writeWav(music + QStringLiteral("/Night/rain.wav"),
                                      jukeboxtest::sine(330, 0.2, 44100, 2, 44100 * 3), 2, 44100));
    const QString banks = game + QStringLiteral("/assets/sndsxbox/music_tune_1");
    QFile msx(banks + QStringLiteral(".msx"));
    ASSERT_TRUE(msx.open(QIODevice::WriteOnly));
    // The bank gets a single stream with the number 4, and the play record in the descriptor below
    // uses the same number.
    msx.write(jukeboxtest::buildBank(
        1, {{4, 0x69, 2, 44100, jukeboxtest::adpcmTone(220, 0.3, 2, 44100, 3.0)}}));
    // Closing writes out the buffered bytes; the launcher would otherwise find an incomplete bank.
    msx.close();
    QFile mbx(banks + QStringLiteral(".mbx"));
    ASSERT_TRUE(mbx.open(QIODevice::WriteOnly));
    mbx.write(jukeboxtest::buildDescriptor({jukeboxtest::playRecord(4, true)}));
    mbx.close();
    const QString ini = dir.path() + QStringLiteral("/test.ini");
    {
        QSettings store(ini, QSettings::IniFormat);
        store.setValue(QStringLiteral("jukebox/folder"), music);
        store.setValue(QStringLiteral("games/tqb/folder"), game);
        // A playlist is stored as JSON text that maps a slot key to a song path relative to the
        // music folder. With one entry there is one bank to convert, hence "preparing 1/1" below.
        store.setValue(QStringLiteral("jukebox/tqb/playlist1"),
                       QStringLiteral("{\"stage:0\":\"Night/rain.wav\"}"));
    }
    const QStringList setArgs{QStringLiteral("--jukebox-set"), QStringLiteral("playlist:1")};
    const PrinterRun first = printPlan(ini, setArgs);
    EXPECT_EQ(first.exitCode, 0);
    const QString map = QDir::toNativeSeparators(dir.path() + QStringLiteral("/jukebox-tqb.txt"));
    ASSERT_GE(first.lines.size(), 3);
    EXPECT_EQ(first.lines.value(first.lines.size() - 3), QStringLiteral("preparing 1/1: rain"));
    EXPECT_EQ(first.lines.value(first.lines.size() - 2),
              QStringLiteral("done: 1 song ready. A stage plays its song from the next fight on, "
                             "a menu from the next time it comes up."));
    EXPECT_EQ(first.lines.last(), QStringLiteral("map ") + map);
    QFile mapFile(map);
    ASSERT_TRUE(mapFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> mapLines = mapFile.readAll().split('\n');
    ASSERT_GE(mapLines.size(), 2);
    // The first line of the map is its header. Section 3 takes everything from the fourth field to
    // the end, so a folder with spaces stays whole: "a b c /tmp/x y" gives "/tmp/x y". trimmed()
    // removes the \r that split leaves behind.
    const QString folder = QString::fromUtf8(mapLines[1]).trimmed().section(QLatin1Char(' '), 3);
    const QString cached = folder + QStringLiteral("/music_tune_1.msx");
    ASSERT_TRUE(QFileInfo::exists(cached));
    const QDateTime made = QFileInfo(cached).lastModified();

    const PrinterRun second = printPlan(ini, setArgs);
    EXPECT_EQ(second.exitCode, 0);
    // The closing lines are the same whether or not a song is converted, so only the file time
    // below shows that the cache was used.
    EXPECT_EQ(second.lines.mid(second.lines.size() - 3), first.lines.mid(first.lines.size() - 3));
    EXPECT_EQ(QFileInfo(cached).lastModified(), made); // a hit: nothing converted again
}
