/*
 * Applies plans to sound banks and songs written into temporary folders, then checks the signals,
 * the cached banks and the lines of the map file. The fixture supplies the parts: writeBank() and
 * song() make the input, slot() describes one replacement, run() applies a plan and waits for its
 * end, and mapLines() reads the map back. Input must be on disk before run(), as the applier opens
 * it by path. Grouping is also tested alone, without a conversion, and the last test drives the
 * shared service, which queues its runs.
 */
#include "launcher/jukebox/applier.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"
#include "launcher/games/jukebox_map.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/conversion_cache.h"
#include "launcher/jukebox/service.h"
#include "launcher/jukebox/stream_bank.h"
#include "tests/launcher/jukebox/bank_fixture.h"
#include "tests/launcher/jukebox/jukebox_fixture.h"
#include "tests/launcher/jukebox/test_support.h"
#include "tests/launcher/no_write_rights.h"

namespace {

using jukebox::PlanSlot;
using jukeboxtest::FixtureStream;

constexpr int RATE = 44100;

// What one run signalled. If finished never comes, ok stays false and message empty, so a timeout
// reads as a failed run.
struct Outcome {
    QList<std::tuple<int, int, QString>> progress;
    bool ok = false;
    QString message;
};

// Three seconds of the same stereo tone for each id, so the streams of a bank differ by id alone.
FixtureStream music(int id) {
    return {id, 0x69, 2, RATE, jukeboxtest::adpcmTone(220, 0.3, 2, RATE, 3.0)};
}

class Applier : public JukeboxTest {
protected:
    void SetUp() override {
        JukeboxTest::SetUp();
        // The game folder lies beside the music folder, not inside it, so a test can lock or clear
        // the music folder without touching the banks. The setting leads the applier to it.
        m_game = musicDir() + QStringLiteral("/../game");
        settings::setValue(QStringLiteral("games/tqb/folder"), m_game);
        QDir().mkpath(bankFolder());
    }

    QString bankFolder() const { return m_game + QStringLiteral("/assets/sndsxbox"); }

    // An ASSERT here leaves this function only: the test is marked as failed but still runs on. An
    // empty mbx writes no descriptor file at all, not an empty one.
    void writeBank(const QString& name, const QByteArray& msx, const QByteArray& mbx = {}) {
        QFile file(bankFolder() + QLatin1Char('/') + name + QStringLiteral(".msx"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(msx);
        if (!mbx.isEmpty()) {
            QFile descriptor(bankFolder() + QLatin1Char('/') + name + QStringLiteral(".mbx"));
            ASSERT_TRUE(descriptor.open(QIODevice::WriteOnly));
            descriptor.write(mbx);
        }
    }

    // Each frequency gives different samples, so songs differ in content as well as in name. The
    // length is 3.5 * 44100 = 154350 frames, half a second more than the streams of music(). The
    // path comes back absolute, so it does not depend on the working folder.
    QString song(const QString& name, double frequency) {
        const QString path = musicDir() + QStringLiteral("/Night/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(jukeboxtest::writeWav(
            path, jukeboxtest::sine(frequency, 0.2, RATE, 2, qint64(3.5 * RATE)), 2, RATE));
        return QFileInfo(path).absoluteFilePath();
    }

    static PlanSlot slot(int arena, const QString& bank, QList<int> streams, const QString& path,
                         const QString& title) {
        PlanSlot s;
        // An arena of 0 or more is a stage, so arena 3 gets the key "stage:3". A negative arena is
        // a screen and uses its title as key, so two screens of one plan need different titles to
        // stay apart.
        s.key = arena >= 0 ? QStringLiteral("stage:%1").arg(arena) : title;
        s.arena = arena;
        s.bank = bank;
        s.streams = std::move(streams);
        s.songPath = path;
        s.songTitle = title;
        return s;
    }

    // Both signals are connected before apply() so that none is missed. The applier can be used
    // for another run afterwards, which several tests rely on.
    static Outcome run(jukebox::Applier& applier, const jukebox::Plan& plan) {
        Outcome outcome;
        QEventLoop loop;
        const QMetaObject::Connection onProgress = QObject::connect(
            &applier, &jukebox::Applier::progress, [&](int done, int total, const QString& what) {
                outcome.progress.append({done, total, what});
            });
        const QMetaObject::Connection onFinished = QObject::connect(
            &applier, &jukebox::Applier::finished, [&](bool ok, const QString& text) {
                outcome.ok = ok;
                outcome.message = text;
                loop.quit();
            });
        EXPECT_TRUE(applier.apply(QStringLiteral("tqb"), plan));
        // The event loop has not turned since the first call, so the applier still counts as busy,
        // even with an empty plan.
        EXPECT_FALSE(applier.apply(QStringLiteral("tqb"), plan)); // busy
        // Two minutes bound the wait if finished never arrives. With the loop as its context the
        // timer dies with it, so it cannot fire into a later run.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        // The lambdas refer to locals of this call. Left connected, the next run of the same
        // applier would write into an outcome and a loop that no longer exist.
        QObject::disconnect(onProgress);
        QObject::disconnect(onFinished);
        return outcome;
    }

    // The last line must end in CRLF too. Splitting would leave an empty piece after it, which
    // SkipEmptyParts drops, so the size of the list is the number of lines with text. Without a
    // map file the checks fail and the list is empty.
    static QStringList mapLines() {
        QFile file(jukebox::mapFilePath(QStringLiteral("tqb")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.endsWith("\r\n"));
        return QString::fromUtf8(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    QString m_game;
};

TEST_F(Applier, ConvertsOncePerBankAndThenHitsTheCache) {
    writeBank(QStringLiteral("tune"), jukeboxtest::buildBank(1, {music(1), music(2)}),
              jukeboxtest::buildDescriptor({jukeboxtest::playRecord(1, true)}, {1}));
    writeBank(QStringLiteral("shell"), jukeboxtest::buildBank(2, {music(1), music(2), music(9)}));
    const QString a = song(QStringLiteral("a.wav"), 330);
    const QString b = song(QStringLiteral("b.wav"), 440);
    const QString c = song(QStringLiteral("c.wav"), 550);
    jukebox::Plan plan;
    // These five slots make two jobs with three songs. Stages 0 and 3 want the same song in the
    // same bank and share one conversion; the two screens replace different streams of shell, so
    // one rebuilt bank serves both. The slot without a bank is left out and causes no error.
    plan.slotList = {slot(0, QStringLiteral("tune"), {-2}, a, QStringLiteral("A")),
                     slot(3, QStringLiteral("tune"), {-2}, a, QStringLiteral("A")),
                     slot(-1, QStringLiteral("shell"), {9}, b, QStringLiteral("menu")),
                     slot(-1, QStringLiteral("shell"), {1, 2}, c, QStringLiteral("select")),
                     slot(5, QString(), {}, a, QStringLiteral("no bank"))};

    jukebox::Applier applier;
    const Outcome first = run(applier, plan);
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    EXPECT_EQ(first.message, QStringLiteral("3 songs ready. A stage plays its song from the next "
                                            "fight on, a menu from the next time it comes up."));
    using P = std::tuple<int, int, QString>;
    // The first number counts the songs of the jobs already done: 0 before tune, 1 before shell. A
    // job with one song is named by its title, a job with more by their number and the bank.
    EXPECT_EQ(first.progress, (QList<P>{P{0, 3, QStringLiteral("A")},
                                        P{1, 3, QStringLiteral("2 songs for shell")}}));
    const QStringList lines = mapLines();
    // One header, one line for each of the two stages, and a single line for the two screens that
    // share a bank.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], jukebox::mapHeaderLine(QStringLiteral("tqb")));
    // The folder is everything from the fourth field on, not the fourth field alone, because a
    // path may contain spaces.
    const QString tuneFolder = lines[1].section(QLatin1Char(' '), 3);
    EXPECT_EQ(lines[1], QStringLiteral("arena 0 tune ") + tuneFolder);
    EXPECT_EQ(lines[2], QStringLiteral("arena 3 tune ") + tuneFolder);
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("select shell ")));
    EXPECT_TRUE(QFileInfo(tuneFolder).isAbsolute());
    EXPECT_TRUE(QFileInfo::exists(tuneFolder + QStringLiteral("/tune.mbx")));
    EXPECT_TRUE(QFileInfo::exists(tuneFolder + QStringLiteral("/track.txt")));
    const QString cached = tuneFolder + QStringLiteral("/tune.msx");
    QFile bankFile(cached);
    ASSERT_TRUE(bankFile.open(QIODevice::ReadOnly));
    // The cached file is parsed again, so a file that is there but is no valid bank fails as well.
    jukebox::StreamBank bank;
    EXPECT_TRUE(jukebox::readBank(bankFile.readAll(), &bank));
    // Taken before the second run: a bank converted again would be written anew and get a later
    // time.
    const QDateTime made = QFileInfo(cached).lastModified();

    // Again: every bank is a hit; the same progress, the banks untouched, the map the same.
    const Outcome second = run(applier, plan);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.progress, first.progress);
    EXPECT_EQ(QFileInfo(cached).lastModified(), made);
    EXPECT_EQ(mapLines(), lines);
}

TEST_F(Applier, FailuresKeepThePreviousMap) {
    const QString a = song(QStringLiteral("a.wav"), 330);
    jukebox::Applier applier;
    jukebox::Plan own;
    // An empty plan succeeds and writes a map with nothing but its header. This is the previous
    // map that the failing cases below must leave as it is.
    const Outcome nothing = run(applier, own);
    EXPECT_TRUE(nothing.ok);
    EXPECT_EQ(nothing.message, QStringLiteral("The game plays its own music."));
    EXPECT_EQ(mapLines(), QStringList{jukebox::mapHeaderLine(QStringLiteral("tqb"))});

    struct Case {
        const char* name;
        jukebox::Plan plan;
        QString message;
    };
    writeBank(QStringLiteral("short"), jukeboxtest::buildBank(1, {music(1)}));
    jukebox::Plan noStream;
    // The bank exists, but the slot names no stream in it.
    noStream.slotList = {slot(0, QStringLiteral("short"), {}, a, QStringLiteral("A"))};
    jukebox::Plan missingBank;
    missingBank.slotList = {slot(0, QStringLiteral("gone"), {4}, a, QStringLiteral("A"))};
    jukebox::Plan badStream;
    // A stage and a screen never share a job, so this plan makes two. The message expected below
    // is that of the first, which is why it starts with the title A.
    badStream.slotList = {slot(0, QStringLiteral("short"), {8}, a, QStringLiteral("A")),
                          slot(-1, QStringLiteral("short"), {8}, a, QStringLiteral("B"))};
    const QList<Case> cases{
        {"no stream", noStream,
         QStringLiteral("short has no music stream to replace (is the game built?).")},
        {"no bank", missingBank,
         QStringLiteral("The game's sound bank %1 is not there (is the game built?).")
             .arg(QDir::toNativeSeparators(bankFolder() + QStringLiteral("/gone.msx")))},
        {"rebuild fails", badStream,
         QStringLiteral("A: stream 8 is not a music stream of the bank")},
    };
    // One applier serves all the cases, so this also shows that a failed run does not leave it
    // busy.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(applier, c.plan);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(mapLines(), QStringList{jukebox::mapHeaderLine(QStringLiteral("tqb"))});
    }
}

// A music folder the player cannot write: the message names it and says what to do, and the
// map stays as it was.
TEST_F(Applier, AMusicFolderThatCannotBeWrittenIsNamed) {
    writeBank(QStringLiteral("tune"), jukeboxtest::buildBank(1, {music(1), music(2)}),
              jukeboxtest::buildDescriptor({jukeboxtest::playRecord(1, true)}, {1}));
    jukebox::Plan plan;
    // The song is written here, while the music folder can still be written to.
    plan.slotList = {slot(0, QStringLiteral("tune"), {-2}, song(QStringLiteral("a.wav"), 330),
                          QStringLiteral("A"))};
    jukebox::Applier applier;
    ASSERT_TRUE(run(applier, jukebox::Plan()).ok);
    // Without its cache folder the locked run has to create one in the music folder. A cache
    // folder left from before could still accept files although its parent is locked.
    QDir(musicDir() + QStringLiteral("/cache")).removeRecursively();
    Outcome outcome;
    {
        // The inner scope limits the lock to this one run; outcome is declared outside so that it
        // can be checked afterwards.
        const NoWriteRights locked(musicDir());
        outcome = run(applier, plan);
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message,
              QStringLiteral("The folder %1 cannot be written: you have no right to write to it. "
                             "The jukebox keeps the songs it converts in the music folder: choose "
                             "a music folder of your own (Change, on the Jukebox page).")
                  .arg(QDir::toNativeSeparators(QFileInfo(musicDir()).absoluteFilePath())));
    EXPECT_EQ(mapLines(), QStringList{jukebox::mapHeaderLine(QStringLiteral("tqb"))});
}

// The disk takes the converted bank but it cannot replace its name: nothing that looks like a
// finished bank, and no temporary, stays in the cache, and the next apply converts again.
TEST_F(Applier, ABankThatCouldNotBeWrittenIsConvertedAgain) {
    writeBank(QStringLiteral("tune"), jukeboxtest::buildBank(1, {music(1), music(2)}),
              jukeboxtest::buildDescriptor({jukeboxtest::playRecord(1, true)}, {1}));
    jukebox::Plan plan;
    plan.slotList = {slot(0, QStringLiteral("tune"), {-2}, song(QStringLiteral("a.wav"), 330),
                          QStringLiteral("A"))};
    // Static, because the lambda captures nothing and can reach only a variable of static
    // lifetime.
    static atomic_file::ReplaceFunction realReplace = nullptr;
    // Only files ending in .msx fail, with an I/O error. The map and the other cached files still
    // go through the real function, so the empty plan below can succeed with the hook in place.
    realReplace = atomic_file::setReplaceFunction([](const QString& from, const QString& to) {
        return to.endsWith(QStringLiteral(".msx")) ? EIO : realReplace(from, to);
    });
    jukebox::Applier applier;
    ASSERT_TRUE(run(applier, jukebox::Plan()).ok);
    const Outcome failed = run(applier, plan);
    // The hook applies to the whole process, so it is taken out before the checks and before the
    // second attempt, which needs real replacements.
    atomic_file::setReplaceFunction(realReplace);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("cannot replace ")))
        << failed.message.toStdString();
    EXPECT_EQ(mapLines(), QStringList{jukebox::mapHeaderLine(QStringLiteral("tqb"))});
    const QString cache = musicDir() + QStringLiteral("/cache/tqb");
    // Searches all the subfolders, so the checks need not know how the cache names them.
    const auto files = [&](const QString& pattern) {
        QStringList found;
        QDirIterator it(cache, {pattern}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found.append(it.next());
        }
        return found;
    };
    EXPECT_EQ(files(QStringLiteral("*.msx")), QStringList());
    EXPECT_EQ(files(QStringLiteral("*.tmp")), QStringList());

    const Outcome again = run(applier, plan);
    ASSERT_TRUE(again.ok) << again.message.toStdString();
    EXPECT_EQ(files(QStringLiteral("*.msx")).size(), 1);
    EXPECT_EQ(files(QStringLiteral("*.tmp")), QStringList());
    // The header and the line for arena 0.
    EXPECT_EQ(mapLines().size(), 2);
}

TEST_F(Applier, AnApplierDestroyedDuringARunHearsNothing) {
    writeBank(QStringLiteral("tune"), jukeboxtest::buildBank(1, {music(1)}));
    jukebox::Plan plan;
    plan.slotList = {slot(0, QStringLiteral("tune"), {1}, song(QStringLiteral("a.wav"), 330),
                          QStringLiteral("A"))};
    // No empty plan is applied first in this test, so there is no map yet, and its appearance
    // shows that this run reached its end.
    int heard = 0;
    {
        // The applier dies at the end of this scope, before the event loop has turned even once
        // after apply().
        jukebox::Applier applier;
        QObject::connect(&applier, &jukebox::Applier::progress, [&] { ++heard; });
        QObject::connect(&applier, &jukebox::Applier::finished, [&] { ++heard; });
        ASSERT_TRUE(applier.apply(QStringLiteral("tqb"), plan));
    }
    // The run goes on to its end and writes its map; its outcome is dropped.
    const QString map = jukebox::mapFilePath(QStringLiteral("tqb"));
    // Waits at most 600 * 50 = 30000 ms. Each round turns the event loop, so a signal still on its
    // way would be delivered and counted.
    for (int i = 0; i < 600 && !QFileInfo::exists(map); ++i) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(QFileInfo::exists(map));
    // The map can appear before the outcome is reported, so events run a little longer to let a
    // late signal show up.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(heard, 0);
}

TEST_F(Applier, GroupingSharesBanksByKind) {
    writeBank(QStringLiteral("shell"), jukeboxtest::buildBank(1, {music(1), music(2), music(3)}));
    writeBank(QStringLiteral("tune"), jukeboxtest::buildBank(1, {music(1)}));
    // These songs do not exist on disk: grouping compares their paths and does not read them.
    const QString a = QStringLiteral("/m/a.wav");
    const QString b = QStringLiteral("/m/b.wav");
    jukebox::Plan plan;
    plan.slotList = {
        slot(0, QStringLiteral("tune"), {1}, a, QStringLiteral("A")),
        slot(1, QStringLiteral("tune"), {1}, b, QStringLiteral("B")), // other song: own job
        slot(2, QStringLiteral("tune"), {1}, a, QStringLiteral("A")), // joins the first
        slot(-1, QStringLiteral("tune"), {1}, a,
             QStringLiteral("s1")), // a screen never joins a stage
        slot(-1, QStringLiteral("shell"), {1}, a, QStringLiteral("s2")),
        slot(-1, QStringLiteral("shell"), {2}, b, QStringLiteral("s3")),  // no conflict: joins
        slot(-1, QStringLiteral("shell"), {2}, a, QStringLiteral("s4")),  // stream 2 taken
        slot(-1, QStringLiteral("shell"), {-1}, b, QStringLiteral("s5")), // all: conflicts
    };
    const jukebox::Grouping grouping = jukebox::groupSlots(plan, bankFolder());
    EXPECT_TRUE(grouping.error.isEmpty());
    QList<int> slotCounts;
    QList<int> songCounts;
    for (const jukebox::BankJob& job : grouping.jobs) {
        slotCounts.append(int(job.slotList.size()));
        songCounts.append(int(job.songs.size()));
    }
    // The jobs in order: arenas 0 and 2, arena 1, s1, s2 with s3, s4, s5. Arenas 0 and 2 count as
    // one song because they share it, while s2 and s3 bring two, so eight slots come to seven
    // songs in total.
    EXPECT_EQ(slotCounts, (QList<int>{2, 1, 1, 2, 1, 1}));
    EXPECT_EQ(songCounts, (QList<int>{1, 1, 1, 2, 1, 1}));
    EXPECT_EQ(grouping.total, 7);
}

TEST_F(Applier, ServiceQueuesAndDrawShuffleAppliesWhatChanges) {
    jukebox::Service* service = jukebox::Service::instance();
    QList<QString> finished;
    QEventLoop loop;
    // No bank or song is written in this test and the ok flag is ignored: only the number of
    // finished runs matters.
    QObject::connect(service, &jukebox::Service::finished,
                     [&](const QString& gameId, bool, const QString&) {
                         finished.append(gameId);
                         if (finished.size() == 2) {
                             loop.quit();
                         }
                     });
    // Own music and no map file: nothing to undo, nothing queued.
    jukebox::drawShuffle(service, QStringLiteral("tqb"));
    EXPECT_TRUE(service->currentGame().isEmpty());

    jukebox::Config config = jukebox::loadConfig(QStringLiteral("tqb"));
    config.set = QStringLiteral("shuffle:*");
    jukebox::saveConfig(QStringLiteral("tqb"), config);
    QList<QString> changed;
    QObject::connect(service, &jukebox::Service::configChanged,
                     [&](const QString& gameId) { changed.append(gameId); });
    jukebox::drawShuffle(service, QStringLiteral("tqb")); // applies now
    // Read before the next calls draw again. The lowest bit is set, so a draw made here cannot be
    // 0.
    const quint32 draw = jukebox::loadConfig(QStringLiteral("tqb")).shuffleDraw;
    EXPECT_EQ(draw & 1u, 1u);
    jukebox::drawShuffle(service, QStringLiteral("tqb")); // queued once more
    jukebox::drawShuffle(service, QStringLiteral("tqb")); // a duplicate: dropped
    // Each of the three draws changes the configuration, even the one whose run is dropped. The
    // call before the connection is not counted.
    EXPECT_EQ(changed.size(), 3);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(finished, (QList<QString>{QStringLiteral("tqb"), QStringLiteral("tqb")}));
    // A third run, had it been queued after all, would have time to finish here and raise the
    // count.
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(finished.size(), 2);
}

} // namespace
