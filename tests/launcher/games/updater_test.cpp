/*
 * Takes the updater through whole updates against servers on this machine and a temporary
 * installation: an offer is parsed, its zip downloaded, checked and unpacked, then install()
 * replaces the files and starts the new launcher. The fixture gathers the updater's signals in one
 * Reports object, and the tests wait on that, since the download runs in the event loop. Failure
 * tests compare the launcher folder before and after. Files set aside keep a .brux-old name until
 * the cleanup of a later start. The last two tests check offers and archive entry names alone,
 * without server or fixture.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"
#include "launcher/games/update_checks.h"
#include "launcher/games/updater.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/https_file_server.h"
#include "tests/fixtures/server/manual_clock.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"
#include "tests/fixtures/server/test_ca.h"
#include "tests/launcher/games/update_test_support.h"

using namespace updatetest;

namespace {

// Newer than the installed 1.0.9 only when the parts are compared as numbers; as text "1.0.10"
// sorts first.
const QString NEW_VERSION = QStringLiteral("1.0.10");

// Lowercase hex, the only form parseOffer() takes: the same hash in capitals is refused.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject offerFor(const QString& url, const QByteArray& body) {
    return {{QStringLiteral("version"), NEW_VERSION},
            {QStringLiteral("size"), static_cast<double>(body.size())},
            {QStringLiteral("url"), url},
            {QStringLiteral("sha256"), sha256(body)}};
}

// What an updater reported.
struct Reports {
    QStringList failures;
    // A count and not a flag, so that a signal sent twice would show.
    int ready = 0;
    // One element per finished installation: whether the new launcher could be started.
    QList<bool> installed;
    QList<int> percents;
};

// A plain http server on `address`: answers every GET with a redirect to `location` when that is
// set, else with `body`.
class HttpServer final : public QTcpServer {
public:
    QByteArray body;
    QString location;
    // Counts complete request heads. Zero proves that a host was never asked, which a failed
    // download alone would not.
    int requests = 0;

    // Port 0 lets the system pick a free port, so url() is of use only after this.
    bool start(const QString& address) { return listen(QHostAddress(address), 0); }
    QString url(const QString& path) const {
        return QStringLiteral("http://%1:%2%3")
            .arg(serverAddress().toString())
            .arg(serverPort())
            .arg(path);
    }

protected:
    // Takes the connection over directly, so nothing is queued for nextPendingConnection(). The
    // server is the socket's parent and frees it if the connection is still open at the end.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in pieces. Peeking leaves them in the buffer until the empty
            // line that ends the head is there, so one request gets one answer.
            if (!socket->peek(65536).contains("\r\n\r\n")) {
                return;
            }
            // Takes the head out of the buffer, or the next readyRead would find its end again and
            // answer twice.
            socket->readAll();
            ++requests;
            if (!location.isEmpty()) {
                // The length of 0 tells the client that the answer is over while the connection
                // stays open.
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8() +
                              "\r\nContent-Length: 0\r\n\r\n");
            } else {
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// A fresh installation, file server and updater for each test. Tests that loop over cases share
// these among the cases and so have to reset the reports themselves.
class UpdaterTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can count on a valid
    // folder, the trusted test CA and a started server.
    void SetUp() override {
        ensureQtApplication();
        ASSERT_TRUE(m_install.isValid());
        ASSERT_TRUE(TestCa::trustForProcess()) << TestCa::shared().error.toStdString();
        ASSERT_TRUE(m_server.start());
        m_updater = std::make_unique<Updater>();
        // The handlers write through this pointer. Resetting with `m_reports = {}` keeps the
        // object where it is, so the connections need not be made anew.
        Reports* reports = &m_reports;
        QObject::connect(m_updater.get(), &Updater::failed, m_updater.get(),
                         [reports](const QString& text) { reports->failures << text; });
        QObject::connect(m_updater.get(), &Updater::readyToInstall, m_updater.get(),
                         [reports] { ++reports->ready; });
        QObject::connect(
            m_updater.get(), &Updater::installed, m_updater.get(),
            [reports](const QString&, bool started) { reports->installed << started; });
        QObject::connect(m_updater.get(), &Updater::progress, m_updater.get(),
                         [reports](const QString&, int percent) { reports->percents << percent; });
    }

    // Serves a zip of `entries` and returns the offer naming it.
    QJsonObject serve(const QList<Entry>& entries) {
        // The process number keeps test programs running side by side apart. The file lies outside
        // the installation and does not get into snapshots.
        const QString zip =
            QDir(QDir::tempPath())
                .filePath(
                    QStringLiteral("brux-update-%1.zip").arg(QCoreApplication::applicationPid()));
        const QString problem = writeZip(zip, entries);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        // The bytes stay in m_body, from which tests derive wrong sizes and hashes or which they
        // serve from another server.
        m_body = readFile(zip);
        QFile::remove(zip);
        m_server.setBody(m_body);
        return offerFor(m_server.url(), m_body);
    }

    // Downloads and unpacks; true when the release is ready to install.
    bool downloadToReady(const QJsonObject& offer) {
        m_updater->download(Updater::parseOffer(offer));
        // Waits for either outcome, so a failure ends the wait at once and not after 20 seconds.
        // It is an EXPECT because ASSERT needs a function returning void.
        EXPECT_TRUE(
            waitUntil([&] { return !m_reports.failures.isEmpty() || m_reports.ready > 0; }, 20000));
        return m_reports.ready > 0;
    }

    // Waits until the new launcher recorded its start (it runs detached).
    bool newLauncherStarted() {
        // The script renames its record into place once it is written, so the file's existence is
        // enough to read it.
        const QString record = m_install.path(QStringLiteral("started-1.0.10.txt"));
        return waitUntil([&] { return QFileInfo::exists(record); }, 30000);
    }

    // The installed launcher is as it was, and starts.
    void expectUntouched(const QMap<QString, QByteArray>& before) {
        // snapshot() leaves out the "update" folder, so the unpacked release is looked for
        // separately. That the old launcher runs shows that its mode survived as well as its
        // content.
        EXPECT_EQ(snapshot(m_install.launcherDir()), before);
        EXPECT_FALSE(QFileInfo::exists(Updater::stageDir()));
        EXPECT_TRUE(m_install.startsAs(QStringLiteral("old")));
        EXPECT_FALSE(m_updater->isBusy());
    }

    // Declared first: its constructor opens the temporary settings before SetUp() makes the
    // updater. Members go in reverse order, so the folder outlives the server and the updater.
    Installation m_install;
    HttpsFileServer m_server;
    std::unique_ptr<Updater> m_updater;
    Reports m_reports;
    QByteArray m_body;
};

TEST_F(UpdaterTest, OfferOverTheTlsServerReplacesTheFilesAndStartsTheNewLauncher) {
    // Three of these files exist in the installation and share/.hidden is new. So three are set
    // aside and logged as replaced, and the hidden one must not be lost in unpacking or copying.
    const QJsonObject offer =
        serve(release(NEW_VERSION, {{QStringLiteral("lib/data.bin"), "new data"},
                                    {QStringLiteral("share/.hidden"), "hidden"}}));
    StandInServer standIn(StandInServer::Transport::Tls);
    ASSERT_TRUE(standIn.listen());
    standIn.setWelcomeFields({{QStringLiteral("update"), offer}});
    ManualServerClock clock;
    ServerClient client(nullptr, &clock);
    QJsonObject welcome;
    // Connected before connectTo(), so the welcome cannot come too early to be seen.
    QObject::connect(&client, &ServerClient::message, &client, [&](const QJsonObject& message) {
        if (message.value(QStringLiteral("type")).toString() == QStringLiteral("welcome")) {
            welcome = message;
        }
    });
    client.connectTo(standIn.address(), standIn.fingerprint());
    ASSERT_TRUE(waitUntil([&] { return !welcome.isEmpty(); }));
    EXPECT_EQ(Updater::canUpdate(), QString());

    ASSERT_TRUE(downloadToReady(welcome.value(QStringLiteral("update")).toObject()))
        << m_reports.failures.join(' ').toStdString();
    // The updater names the version that is running, not the offered one.
    EXPECT_TRUE(m_server.lastRequest().contains("User-Agent: BRUX-Rodado/1.0.9"));
    EXPECT_EQ(m_reports.percents.last(), 100);
    // A release that is ready still counts as busy; only install() or cancel() ends that.
    EXPECT_TRUE(m_updater->isBusy());
    m_updater->install();
    // Read without waiting: install() has to report before it returns. Only the new launcher's own
    // start takes longer, hence the wait further down.
    ASSERT_EQ(m_reports.installed, QList<bool>{true});
    EXPECT_FALSE(m_updater->isBusy());

    ASSERT_TRUE(newLauncherStarted());
    // The new launcher learns which version it follows and which settings file to go on with.
    // trimmed() takes off the newline that echo adds.
    EXPECT_EQ(readFile(m_install.path(QStringLiteral("started-1.0.10.txt"))).trimmed(),
              QStringLiteral("--updated 1.0.9 --config %1").arg(settings::iniPath()).toUtf8());
    EXPECT_EQ(readFile(m_install.path(QStringLiteral("lib/data.bin"))), "new data");
    EXPECT_EQ(readFile(m_install.path(QStringLiteral("share/.hidden"))), "hidden");
    EXPECT_TRUE(
        readFile(m_install.path(QStringLiteral("VERSION.txt"))).startsWith("BRUX-Rodado 1.0.10,"));
    EXPECT_EQ(readFile(m_install.path(QStringLiteral("lib/data.bin.brux-old"))), "old data");
    // Split and compared whole: a newline after the last path would give a fourth, empty element
    // and fail.
    const QStringList setAside =
        QString::fromUtf8(readFile(Updater::oldFilesListPath())).split('\n');
    EXPECT_EQ(setAside, (QStringList{m_install.path(QStringLiteral("BRUXLauncher.brux-old")),
                                     m_install.path(QStringLiteral("VERSION.txt.brux-old")),
                                     m_install.path(QStringLiteral("lib/data.bin.brux-old"))}));
    EXPECT_FALSE(QFileInfo::exists(Updater::stageDir()));
    EXPECT_TRUE(m_install.logText().contains(
        QStringLiteral("update: 1.0.10 installed (3 files replaced), starting it")));

    // The next start deletes what was set aside, and the update folder with it.
    Updater::cleanupOldFiles();
    EXPECT_FALSE(QFileInfo::exists(m_install.path(QStringLiteral("BRUXLauncher.brux-old"))));
    EXPECT_FALSE(QFileInfo::exists(Updater::updateDir()));
    EXPECT_TRUE(m_install.logText().contains(QStringLiteral("update: 3 old file(s) deleted")));
}

// Each of these fails before or during the replacement and leaves the launcher as it was.
TEST_F(UpdaterTest, FailuresLeaveTheInstalledLauncherAsItWasAndStartable) {
    struct Case {
        const char* name;
        QList<Entry> extra;
        // Called once the release is served, so it can spoil the offer or the server while the
        // archive stays good. Empty when the entries themselves are the trouble.
        std::function<void(QJsonObject&, HttpsFileServer&, const QByteArray&)> change;
        const char* failure;
        // The download has to succeed and the failure has to come from install().
        bool atInstall = false;
    };
    const QList<Entry> good = {{QStringLiteral("lib/data.bin"), "new data"}};
    const std::vector<Case> cases = {
        {"wrong hash", good,
         [](QJsonObject& offer, HttpsFileServer&, const QByteArray& body) {
             // The size still fits, so only the hash can give this away.
             offer[QStringLiteral("sha256")] = sha256(body + "x");
         },
         "its size or SHA-256 differs"},
        {"wrong size", good,
         [](QJsonObject& offer, HttpsFileServer&, const QByteArray& body) {
             // The reverse: the hash is right and the size is one byte too large.
             offer[QStringLiteral("size")] = static_cast<double>(body.size() + 1);
         },
         "its size or SHA-256 differs"},
        {"more bytes than the offer's size", good,
         [](QJsonObject& offer, HttpsFileServer&, const QByteArray& body) {
             // Size and hash fit the first bytes of the archive exactly. A downloader that stopped
             // reading at the offered size would accept them, so the 100 extra bytes have to be
             // noticed.
             offer[QStringLiteral("size")] = static_cast<double>(body.size() - 100);
             offer[QStringLiteral("sha256")] = sha256(body.left(body.size() - 100));
         },
         "its size or SHA-256 differs"},
        {"transfer cut short", good,
         [](QJsonObject&, HttpsFileServer& server, const QByteArray& body) {
             // The server announces 50 bytes more than it has, so the transfer ends before its
             // declared length.
             server.setDeclaredLength(body.size() + 50);
         },
         "The download failed"},
        {"entry with ..",
         {{QStringLiteral("../../outside.txt"), "escaped"}},
         {},
         "Could not unpack the release"},
        {"symbolic link entry",
         {{QStringLiteral("lib"), "../..", 0120777}},
         {},
         "Could not unpack the release"},
        {"release without the launcher", {}, {}, "Could not unpack the release"},
        // lib/data.bin replaces fine, then zz/data.bin cannot: zz is a file here.
        {"failure in the middle of the replacement",
         {{QStringLiteral("lib/data.bin"), "new data"}, {QStringLiteral("zz/data.bin"), "new"}},
         {},
         "Could not replace zz/data.bin",
         true},
    };
    // Written before the loop, so it is in each `before` snapshot and has to survive the failed
    // installation too.
    ASSERT_TRUE(writeFile(m_install.path(QStringLiteral("zz")), "a file, not a folder"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports = {};
        // Takes back the false length set by the cut-short case, which would spoil the cases after
        // it.
        m_server.setDeclaredLength(-1);
        QList<Entry> entries = release(NEW_VERSION, c.extra);
        if (QString::fromLatin1(c.name) == QStringLiteral("release without the launcher")) {
            // release() puts the launcher first.
            entries.removeFirst();
        }
        // The offer is right at this point; `change` then makes just the one thing wrong that the
        // case is about.
        QJsonObject offer = serve(entries);
        if (c.change) {
            c.change(offer, m_server, m_body);
        }
        // Taken anew for each case, so a case is compared only with the state it started from.
        const auto before = snapshot(m_install.launcherDir());
        m_updater->download(Updater::parseOffer(offer));
        ASSERT_TRUE(
            waitUntil([&] { return !m_reports.failures.isEmpty() || m_reports.ready > 0; }, 20000));
        if (c.atInstall) {
            // Shows that this release passed the download and unpacking, so the failure below
            // belongs to the replacement.
            ASSERT_EQ(m_reports.ready, 1);
            m_updater->install();
        }
        // Exactly one: a failure reported twice would show here.
        ASSERT_EQ(m_reports.failures.size(), 1);
        EXPECT_TRUE(m_reports.failures[0].contains(QString::fromLatin1(c.failure)))
            << m_reports.failures[0].toStdString();
        EXPECT_TRUE(m_reports.installed.isEmpty());
        expectUntouched(before);
        EXPECT_FALSE(QFileInfo::exists(QDir(m_install.launcherDir()).filePath("../outside.txt")));
        // Neither the archive nor a partly written file may stay, whichever step failed.
        EXPECT_TRUE(QDir(Updater::updateDir()).entryList(QDir::Files).isEmpty());
    }
    // One log for the whole loop, so the lines of several cases are looked up at the end.
    const QString log = m_install.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("update: installing failed at zz/data.bin: ")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "update: the archive is refused: BRUX-Rodado/../../outside.txt leaves the folder")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("update: the archive is refused: BRUX-Rodado/lib is a symbolic link")));
    // Exit 0 is the tool's own success: a release without its launcher counts as failed even
    // though it was unpacked.
    EXPECT_TRUE(log.contains(QStringLiteral("update: unpacking with unzip failed (exit 0)")));
}

// The disk refuses the download's bytes, in the middle or only at the end when the file is
// flushed and closed (the kernel's file-size limit for this process plays the full disk): the
// failure is the write's, the part file goes, and nothing is replaced.
TEST_F(UpdaterTest, ADownloadTheDiskDidNotTakeIsAWriteFailure) {
    // Bytes that deflate cannot shrink keep the archive near 512 KiB, well above the 64 KiB limit.
    // The fixed seed makes them the same in each run.
    QByteArray noise(512 * 1024, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& byte : noise) {
        seed = seed * 1103515245u + 12345u;
        // The top byte, because the low bits of such a generator repeat after a few steps.
        byte = char(seed >> 24);
    }
    const QJsonObject offer = serve(release(NEW_VERSION, {{QStringLiteral("lib/big.bin"), noise}}));
    // The second limit is ten bytes short of the archive, so almost everything is taken and only
    // the end is refused. It needs m_body, which serve() has just filled.
    const struct {
        const char* name;
        rlim_t limit;
    } cases[] = {
        {"in the middle", 64 * 1024},
        {"the last bytes", rlim_t(m_body.size() - 10)},
    };
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default this signal ends the process. Ignored, the write returns an error instead, as on
    // a full disk.
    const auto ignoredSignal = std::signal(SIGXFSZ, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports = {};
        const auto before = snapshot(m_install.launcherDir());
        rlimit small = original;
        // Only the soft limit goes down. The hard one stays, or the process could not raise the
        // limit again without privileges.
        small.rlim_cur = c.limit;
        // Holds for any file this process writes and for its children, so the zip was made before
        // and the limit stands only around the download.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        m_updater->download(Updater::parseOffer(offer));
        // The result is kept and checked after the limit is restored: an ASSERT here would leave
        // the test with the small limit still set for the tests after it.
        const bool ended =
            waitUntil([&] { return !m_reports.failures.isEmpty() || m_reports.ready > 0; }, 20000);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
        ASSERT_TRUE(ended);
        ASSERT_EQ(m_reports.failures.size(), 1);
        // The download is written under a .part name, and the message has to name that file in the
        // platform's notation.
        const QString part = QDir::toNativeSeparators(
            QDir(Updater::updateDir()).filePath(QStringLiteral("BRUX-Rodado-1.0.10.zip.part")));
        EXPECT_EQ(m_reports.failures[0], QStringLiteral("Could not write %1.").arg(part));
        EXPECT_EQ(m_reports.ready, 0);
        EXPECT_FALSE(QFileInfo::exists(part));
        expectUntouched(before);
    }
    std::signal(SIGXFSZ, ignoredSignal);
    // With room again the same offer downloads and unpacks.
    m_reports = {};
    // The server still has the same archive, so only the limit can have caused the failures above.
    EXPECT_TRUE(downloadToReady(offer)) << m_reports.failures.join(' ').toStdString();
}

TEST_F(UpdaterTest, UnzipUnpacksWhenBsdtarCannot) {
    QList<Updater::Tool> tools = Updater::defaultTools();
    // The first tool is tried first. A program that does not exist cannot start, which the log
    // gives as exit -1, and the next tool gets its turn.
    tools[0].program = QStringLiteral("/nonexistent/bsdtar");
    m_updater->setTools(tools);
    ASSERT_TRUE(downloadToReady(serve(release(NEW_VERSION))))
        << m_reports.failures.join(' ').toStdString();
    EXPECT_TRUE(m_install.logText().contains(
        QStringLiteral("update: unpacking with bsdtar failed (exit -1)")));
    m_updater->install();
    EXPECT_EQ(m_reports.installed, QList<bool>{true});
    // The execute permission comes from the mode stored in the zip, so the second tool has to
    // restore it as well.
    EXPECT_TRUE(QFileInfo(m_install.path(QStringLiteral("BRUXLauncher"))).isExecutable());
    EXPECT_TRUE(newLauncherStarted());
}

TEST_F(UpdaterTest, SetAsideNameInUseTakesTheNextNumber) {
    // A leftover that cannot be deleted (a folder here) keeps its name.
    ASSERT_TRUE(writeFile(m_install.path(QStringLiteral("BRUXLauncher.brux-old/keep")), "x"));
    ASSERT_TRUE(writeFile(m_install.path(QStringLiteral("VERSION.txt.brux-old")), "stale"));
    ASSERT_TRUE(downloadToReady(serve(release(NEW_VERSION))));
    m_updater->install();
    ASSERT_EQ(m_reports.installed.size(), 1);
    EXPECT_TRUE(newLauncherStarted());
    // The first name was taken, so the old launcher went to the second with its content intact.
    EXPECT_EQ(readFile(m_install.path(QStringLiteral("BRUXLauncher.brux-old2"))),
              launcherScript(QStringLiteral("old")));
    // This leftover could be deleted, so its name is used again: it now holds the replaced file
    // and not "stale".
    EXPECT_TRUE(readFile(m_install.path(QStringLiteral("VERSION.txt.brux-old"))).contains("1.0.9"));
}

// The list of the files set aside cannot be written (its rename is refused): the update goes on
// and the line names the files that stay.
TEST_F(UpdaterTest, AListOfSetAsideFilesThatCannotBeWrittenIsLogged) {
    ASSERT_TRUE(downloadToReady(serve(release(NEW_VERSION))));
    // Static, so that the lambda can reach it without a capture.
    static atomic_file::ReplaceFunction realReplace = nullptr;
    // The call returns the function it replaces. Only the rename onto the list is refused; other
    // renames go to the real function, so the update itself can succeed.
    realReplace = atomic_file::setReplaceFunction([](const QString& from, const QString& to) {
        return to == Updater::oldFilesListPath() ? EACCES : realReplace(from, to);
    });
    m_updater->install();
    // Put back at once, since the replacement would hold for the rest of the process.
    atomic_file::setReplaceFunction(realReplace);
    EXPECT_EQ(m_reports.installed, QList<bool>{true});
    EXPECT_TRUE(newLauncherStarted());
    EXPECT_FALSE(QFileInfo::exists(Updater::oldFilesListPath()));
    EXPECT_TRUE(m_install.logText().contains(
        QStringLiteral("update: the list of files set aside was not written (cannot replace %1 "
                       "(error %2)); they stay: %3, %4")
            .arg(Updater::oldFilesListPath())
            .arg(EACCES)
            .arg(m_install.path(QStringLiteral("BRUXLauncher.brux-old")),
                 m_install.path(QStringLiteral("VERSION.txt.brux-old")))))
        << m_install.logText().toStdString();
}

// A local http offer whose server sends the download on: to another path of its host it is
// followed, to another host it is refused with a line and that host is never asked.
TEST_F(UpdaterTest, ADownloadIsTakenOnlyFromTheOffersHost) {
    // Both addresses are loopback, so the second server could be reached: no request there means a
    // refusal and not a dead address. The two servers have different ports, so the first case also
    // shows that the port may change.
    const struct {
        const char* name;
        const char* to; // the other server's address
        bool followed;
    } cases[] = {
        {"same host", "127.0.0.1", true},
        {"another host", "127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports = {};
        // Called only to fill m_body; its offer is dropped, because the download is to start at
        // `offered`.
        serve(release(NEW_VERSION));
        HttpServer offered;
        HttpServer other;
        ASSERT_TRUE(offered.start(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(other.start(QString::fromLatin1(c.to)));
        other.body = m_body;
        // Set after `other` has started, since its port is not known before.
        offered.location = other.url(QStringLiteral("/moved.zip"));
        const bool ready =
            downloadToReady(offerFor(offered.url(QStringLiteral("/release.zip")), m_body));
        EXPECT_EQ(ready, c.followed) << m_reports.failures.join(' ').toStdString();
        EXPECT_EQ(other.requests, c.followed ? 1 : 0);
        if (!c.followed) {
            ASSERT_EQ(m_reports.failures.size(), 1);
            EXPECT_EQ(
                m_reports.failures[0],
                QStringLiteral("The download failed: the server sent it on to another host."));
            EXPECT_TRUE(m_install.logText().contains(
                QStringLiteral("update: the download is sent on to %1, not the offer's host "
                               "127.0.0.1: refused")
                    .arg(offered.location)))
                << m_install.logText().toStdString();
            EXPECT_TRUE(QDir(Updater::updateDir()).entryList(QDir::Files).isEmpty());
        } else {
            // The release is ready and would keep the updater busy in the next case.
            m_updater->cancel();
        }
    }
}

TEST_F(UpdaterTest, CancelOnceReadyDeletesTheDownloadedRelease) {
    const auto before = snapshot(m_install.launcherDir());
    ASSERT_TRUE(downloadToReady(serve(release(NEW_VERSION))));
    m_updater->cancel();
    EXPECT_FALSE(QFileInfo::exists(Updater::updateDir()));
    // A late call must do nothing: no report, no replaced file.
    m_updater->install(); // nothing is ready any more
    EXPECT_TRUE(m_reports.installed.isEmpty());
    expectUntouched(before);
}

TEST_F(UpdaterTest, CleanupDeletesOnlySetAsideFilesOfTheLauncherFolder) {
    const QString inside = m_install.path(QStringLiteral("lib/data.bin.brux-old"));
    const QString outside = QDir(m_install.launcherDir()).filePath(QStringLiteral("../x.brux-old"));
    // Begins with the launcher folder as text but leaves it through "..", so comparing the
    // beginning of the path is not enough.
    const QString climbing = m_install.path(QStringLiteral("../y.brux-old"));
    ASSERT_TRUE(writeFile(inside, "old"));
    ASSERT_TRUE(writeFile(outside, "not ours"));
    ASSERT_TRUE(writeFile(climbing, "not ours either"));
    // Besides the two paths outside: a launcher file without the set-aside suffix, an empty line,
    // and a file that is already gone.
    const QStringList lines = {inside,    QFileInfo(outside).absoluteFilePath(),
                               climbing,  m_install.path(QStringLiteral("VERSION.txt")),
                               QString(), m_install.path(QStringLiteral("gone.brux-old"))};
    ASSERT_TRUE(writeFile(Updater::oldFilesListPath(), lines.join('\n').toUtf8()));
    Updater::cleanupOldFiles();
    EXPECT_FALSE(QFileInfo::exists(inside));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(climbing));
    EXPECT_TRUE(QFileInfo::exists(m_install.path(QStringLiteral("VERSION.txt"))));
    EXPECT_FALSE(QFileInfo::exists(Updater::updateDir()));
    // Only one of the listed files was there to delete; the one already gone counts as well, which
    // makes two.
    EXPECT_TRUE(m_install.logText().contains(QStringLiteral("update: 2 old file(s) deleted")));
    QFile::remove(outside);
    QFile::remove(climbing);
}

TEST_F(UpdaterTest, CanUpdateRefusesASourceTree) {
    // Accepted first, so that the refusal below can only come from the removed folder.
    EXPECT_EQ(Updater::canUpdate(), QString());
    // The check must leave no trial file behind in the launcher folder.
    EXPECT_FALSE(QFileInfo::exists(m_install.path(QStringLiteral("update-write-test.tmp"))));
    QDir(m_install.path(QStringLiteral("games"))).removeRecursively();
    EXPECT_EQ(Updater::canUpdate(), QStringLiteral("A source build updates with git, not here."));
}

TEST(UpdateOffer, ParseOfferChecksEveryField) {
    const QString hash(64, QLatin1Char('a'));
    // Valid as it stands, with one field the updater does not need. parseOffer() has to return it
    // whole, "notes" included.
    const QJsonObject good = {{QStringLiteral("version"), QStringLiteral("1.0.10")},
                              {QStringLiteral("size"), 1000},
                              {QStringLiteral("url"), QStringLiteral("https://example.org/r.zip")},
                              {QStringLiteral("sha256"), hash},
                              {QStringLiteral("notes"), QStringLiteral("n")}};
    // One field of the good offer is replaced at a time, so a refusal can only be due to that
    // field.
    struct Case {
        const char* key;
        QJsonValue value;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"version", QStringLiteral("1.0.9"), false},
        {"version", QStringLiteral("1.0.9.0"), false},
        {"version", QStringLiteral("1.0.8.5"), false},
        {"version", QStringLiteral("1.1"), true},
        {"version", QStringLiteral("2"), true},
        {"version", QStringLiteral("1.0.10a"), false},
        {"version", QStringLiteral("1.0.\u0661\u0660"), false}, // Arabic-Indic digits
        {"version", QStringLiteral("1..10"), false},
        {"version", QStringLiteral("99999999999999999999999.0"), true},
        {"version", 2, false},
        {"url", QStringLiteral("http://127.0.0.1/r.zip"), true},
        {"url", QStringLiteral("http://localhost:8080/a/r.zip"), true},
        {"url", QStringLiteral("http://127.0.0.1:8080"), false},
        {"url", QStringLiteral("http://example.org/r.zip"), false},
        {"url", QStringLiteral("HTTPS://example.org/r.zip"), false},
        {"url", QStringLiteral("file:///etc/passwd"), false},
        {"url", QStringLiteral("https://example.org/") + QString(481, QLatin1Char('a')), false},
        {"url", QStringLiteral("https://example.org/") + QString(480, QLatin1Char('a')), true},
        {"sha256", hash.toUpper(), false},
        {"sha256", hash.left(63), false},
        {"size", 0, false},
        {"size", -5, false},
        {"size", 1073741824.0, true},
        {"size", 1073741825.0, false},
        {"size", QStringLiteral("1000"), false},
    };
    EXPECT_EQ(Updater::parseOffer(good), good);
    for (const Case& c : cases) {
        QJsonObject offer = good;
        offer[QString::fromLatin1(c.key)] = c.value;
        // An empty object is the refusal; there is no separate error value.
        EXPECT_EQ(!Updater::parseOffer(offer).isEmpty(), c.accepted)
            << c.key << " = " << QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
    }
    // Values that are not objects, a missing one included, are refused in the same way.
    EXPECT_TRUE(Updater::parseOffer(QJsonValue(QStringLiteral("1.0.10"))).isEmpty());
    EXPECT_TRUE(Updater::parseOffer(QJsonValue()).isEmpty());
}

TEST(UpdateOffer, ArchiveEntriesStayInTheirFolder) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // ".." counts only as a whole part of the path, so "..hidden" and "a..b" pass. Absolute paths,
    // drive letters, backslashes and control characters are refused even where the rest of the
    // name looks harmless.
    const std::vector<Case> cases = {
        {"BRUX-Rodado/", true},
        {"BRUX-Rodado/lib/data.bin", true},
        {"BRUX-Rodado/..hidden", true},
        {"BRUX-Rodado/a..b/c", true},
        {"", false},
        {"../x", false},
        {"BRUX-Rodado/../../x", false},
        {"BRUX-Rodado/..", false},
        {"/etc/passwd", false},
        {"C:/Windows/x", false},
        {"BRUX-Rodado\\..\\..\\x", false},
        {"BRUX-Rodado/a\tb", false},
    };
    for (const Case& c : cases) {
        // An empty result means the name is accepted; otherwise it is the reason.
        EXPECT_EQ(archiveEntryProblem(QString::fromUtf8(c.name)).isEmpty(), c.accepted) << c.name;
    }
    // Nothing is wrong with this name but its length.
    EXPECT_FALSE(archiveEntryProblem(QString(5000, QLatin1Char('a'))).isEmpty());
}

} // namespace
