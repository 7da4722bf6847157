/*
 * Runs the launcher as a separate process in its loop-printing mode and compares what it writes
 * with the files placed in a temporary music folder. The expected output is one tab-separated line
 * per song, sorted by name, then a count of the files that could not be read. The helper starts
 * the process, checks how it ended and hands the text back, so a test has to create its files
 * before calling it.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/launcher/jukebox/test_support.h"

namespace {

using jukeboxtest::randomNotes;

// The launcher's --jukebox-loops on `folder` (on the given Qt platform, or with no display and
// no platform when empty): its standard output, after checking it ended normally with
// `exitCode`; its standard error goes to `errors` when given.
QString printLoops(const QString& ini, const QString& folder, const QString& platform,
                   int exitCode = 0, QString* errors = nullptr) {
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited value would otherwise choose the platform in place of the argument.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (platform.isEmpty()) {
        environment.remove(QStringLiteral("DISPLAY"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    launcher.setProcessEnvironment(environment);
    // BRUX_TEST_BIN names the directory that holds the launcher.
    launcher.start(QString::fromLocal8Bit(qgetenv("BRUX_TEST_BIN")) +
                       QStringLiteral("/BRUXLauncher"),
                   {QStringLiteral("--config"), ini, QStringLiteral("--jukebox-loops"), folder});
    // Waits up to two minutes, and is false as well when the program did not start. These checks
    // are EXPECT because ASSERT needs a function returning void. QProcess buffers both outputs
    // meanwhile, so they can be read after the end.
    EXPECT_TRUE(launcher.waitForFinished(120000));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), exitCode);
    if (errors) {
        *errors = QString::fromUtf8(launcher.readAllStandardError());
    }
    return QString::fromUtf8(launcher.readAllStandardOutput());
}

TEST(JukeboxLoopsPrinter, OneLinePerSongOutsideTheCache) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString music = dir.filePath(QStringLiteral("music"));
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/Album")));
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/cache/tqb/bank")));

    // 7 s intro, a 20 s passage three times, 3 s outro.
    QList<qint16> looping = randomNotes(1, 1, 7.0, 22050, 2);
    // All passes use the same arguments and come out identical, which the "(exact)" below relies
    // on.
    for (int pass = 0; pass < 3; ++pass) {
        looping += randomNotes(2, 2, 20.0, 22050, 2);
    }
    looping += randomNotes(3, 3, 3.0, 22050, 2);
    ASSERT_TRUE(
        jukeboxtest::writeWav(music + QStringLiteral("/Album/a loop.wav"), looping, 2, 22050));
    // A steady tone resembles itself at many shifts, yet it has to be reported as having no
    // repeat.
    ASSERT_TRUE(jukeboxtest::makeSignalFile(music + QStringLiteral("/Album/b plain.flac"),
                                            QStringLiteral("0.3*sin(2*PI*500*t)"), 22050, 30.0,
                                            {QStringLiteral("-c:a"), QStringLiteral("flac")}));
    // The extension makes this a song to try although its content is text, so it gets an error
    // line and is counted.
    QFile text(music + QStringLiteral("/Album/notes.mp3"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a song\n");
    text.close();
    // The temporary QFile closes at once and leaves an empty file, which must be neither listed
    // nor counted.
    QFile(music + QStringLiteral("/Album/cover.jpg")).open(QIODevice::WriteOnly);
    // A valid WAV of one second (44100 samples over two channels), so it would add a line if the
    // cache folder were searched.
    ASSERT_TRUE(jukeboxtest::writeWav(music + QStringLiteral("/cache/tqb/bank/converted.wav"),
                                      looping.mid(0, 44100), 2, 22050));

    const QStringList lines =
        printLoops(dir.filePath(QStringLiteral("test.ini")), music, QStringLiteral("offscreen"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three songs and the closing count.
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Album/a loop.wav\t70.0 s\tloop 20.00 s from ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" (exact)"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1],
              QStringLiteral("Album/b plain.flac\t30.0 s\tno repeat: the whole song loops, 0.0 s "
                             "to 30.0 s"));
    // Either message will do: the test fixes the path, the tab and the file name, but not which
    // step turns the text away.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Album/notes.mp3\tcannot open notes.mp3 (")) ||
                lines[2].startsWith(QStringLiteral("Album/notes.mp3\tno decoder for notes.mp3 (")))
        << lines[2].toStdString();
    // The 3 leaves out the cover image and the song in the cache.
    EXPECT_EQ(lines[3], QStringLiteral("1 of 3 files could not be read."));
}

// Every kind of file the jukebox takes as a song is tried;
// anything else is not.
TEST(JukeboxLoopsPrinter, EveryExtensionTheJukeboxReadsIsTried) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString music = dir.filePath(QStringLiteral("music"));
    ASSERT_TRUE(QDir().mkpath(music + QStringLiteral("/Album")));
    // The names run from a to l so that the sorted output has the same order as this list and can
    // be compared by index.
    const QStringList songs = {"a.m4a", "b.mp3", "c.wav",  "d.flac", "e.ogg", "f.opus",
                               "g.wma", "h.aac", "i.webm", "j.mp4",  "k.wv",  "l.aif"};
    for (const QString& name : songs + QStringList{"notes.txt", "cover.jpg"}) {
        QFile file(music + QStringLiteral("/Album/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a song\n");
    }
    // Unreadable songs do not fail the run: printLoops expects exit code 0 by default, even here
    // where none of the files can be read.
    const QStringList lines =
        printLoops(dir.filePath(QStringLiteral("test.ini")), music, QStringLiteral("offscreen"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // 12 songs and the count make 13 lines; notes.txt and cover.jpg add nothing.
    ASSERT_EQ(lines.size(), songs.size() + 1) << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < songs.size(); ++i) {
        // The content cannot be decoded, so a line starting with the name is the proof that the
        // file was tried. The tab makes the whole name match, extension included.
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Album/") + songs[i] + QLatin1Char('\t')))
            << lines[i].toStdString();
    }
    EXPECT_EQ(lines.last(), QStringLiteral("12 of 12 files could not be read."));
}

// A folder that is not there says so once, on standard error, and the run fails without a
// count of nothing.
TEST(JukeboxLoopsPrinter, AMissingFolderIsOneLineAndAFailure) {
    QTemporaryDir dir;
    // This path is not created; just the temporary directory above it exists.
    const QString missing = dir.filePath(QStringLiteral("no such folder"));
    QString errors;
    // No display at all: the console mode needs none.
    EXPECT_EQ(printLoops(dir.filePath(QStringLiteral("test.ini")), missing, QString(), 1, &errors),
              QString());
    // Comparing the whole text also rules out other messages on standard error, such as complaints
    // from Qt about the absent display.
    EXPECT_EQ(errors, QStringLiteral("There is no folder %1.\n").arg(missing));
}

} // namespace
