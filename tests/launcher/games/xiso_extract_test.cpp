// Extraction never writes through what the target already holds, never loses an earlier good
// extraction, and names files with the disc's own bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/hardlink/hardlink.h"
#include "launcher/games/xiso_image.h"
#include "tests/launcher/games/games_test_support.h"
#include "tests/launcher/games/xiso_test_support.h"

using namespace gamestest;

namespace {

namespace fs = std::filesystem;

bool extract(const QString& image, const QString& target, Progress& progress, QString* error) {
    xiso::Image disc;
    return disc.open(image, error) &&
           disc.extractAll(target, progress.cancel, progress.bytes, progress.files, error);
}

} // namespace

// A hard link in the target to a file elsewhere keeps that file's bytes: the disc's file gets a
// new name in the folder instead of being written into the linked one. Files the disc does not
// have stay where they were.
TEST(XisoExtract, HardLinksInTheTargetAreNotWrittenThrough) {
    testRoot();
    const QString image = rootPath(QStringLiteral("links.iso"));
    pack(smallTree(), image);
    const QString outside = rootPath(QStringLiteral("links-outside.txt"));
    writeAll(outside, "the player's own bytes");
    const QString target = rootPath(QStringLiteral("links-out"));
    writeAll(target + "/mine.txt", "mine");
    writeAll(target + "/dir/notes.txt", "notes");
    ASSERT_TRUE(host::hardlink::Link(outside.toStdString(), (target + "/b.txt").toStdString()));
    ASSERT_TRUE(host::hardlink::Link(outside.toStdString(), (target + "/dir/c.txt").toStdString()));

    Progress progress;
    QString error;
    ASSERT_TRUE(extract(image, target, progress, &error)) << error.toStdString();
    EXPECT_EQ(readAll(outside), "the player's own bytes");
    EXPECT_EQ(readAll(target + "/b.txt"), "bee");
    EXPECT_EQ(readAll(target + "/dir/c.txt"), "sea");
    EXPECT_EQ(readAll(target + "/mine.txt"), "mine");
    EXPECT_EQ(readAll(target + "/dir/notes.txt"), "notes");
    EXPECT_EQ(QFileInfo(outside).size(), 22);
    EXPECT_EQ(leftovers(QStringLiteral("links-out")), QStringList());
    QDir(target).removeRecursively();
}

// A second extraction that fails or is cancelled halfway leaves the first one as it was.
TEST(XisoExtract, AStoppedReExtractionKeepsTheEarlierFiles) {
    testRoot();
    const QString first = rootPath(QStringLiteral("first.iso"));
    pack(smallTree(), first);
    xdvdfs::Node second = xdvdfs::Folder(
        "", {xdvdfs::File("b.txt", "a newer bee"), xdvdfs::File("default.xbe", "XBEH newer")});
    xdvdfs::Node big;
    big.name = "zz_big.bin";
    big.zero_bytes = 256ll << 20;
    second.children.push_back(big);
    const QString target = rootPath(QStringLiteral("again-out"));

    const struct {
        const char* name;
        bool cut;
        QString error;
    } cases[] = {
        {"cut short", true,
         QStringLiteral("The image is cut short (zz_big.bin lies past its end).")},
        {"cancelled", false, QStringLiteral("Cancelled.")},
    };
    for (const auto& c : cases) {
        QDir(target).removeRecursively();
        Progress progress;
        QString error;
        ASSERT_TRUE(extract(first, target, progress, &error)) << error.toStdString();
        const QString image = rootPath(QStringLiteral("second.iso"));
        pack(second, image);
        if (c.cut) {
            fs::resize_file(image.toStdString(), fs::file_size(image.toStdString()) - 4096);
        }
        Progress again;
        std::thread canceller([&] {
            if (!c.cut) {
                while (again.bytes.load() < (8 << 20)) {
                    std::this_thread::yield();
                }
                again.cancel = true;
            }
        });
        EXPECT_FALSE(extract(image, target, again, &error)) << c.name;
        canceller.join();
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(readAll(target + "/b.txt"), "bee") << c.name;
        EXPECT_EQ(readAll(target + "/default.xbe"), "XBEH and more") << c.name;
        EXPECT_EQ(readAll(target + "/dir/d.txt"), "dee") << c.name;
        EXPECT_FALSE(QFileInfo::exists(target + "/zz_big.bin")) << c.name;
        EXPECT_EQ(leftovers(QStringLiteral("again-out")), QStringList()) << c.name;
    }
    QDir(target).removeRecursively();
}

// An extraction killed halfway leaves its staging folder; the next extraction into that target
// removes it (and nothing with another name), and so does a look at the target on its own.
TEST(XisoExtract, AKilledExtractionsStagingFolderGoesBeforeTheNext) {
    testRoot();
    xdvdfs::Node tree = smallTree();
    xdvdfs::Node big;
    big.name = "zz_big.bin";
    big.zero_bytes = 512ll << 20;
    tree.children.push_back(big);
    const QString image = rootPath(QStringLiteral("killed.iso"));
    pack(tree, image);
    const QString target = rootPath(QStringLiteral("killed-out"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Progress progress;
        QString error;
        extract(image, target, progress, &error);
        _exit(0);
    }
    // Killed once its staging folder holds files.
    bool staged = false;
    for (int i = 0; i < 20000 && !staged; ++i) {
        for (const QString& name : leftovers(QStringLiteral("killed-out"))) {
            staged |= QFileInfo::exists(rootPath(name) + "/b.txt");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(staged);
    ASSERT_EQ(leftovers(QStringLiteral("killed-out")).size(), 1);
    // Folders with other names stay: the player's own, an older swap's, another target's.
    const QStringList kept = {".killed-out-extracting-mine", ".killed-out-extracting-Ab3dE9-old",
                              ".killed-out-extracting-Ab3dE9x", ".killed-outer-extracting-Ab3dE9"};
    for (const QString& name : kept) {
        writeAll(rootPath(name) + "/keep.txt", "keep");
    }
    writeAll(rootPath(".killed-out-extracting-Zz9Yy8") + "/old.txt", "stale");
    Progress progress;
    QString error;
    pack(smallTree(), rootPath(QStringLiteral("small.iso")));
    ASSERT_TRUE(extract(rootPath(QStringLiteral("small.iso")), target, progress, &error))
        << error.toStdString();
    QStringList left = leftovers(QStringLiteral("killed-out"));
    left.sort();
    QStringList expected = kept.mid(0, 3);
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFileInfo::exists(rootPath(kept[3]) + "/keep.txt"));
    EXPECT_EQ(readAll(target + "/b.txt"), "bee");

    writeAll(rootPath(".killed-out-extracting-Qq1Ww2") + "/old.txt", "stale");
    EXPECT_EQ(xiso::removeStaleStaging(target), 1);
    EXPECT_EQ(leftovers(QStringLiteral("killed-out")).size(), 3);
    for (const QString& name : kept) {
        QDir(rootPath(name)).removeRecursively();
    }
    QDir(target).removeRecursively();
}

// The file on the host has the disc's bytes as its name, whatever they are as text; the runtime
// started from the extracted folder opens it.
TEST(XisoExtract, NamesAreTheDiscsBytesAndTheRuntimeFindsThem) {
    testRoot();
    const QString bin = qEnvironmentVariable("BRUX_TEST_BIN");
    const fs::path folder = rootPath(QStringLiteral("tqt")).toStdString();
    fs::create_directories(folder / "compiler");
    fs::copy_file(bin.toStdString() + "/TQT", folder / "TQT");
    const fs::path tools = FAKE_TOOLCHAIN_DIR;
    for (const char* tool : {"xbelift", "clang", "ld.lld"}) {
        fs::copy_file(tools / tool, folder / "compiler" / tool);
    }
    fs::copy_file(bin.toStdString() + "/TQT.so", folder / "compiler" / "fake-library.so");

    Progress progress;
    QString error;
    const QString assets = QString::fromStdString((folder / "assets").string());
    ASSERT_TRUE(extract(bin + "/title/disc-18300000.iso", assets, progress, &error))
        << error.toStdString();
    EXPECT_TRUE(fs::is_regular_file(folder / "assets" / "data" / "Hello\xe9.TXT"));
    EXPECT_FALSE(fs::exists(folder / "assets" / "data" / "Hello\xc3\xa9.TXT"));

    const std::string command = "cd '" + folder.string() +
                                "' && XBE_HEADLESS=1 SDL_AUDIODRIVER=dummy timeout 60 ./TQT "
                                "--autostart >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const QString log =
        QString::fromUtf8(readAll(QString::fromStdString((folder / "logs" / "game.log").string())));
    EXPECT_TRUE(log.contains(QStringLiteral("dbg: title: files and saves ok")))
        << log.toStdString();
    fs::remove_all(folder);
}
