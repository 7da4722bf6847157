// The F3 report sender against the stand-in server: a capture folder written beside a running
// runtime is noticed, packed, sent in parts and put back together by the server; reports that
// get no answer or lose the connection end and let later ones through.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include "launcher/games/game_process.h"
#include "launcher/rodado/report_sender.h"
#include "tests/launcher/rodado/server_client_fixture.h"

namespace {

// Missing parent folders are made first, and an existing file is truncated, so a second call on
// the same path replaces its content. The ASSERT checks leave only this helper when they fail; the
// calling test carries on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each pixel follows from its position and the seed, so a test can build the same picture again
// and compare it with what the server stored. The seed shifts only the red channel: with seed 1
// the pixel at (0, 0) is red 1, green 0, blue 0.
QImage picture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb((x + seed) & 255, (y * 3) & 255, (x ^ y) & 255));
        }
    }
    return image;
}

// Holds what the scrubbing must change, a folder name under /home and an IPv4 address, next to
// what it must leave alone: the port, the UTF-8 letters and the closing CRLF.
const QByteArray GAME_LOG = "[    0.001] OS: Linux\n"
                            "[    0.002] Game: default.xbe in /home/alice/tqb, sha1 0\n"
                            "[    1.000] netplay: peer 192.168.7.9:7000 \xc3\xa9t\xc3\xa9\r\n";
const QByteArray GAME_LOG_SCRUBBED = "[    0.001] OS: Linux\n"
                                     "[    0.002] Game: default.xbe in /home/*/tqb, sha1 0\n"
                                     "[    1.000] netplay: peer x.x.x.x:7000 \xc3\xa9t\xc3\xa9\r\n";

// A full capture: final.bmp wider than full HD, the 20 following frames, frame.txt and textures.
QByteArray writeCapture(const QString& folder) {
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(picture(2400, 120, 0).save(folder + QStringLiteral("/final.bmp")));
    // The two textures are written in the opposite order to the one the test expects them to be
    // sent in, and that order is not alphabetical either.
    EXPECT_TRUE(picture(32, 16, 1).save(folder + QStringLiteral("/tex_0000BEEF.bmp")));
    EXPECT_TRUE(picture(8, 8, 2).save(folder + QStringLiteral("/tex_0000CAFE.bmp")));
    // Random bytes hardly shrink under zlib, so the 30000 bytes still need three parts of at most
    // 11400 (11400 + 11400 + about 7200). Repetitive text would pack into fewer. The fixed seed
    // gives the same content on every run.
    QByteArray frame(30000, '\0');
    QRandomGenerator random(7);
    for (char& byte : frame) {
        byte = char(random.bounded(256));
    }
    writeAll(folder + QStringLiteral("/frame.txt"), frame);
    // The number is padded to two digits, next_00 to next_19, so that sorting by name is also
    // sorting by frame.
    for (int n = 0; n < 20; ++n) {
        EXPECT_TRUE(
            picture(1600, 40, n)
                .save(folder + QStringLiteral("/next_%1.bmp").arg(n, 2, 10, QLatin1Char('0'))));
    }
    return frame;
}

class ReportSenderTest : public ServerClientTest {
protected:
    // The base set-up has to come first because it creates the Qt application and opens the
    // settings. The server must then be listening before the client asks for its address, and
    // signing in needs the welcomed connection.
    void SetUp() override {
        ServerClientTest::SetUp();
        startServer(StandInServer::Transport::Plain);
        connectAndWelcome();
        signIn();
    }

    // Builds a sender with short waits so a test ends quickly: folders are polled every 50 ms,
    // messages go out 5 ms apart and an answer is awaited for 300 ms. The sender uses the
    // fixture's client and its log lines go to m_lines, so it must not outlive the fixture; the
    // tests keep it in a local variable.
    std::unique_ptr<ReportSender> makeSender(std::function<QList<GameProcess*>()> runtimes) {
        auto sender = std::make_unique<ReportSender>(m_client.get(), std::move(runtimes));
        ReportSender::Timing timing;
        timing.pollMs = 50;
        timing.sendMs = 5;
        timing.answerMs = 300;
        sender->setTiming(timing);
        QObject::connect(sender.get(), &ReportSender::logLine,
                         [this](const QString& text) { m_lines.append(text); });
        return sender;
    }

    QStringList m_lines;
};

TEST_F(ReportSenderTest, CaptureBesideARuntimeIsReassembledByTheServer) {
    const QString folder = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(folder + QStringLiteral("/assets"));
    writeAll(folder + QStringLiteral("/assets/default.xbe"), "XBEH");
    const QString exe = folder + QStringLiteral("/TQB");
    ASSERT_TRUE(
        QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/fake_runtime"), exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    GameProcess runtime(QStringLiteral("tqb"), 1);
    QString error;
    ASSERT_TRUE(runtime.start(exe, &error, false)) << error.toStdString();
    // The null entry checks that the sender copes with a list slot that holds no process. The
    // lambda keeps a reference to runtime, which is declared earlier and so is destroyed after the
    // sender.
    const auto sender = makeSender([&runtime] { return QList<GameProcess*>{nullptr, &runtime}; });

    // The runtime's own header lines first, then the log the test controls.
    const QString log = runtime.sessionDir() + QStringLiteral("/game.log");
    // Replacing the log before the runtime has written its header would let those lines land in
    // the controlled text and break the exact comparison further down.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("] Game: ");
    }));
    writeAll(log, GAME_LOG);
    const QByteArray frame =
        writeCapture(runtime.sessionDir() + QStringLiteral("/captures/capture-1"));
    ASSERT_TRUE(waitUntil([&] { return !m_server->savedReports.isEmpty(); }, 20000));
    // The server stores the report before the client has heard about it. Without this second wait
    // the closing log line might not be in m_lines yet.
    ASSERT_TRUE(waitUntil([&] { return !sender->reportInProgress(); }));
    runtime.kill();

    const QMap<QString, QByteArray> files = m_server->savedReports.begin().value();
    // The names are listed in the order of sending: 1 final picture, 20 following frames,
    // frame.txt, 2 textures, the log and info.txt, which makes the 26 files of the log line.
    QStringList names{QStringLiteral("final.jpg")};
    for (int n = 0; n < 20; ++n) {
        names.append(QStringLiteral("next_%1.jpg").arg(n, 2, 10, QLatin1Char('0')));
    }
    names << QStringLiteral("frame.txt") << QStringLiteral("tex_0000CAFE.png")
          << QStringLiteral("tex_0000BEEF.png") << QStringLiteral("game.log")
          << QStringLiteral("info.txt");
    // QMap returns its keys in ascending order, so the stored names are compared with a sorted
    // copy; the sending order is checked separately below.
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(files.keys(), sorted);
    const QImage final = QImage::fromData(files.value(QStringLiteral("final.jpg")), "JPG");
    // 2400 x 120 is brought down to a width of 1920, a factor of 0.8, which gives a height of 96.
    // The following frames shrink by the same factor, from 1600 x 40 to 1280 x 32.
    EXPECT_EQ(final.size(), QSize(1920, 96));
    EXPECT_EQ(QImage::fromData(files.value(QStringLiteral("next_19.jpg")), "JPG").size(),
              QSize(1280, 32));
    EXPECT_EQ(files.value(QStringLiteral("frame.txt")), frame);
    // PNG is lossless, so the texture can be compared pixel by pixel once it is back in the format
    // that picture() uses. The JPEG files are only checked for their size.
    EXPECT_EQ(QImage::fromData(files.value(QStringLiteral("tex_0000BEEF.png")), "PNG")
                  .convertToFormat(QImage::Format_RGB32),
              picture(32, 16, 1));
    EXPECT_EQ(files.value(QStringLiteral("game.log")), GAME_LOG_SCRUBBED);
    // Only the start is compared, since what follows "sent " is not fixed by the test. The session
    // line carries the name of the session folder, not its path.
    EXPECT_TRUE(files.value(QStringLiteral("info.txt"))
                    .startsWith("launcher 1.0.9\ngame tqb\nsession " +
                                QFileInfo(runtime.sessionDir()).fileName().toUtf8() +
                                "\ncapture capture-1\nsent "));

    // The order of the files, the parts of 11400 bytes and the zlib marks as sent.
    QStringList sentOrder;
    for (const QJsonObject& part :
         m_server->lastPeer()->receivedOfType(QStringLiteral("report_file"))) {
        const QString name = part.value(QLatin1String("name")).toString();
        // Part 0 occurs once per file, so this records every file a single time, in the order in
        // which they were begun.
        if (part.value(QLatin1String("part")).toInt() == 0) {
            sentOrder.append(name);
        }
        const bool compressed =
            name.endsWith(QLatin1String(".txt")) || name == QLatin1String("game.log");
        EXPECT_EQ(part.contains(QLatin1String("zlib")), compressed) << name.toStdString();
        // The limit counts the bytes before base64. A full part of 11400 bytes travels as 15200
        // characters.
        EXPECT_LE(
            QByteArray::fromBase64(part.value(QLatin1String("data")).toString().toLatin1()).size(),
            11400);
        if (name == QLatin1String("frame.txt")) {
            EXPECT_EQ(part.value(QLatin1String("parts")).toInt(), 3);
        }
    }
    EXPECT_EQ(sentOrder, names);
    ASSERT_EQ(m_lines.size(), 2);
    EXPECT_TRUE(m_lines[0].startsWith(QStringLiteral("F3 report from tqb: sending 26 files (")));
    EXPECT_EQ(m_lines[1], QStringLiteral("F3 report sent: 26 files, thank you"));
}

TEST_F(ReportSenderTest, UnansweredOrCutReportsEndAndLetTheNextThrough) {
    const QString session = m_dir.filePath(QStringLiteral("session"));
    // An empty function means there are no runtimes to watch; the captures are handed over through
    // collect() instead.
    const auto sender = makeSender({});
    m_server->answerReports = false;

    // No answer after the last part.
    QDir().mkpath(session + QStringLiteral("/captures/one"));
    // The capture folder is empty and the session has no game.log, yet a report of one file is
    // still sent, as the first log line shows.
    sender->collect({QStringLiteral("tqb"), session, session + QStringLiteral("/captures/one"), 0});
    ASSERT_TRUE(waitUntil([&] { return !sender->reportInProgress(); }));
    EXPECT_EQ(m_lines.last(), QStringLiteral("F3 report not sent: no answer from the server"));
    EXPECT_EQ(m_lines.first(),
              QStringLiteral("F3 report from tqb: sending 1 files (0 KB) to the server"));

    // The connection drops while the answer is awaited.
    auto timing = ReportSender::Timing();
    timing.sendMs = 5;
    sender->setTiming(timing);
    sender->collect({QStringLiteral("tqb"), session, session + QStringLiteral("/captures/one"), 0});
    // An empty queue means every part has gone out, so the disconnect falls into the wait for the
    // answer and not into the sending.
    ASSERT_TRUE(waitUntil([&] { return sender->queuedMessages() == 0; }));
    m_client->disconnectFrom();
    ASSERT_TRUE(waitUntil([&] { return !sender->reportInProgress(); }));
    EXPECT_EQ(m_lines.last(),
              QStringLiteral("F3 report not sent: the connection to the server dropped"));
}

} // namespace
