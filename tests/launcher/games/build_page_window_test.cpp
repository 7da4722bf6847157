// The Build page in the main window: --extract with a disc image made by the project's own
// image writer, the progress and the result on the page.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "formats/xbe_header.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/launch_options.h"
#include "launcher/core/main_window.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/games/build_page.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/launcher/games/bootable_xbe.h"
#include "tests/launcher/modal_answer.h"
#include "tests/launcher/no_write_rights.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace {

// 100663296 bytes, which the page shows as 96.0 MB, counting 1048576 bytes to the megabyte.
constexpr uint64_t BIG_FILE_BYTES = 96ull << 20;

// Pictures go into a folder beside the test binaries, or into the temporary folder when the
// variable is not set. The result of mkpath is not looked at; a folder that could not be made
// shows up when the caller's save fails.
QString screenshotPath(const QString& name) {
    const QString bin = qEnvironmentVariable("BRUX_TEST_BIN");
    const QString folder = bin.isEmpty() ? QDir::tempPath() : bin + "/../screenshots";
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

// Settings of the test's own in `dir`, the shipped catalogue, no server and no router asked.
void openSettings(const QTemporaryDir& dir) {
    // Opened first, because the values set below go to whichever settings file is open. Each test
    // passes its own folder, so its settings start empty.
    settings::open(dir.filePath("brux-launcher.ini"), dir.path());
    ASSERT_TRUE(GameCatalog::instance().load());
    settings::setValue("server/auto_connect", false);
    settings::setValue("rodado/upnp", false);
}

// tqb's descriptor takes the file with these bytes as its release.
void takeAsRelease(const std::string& xbe) {
    // Walks the games by reference to change the shared catalogue itself. It must come after
    // openSettings, which loads the games, and before the page checks a disc.
    for (GameInfo& game : GameCatalog::instance().games) {
        if (game.id == "tqb") {
            game.xbeSha1 = QString::fromLatin1(
                QCryptographicHash::hash(QByteArray::fromStdString(xbe), QCryptographicHash::Sha1)
                    .toHex());
        }
    }
}

// A shell script standing in for the game: what it does is `body`.
QString writeRuntimeScript(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    // An empty path tells the caller that the script could not be written.
    if (!script.open(QIODevice::WriteOnly)) {
        return QString();
    }
    script.write("#!/bin/sh\n" + body);
    // Closed before anyone starts it: this writes out the buffered text, and Linux refuses to run
    // a file that is still open for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

TEST(BuildPageWindow, ExtractOptionExtractsTheDiscAndShowsTheResult) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ASSERT inside a helper ends just that helper; this wrapper makes the failure end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(openSettings(dir));
    qApp->setStyle("Fusion");
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(styleSheet());
    // The folder setting and the exe setting point to different places on purpose, so the checks
    // at the end can tell which one decides where the files go.
    settings::setValue("games/tqb/folder", dir.filePath("game"));
    settings::setValue("games/tqb/exe", dir.filePath("no-runtime/tqb"));

    // The disc: a default.xbe the catalogue takes as its release, a large file and a small one.
    const std::string xbe = buildtest::bootableXbe("default.xbe for the build page");
    // The digest has to be in the catalogue before the window exists, since the window starts the
    // extraction by itself.
    takeAsRelease(xbe);
    xdvdfs::Node big;
    big.name = "movie.bik";
    // The size is given as a count, so no string of 96 MB has to be built here.
    big.zero_bytes = BIG_FILE_BYTES;
    const xdvdfs::Node root = xdvdfs::Folder(
        "", {xdvdfs::File("default.xbe", xbe),
             xdvdfs::Folder("media", {big, xdvdfs::File("readme.txt", "hello disc")})});
    const QString image = dir.filePath("disc image.iso");
    std::string error;
    ASSERT_TRUE(xdvdfs::WriteImage(image.toStdString(), root, {}, nullptr, &error)) << error;

    LaunchOptions options;
    // Stands for the command line option: the test never calls the page's extractImage, so the
    // window must open the page and start the work from this field.
    options.extractImage = image;
    MainWindow window(options);
    window.resize(1280, 720);
    window.show();
    auto* page = window.findChild<BuildPage*>();
    ASSERT_TRUE(page);
    auto* bar = page->findChild<QProgressBar*>();
    auto* log = page->findChild<QPlainTextEdit*>();
    // Declared before the timer, and the timer after the window, so on leaving the test the timer
    // goes first, while the list and the bar its function uses still exist.
    QStringList formats;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Keeps a text only when it differs from the last one, so the list holds the sequence of
        // texts and not one entry for each tick.
        if (formats.isEmpty() || formats.last() != bar->format()) {
            formats.append(bar->format());
        }
    });
    // Sampling every 10 ms can miss a text that is shown for less time than that.
    watcher.start(10);
    ASSERT_TRUE(
        waitUntil([&] { return log->toPlainText().contains("Extraction finished."); }, 60000))
        << log->toPlainText().toStdString();
    // The log line comes before the page is idle, because the first launch is still tried after
    // the extraction; hence a second wait.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 10000));
    // The stack holds scroll areas around the pages, so the current one has to be unwrapped before
    // it is compared with the page.
    EXPECT_EQ(
        qobject_cast<QScrollArea*>(window.findChild<QStackedWidget*>()->currentWidget())->widget(),
        page);
    // The bar counts in thousandths, so 1000 is the full bar.
    EXPECT_EQ(bar->value(), 1000);
    // The three files are default.xbe, movie.bik and readme.txt; the folder is not counted. The
    // two small files add too little to move the total off 96.0 MB.
    EXPECT_TRUE(bar->format().startsWith("Done  -  3 files, 96.0 MB"))
        << bar->format().toStdString();
    // The finished text begins with "Done", so no sampled text may claim 100% on the way there.
    for (const QString& format : formats) {
        EXPECT_FALSE(format.startsWith("100%")) << format.toStdString();
    }
    const QString text = log->toPlainText();
    EXPECT_TRUE(text.contains("Reading the disc's file table: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("3 files, 96.0 MB; default.xbe SHA-1 ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Extracting into ")) << text.toStdString();
    // The first launch is tried and its refusal logged: there is no runtime here.
    EXPECT_FALSE(page->isBusy());
    // The files go where the program that starts reads them: beside the exe setting's program,
    // not into the game folder setting's folder.
    QFile extracted(dir.filePath("no-runtime/assets/default.xbe"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll().toStdString(), xbe);
    // The large file is compared by size alone. The cast matches the signed type that size()
    // returns.
    EXPECT_EQ(QFileInfo(dir.filePath("no-runtime/assets/media/movie.bik")).size(),
              qint64(BIG_FILE_BYTES));
    // Nothing may appear under the folder setting, as the exe setting takes precedence.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("game/assets")));
    bool present = false;
    // The page has many labels and the test does not know which one shows the state, so one
    // matching label is enough.
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        present |= label->text().endsWith("(default.xbe present)");
    }
    EXPECT_TRUE(present);
    // The image path is remembered, so the page can offer the same disc next time.
    EXPECT_EQ(settings::value("games/tqb/image").toString(), image);
    // Lets pending layout and paint events run, so the picture shows the final state.
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(screenshotPath("launcher-build-extracted")));
}

// Another release: one OK box titled "Different release", the reason logged, nothing
// extracted, the page idle again.
TEST(BuildPageWindow, ADifferentReleaseIsNotExtracted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(openSettings(dir));
    settings::setValue("games/tqb/folder", dir.filePath("game"));
    for (GameInfo& game : GameCatalog::instance().games) {
        if (game.id == "tqb") {
            game.xbeSha1 = QString(40, QLatin1Char('0'));
        }
    }
    const QString image = dir.filePath("other.iso");
    std::string error;
    ASSERT_TRUE(xdvdfs::WriteImage(
        image.toStdString(),
        xdvdfs::Folder("", {xdvdfs::File("default.xbe", buildtest::bootableXbe("other"))}), {},
        nullptr, &error))
        << error;
    QStringList boxes;
    // Must exist before the window: a message box runs its own event loop and would hold the test
    // until someone pressed OK. It stays in place to the end of the test, so a second box would be
    // recorded too and fail the comparison below.
    const ModalAnswerer<QMessageBox> answerer([&](QMessageBox* box) {
        boxes.append(box->windowTitle());
        box->button(QMessageBox::Ok)->click();
    });
    LaunchOptions options;
    options.extractImage = image;
    MainWindow window(options);
    window.show();
    auto* page = window.findChild<BuildPage*>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return boxes.size() == 1; }, 20000))
        << page->findChild<QPlainTextEdit*>()->toPlainText().toStdString();
    // The box is answered while the page is still at work, so idleness has to be waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(boxes, QStringList{"Different release"});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("game/assets/default.xbe")));
    EXPECT_FALSE(page->findChild<QPlainTextEdit*>()->toPlainText().contains("Extracting into"));
}

// A disc whose default.xbe the game's boot would refuse is refused before anything is written,
// in the boot's own words, and the installed game stays byte for byte as it was.
TEST(BuildPageWindow, ADamagedDefaultXbeIsRefusedAndTheInstalledFilesStay) {
    // The replacement is a C string measured with strlen, so it cannot contain a zero byte.
    struct Case {
        const char* what;
        size_t at;
        const char* bytes;
        const char* reason;
    };
    // The first case turns XBEH into XQEH by overwriting the byte at offset 1. The second
    // overwrites the four bytes of the entry point field.
    const Case cases[] = {
        {"magic", 1, "Q", "the file does not start with XBEH"},
        {"entry point", formats::xbe::ENTRY_AT, "\x01\x02\x03\x04",
         "the entry point lies outside every section"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to failures in this round. Each round also has its own folder and
        // settings, so no files carry over.
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_NO_FATAL_FAILURE(openSettings(dir));
        // The program need not exist: its folder is what matters, and the installed files are laid
        // out in the assets folder beside it.
        settings::setValue("games/tqb/exe", dir.filePath("install/tqb"));
        const std::string installed = buildtest::bootableXbe("the installed release");
        const QString assets = dir.filePath("install/assets");
        ASSERT_TRUE(QDir().mkpath(assets + "/media"));
        // Succeeds only if the file opened and took every byte. The file object ends with the
        // call, which flushes and closes it before the page reads the folder.
        const auto write = [](const QString& path, const std::string& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) &&
                   file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
        };
        ASSERT_TRUE(write(assets + "/default.xbe", installed));
        ASSERT_TRUE(write(assets + "/media/readme.txt", "installed"));
        std::string damaged = buildtest::bootableXbe("a damaged copy");
        // Replaces as many bytes as it inserts, so every other field keeps its offset. It has to
        // happen before the digest is taken, or the release check would refuse the file first.
        damaged.replace(c.at, std::strlen(c.bytes), c.bytes);
        // The release check would let it through: only the boot's check stops it.
        takeAsRelease(damaged);
        // The disc uses the same file names as the installed game but other contents, so a file
        // that was overwritten would be noticed.
        const QString image = dir.filePath("damaged.iso");
        std::string error;
        ASSERT_TRUE(xdvdfs::WriteImage(
            image.toStdString(),
            xdvdfs::Folder("", {xdvdfs::File("default.xbe", damaged),
                                xdvdfs::Folder("media", {xdvdfs::File("readme.txt", "disc")})}),
            {}, nullptr, &error))
            << error;

        BuildPage page;
        // The game is chosen first, because the page takes the folder and the digest to check from
        // that game's settings and catalogue entry.
        page.setGameId("tqb");
        page.extractImage(image);
        ASSERT_TRUE(waitUntil([&] { return !page.isBusy(); }, 20000));
        const QString log = page.findChild<QPlainTextEdit*>()->toPlainText();
        EXPECT_TRUE(log.contains(QStringLiteral("default.xbe is refused: %1. Nothing was "
                                                "extracted: the game's files are as they were.")
                                     .arg(c.reason)))
            << log.toStdString();
        // This line marks the start of writing, so its absence shows that the refusal came
        // earlier.
        EXPECT_FALSE(log.contains("Extracting into")) << log.toStdString();
        QFile xbe(assets + "/default.xbe");
        ASSERT_TRUE(xbe.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE, so a failure does not print two binary files.
        EXPECT_TRUE(xbe.readAll().toStdString() == installed);
        QFile readme(assets + "/media/readme.txt");
        ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
        EXPECT_EQ(readme.readAll().toStdString(), "installed");
        // The page is back at its first step; compare phase 3, seen below while the first start is
        // running.
        EXPECT_EQ(page.phase(), 0);
    }
}

// A game folder the player cannot write is named, with what to do, before the disc is read.
TEST(BuildPageWindow, AGameFolderThatCannotBeWrittenIsNamedBeforeTheDiscIsRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(openSettings(dir));
    const QString games = dir.filePath("games");
    ASSERT_TRUE(QDir().mkpath(games));
    // The game's own folder, games/tqb, does not exist yet, so its parent is the one that must be
    // writable and the one the message has to name.
    settings::setValue("games/tqb/exe", games + "/tqb/tqb");
    const QString image = dir.filePath("disc.iso");
    std::string error;
    ASSERT_TRUE(xdvdfs::WriteImage(
        image.toStdString(),
        xdvdfs::Folder("", {xdvdfs::File("default.xbe", buildtest::bootableXbe("disc"))}), {},
        nullptr, &error))
        << error;
    // Made after everything the test has to write, and declared after dir, so it is destroyed
    // before the temporary folder is removed.
    const NoWriteRights locked(games);
    BuildPage page;
    page.setGameId("tqb");
    page.extractImage(image);
    // Checked without waiting: the refusal comes within the extractImage call itself, before any
    // work is started.
    EXPECT_FALSE(page.isBusy());
    const QString log = page.findChild<QPlainTextEdit*>()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("The folder %1 cannot be written: you have no right "
                                            "to write to it. Choose a game folder of your own: "
                                            "in Settings, GAME FOLDERS, set the game's "
                                            "Executable")
                                 .arg(QDir::toNativeSeparators(games))))
        << log.toStdString();
    EXPECT_FALSE(log.contains("Reading the disc's file table")) << log.toStdString();
    // Even the empty game folder must not have been created.
    EXPECT_FALSE(QFileInfo::exists(games + "/tqb"));
}

// The first start as the player meets it: the steps name the game's own question and buttons,
// the status card shows the game code once it is built (while the game still asks), and
// switching games shows each game's own progress and log.
TEST(BuildPageWindow, TheFirstStartFollowsTheGameAndEachGameKeepsItsOwnLog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(openSettings(dir));
    const std::string xbe = buildtest::bootableXbe("default.xbe for the first start");
    takeAsRelease(xbe);
    const QString image = dir.filePath("disc.iso");
    std::string error;
    ASSERT_TRUE(xdvdfs::WriteImage(image.toStdString(),
                                   xdvdfs::Folder("", {xdvdfs::File("default.xbe", xbe)}), {},
                                   nullptr, &error))
        << error;
    // A stand-in for the game: it builds its code library, then waits for the player's answer.
    const QString runtime = writeRuntimeScript(
        dir.filePath("game/runtime.sh"),
        "touch \"$(dirname \"$0\")/runtime.so\"\n"
        "echo '[    1.000] question: The game code is ready. Start the game now?'\n"
        "exec sleep 60\n");
    // The script puts runtime.so beside itself, which is what the page looks for as built game
    // code. Its exec turns the shell into the sleep, so ending the process the page started ends
    // the sleep too and leaves no child behind.
    ASSERT_FALSE(runtime.isEmpty());
    settings::setValue("games/tqb/folder", dir.filePath("game"));
    settings::setValue("games/tqb/exe", runtime);
    // The second game gets a folder with nothing in it, so its view must differ from the first
    // one's in every check below.
    settings::setValue("games/tqko/folder", dir.filePath("other"));
    qApp->setStyle("Fusion");
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(styleSheet());

    BuildPage page;
    page.setGameId("tqb");
    page.resize(1100, 700);
    // Has to be shown, because the two helpers below skip widgets that are not visible.
    page.show();
    // Matches the end of the text, so whatever stands before it, such as a path, does not matter.
    const auto labelEndingWith = [&](const QString& end) {
        for (const QLabel* label : page.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().endsWith(end)) {
                return true;
            }
        }
        return false;
    };
    // The page has a log for each game and shows one at a time; this returns the text of the one
    // in view, or an empty string if there is none.
    const auto visibleLog = [&] {
        for (const QPlainTextEdit* log : page.findChildren<QPlainTextEdit*>()) {
            if (log->isVisible()) {
                return log->toPlainText();
            }
        }
        return QString();
    };
    bool stepNamesTheQuestion = false;
    // Goes through hidden labels as well. One label must give the question with its two buttons,
    // and none may tell the player to choose Exit.
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        stepNamesTheQuestion |= label->text().contains(
            "When it asks \"The game code is ready. Start the game now?\", choose No to finish "
            "here (or Yes to play).");
        EXPECT_FALSE(label->text().contains("choose Exit")) << label->text().toStdString();
    }
    EXPECT_TRUE(stepNamesTheQuestion);
    EXPECT_TRUE(labelEndingWith("Game code: not built yet (the first start builds it)"));

    page.extractImage(image);
    // Phase 3 is reached once the extraction is over and the game has been started, all from the
    // one call above.
    ASSERT_TRUE(waitUntil([&] { return page.phase() == 3; }, 30000)) << visibleLog().toStdString();
    // A separate wait, because the library appears only after the script has begun to run.
    ASSERT_TRUE(waitUntil([&] { return labelEndingWith("Game code: built"); }, 20000));
    // The script is still sleeping here, so the card changed while the game was running and not
    // because it had ended.
    EXPECT_EQ(page.phase(), 3); // the game still asks
    EXPECT_TRUE(visibleLog().contains("choose No to finish (or Yes to try the game)"))
        << visibleLog().toStdString();
    // One bar serves all games. The same pointer is read again after each switch to see whether
    // its value and text follow the game in view.
    auto* bar = page.findChild<QProgressBar*>();
    EXPECT_TRUE(bar->format().startsWith("Done  -  1 files")) << bar->format().toStdString();
    QApplication::processEvents();
    EXPECT_TRUE(page.grab().save(screenshotPath("launcher-build-first-start")));

    // Switches away while tqb's process is still running, which must neither stop it nor let its
    // progress show here.
    page.setGameId("tqko");
    EXPECT_FALSE(visibleLog().contains("Extraction finished.")) << visibleLog().toStdString();
    EXPECT_EQ(bar->value(), 0);
    // This is Qt's default format, so no text of tqb's is left on the bar.
    EXPECT_EQ(bar->format(), "%p%");
    EXPECT_TRUE(labelEndingWith("(not extracted yet)"));
    QPushButton* cancel = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == "Cancel") {
            cancel = button;
        }
    }
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->isEnabled()); // tqb's work is not cancelled from tqko's view
    // Coming back must bring up the kept log and bar text, and make Cancel available again for the
    // work still going on.
    page.setGameId("tqb");
    EXPECT_TRUE(visibleLog().contains("Extraction finished.")) << visibleLog().toStdString();
    EXPECT_TRUE(bar->format().startsWith("Done  -  1 files")) << bar->format().toStdString();
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();
    // Cancelling ends the script, and the page is idle once the process is gone. The library file
    // stays on disk, so the code still counts as built.
    ASSERT_TRUE(waitUntil([&] { return !page.isBusy(); }, 20000));
    EXPECT_TRUE(labelEndingWith("Game code: built"));
}

// The footer follows the Build page's first start: the game's question is named while it waits
// for the answer, and "not running" comes back when the game has ended.
TEST(BuildPageWindow, TheFooterSaysWhileTheFirstStartAsksAQuestion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(openSettings(dir));
    // No disc is extracted in this test, so the assets folder is made by hand.
    QDir().mkpath(dir.filePath("game/assets"));
    const QString runtime = writeRuntimeScript(
        dir.filePath("game/runtime.sh"),
        "sleep 0.3\n"
        "echo '[    1.000] question: The game code is ready. Start the game now?'\n"
        "exec sleep 60\n");
    // The script sleeps 0.3 s before it asks, so the question reaches the window after the launch
    // and the footer must follow the game's output, not just its start.
    ASSERT_FALSE(runtime.isEmpty());
    settings::setValue("games/tqb/exe", runtime);
    LaunchOptions options;
    options.page = "build";
    MainWindow window(options);
    window.show();
    auto* footer = window.findChild<QLabel*>("GameStatusLabel");
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->text(), "Game: not running");
    auto* page = window.findChild<BuildPage*>();
    ASSERT_TRUE(page);
    // Started on the page directly, while the label belongs to the main window, so the news has to
    // travel from one to the other.
    page->launchFirstTime();
    ASSERT_TRUE(waitUntil([&] { return footer->text() == "Game: asking a question"; }, 20000))
        << footer->text().toStdString();
    // The script would sleep for a minute; Cancel ends it at once.
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (button->text() == "Cancel") {
            button->click();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 20000));
    // Read without a further wait, so the footer must already be up to date when the page turns
    // idle.
    EXPECT_EQ(footer->text(), "Game: not running");
}

// Units are powers of 1024: 1572864 is 1.5 * 1048576. Kilobytes are cut down to whole ones, so
// 1023 bytes give 0 KB, and gigabytes get two decimals. The cast in the last line matters, since 4
// << 30 does not fit a 32-bit int.
TEST(BuildPageTexts, SizeText) {
    EXPECT_EQ(formatSize(1572864), "1.5 MB");
    EXPECT_EQ(formatSize(1023), "0 KB");
    EXPECT_EQ(formatSize(1073741824), "1.00 GB");
    EXPECT_EQ(formatSize(qint64(4) << 30), "4.00 GB");
}
