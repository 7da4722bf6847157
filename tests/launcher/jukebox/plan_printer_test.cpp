#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

struct PrinterRun {
    int exitCode;
    QStringList lines;
};

// Runs the launcher's --jukebox console mode on a private settings file.
PrinterRun printPlan(const QString& ini, const QStringList& extra) {
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    launcher.setProcessEnvironment(environment);
    launcher.start(QString::fromLocal8Bit(qgetenv("BRUX_TEST_BIN")) +
                       QStringLiteral("/BRUXLauncher"),
                   QStringList{QStringLiteral("--config"), ini, QStringLiteral("--jukebox"),
                               QStringLiteral("tqb")} +
                       extra);
    EXPECT_TRUE(launcher.waitForFinished(30000));
    return {launcher.exitCode(), QString::fromUtf8(launcher.readAllStandardOutput())
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts)};
}

} // namespace

TEST(JukeboxPlanPrinter, PrintsThePlanAndStoresANewSet) {
    QTemporaryDir dir;
    const QString music = dir.path() + QStringLiteral("/music");
    QDir().mkpath(music + QStringLiteral("/Night Drive"));
    QFile(music + QStringLiteral("/Night Drive/01 - Rain.mp3")).open(QIODevice::WriteOnly);
    const QString ini = dir.path() + QStringLiteral("/test.ini");
    {
        QSettings store(ini, QSettings::IniFormat);
        store.setValue(QStringLiteral("jukebox/folder"), music);
    }

    const PrinterRun own = printPlan(ini, {});
    EXPECT_EQ(own.exitCode, 2); // the banks cannot be prepared yet
    ASSERT_GE(own.lines.size(), 2 + 25);
    EXPECT_EQ(
        own.lines[0],
        QStringLiteral("music folder %1: 1 soundtracks").arg(QDir::toNativeSeparators(music)));
    EXPECT_EQ(own.lines[1], QStringLiteral("set own: The game's own music"));
    EXPECT_EQ(own.lines[2], QStringLiteral("stage:0 (music_tune_1): the game's own"));
    EXPECT_TRUE(own.lines.contains(QStringLiteral("stage:21 (no bank): the game's own")));
    EXPECT_TRUE(own.lines.contains(QStringLiteral("screen:finish (no bank): the game's own")));

    const PrinterRun shuffled =
        printPlan(ini, {QStringLiteral("--jukebox-set"), QStringLiteral("shuffle:*")});
    EXPECT_EQ(shuffled.lines.value(1), QStringLiteral("set shuffle:*: Every soundtrack, shuffled"));
    EXPECT_EQ(shuffled.lines.value(2), QStringLiteral("stage:0 (music_tune_1): Night Drive: Rain"));
    EXPECT_EQ(
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("jukebox/tqb/set")).toString(),
        QStringLiteral("shuffle:*"));

    const PrinterRun missing =
        printPlan(ini, {QStringLiteral("--jukebox-set"), QStringLiteral("preset:Gone")});
    EXPECT_EQ(missing.lines.value(missing.lines.size() - 1),
              QStringLiteral("note: The soundtrack \"Gone\" is not in the music folder: the game's "
                             "own music plays."));
}

// A set that is none of the accepted forms is refused: a line naming it, nothing saved, exit 1
// (2 stays "the preparation could not start").
TEST(JukeboxPlanPrinter, AnUnknownSetIsRefusedAndNotSaved) {
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/test.ini");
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
        EXPECT_FALSE(
            QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("jukebox/tqb/set")))
            << set;
    }
}
