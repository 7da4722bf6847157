/*
 * Turns a tree of named entries into a disc image on disk and gives back where each entry was put,
 * so that a test can damage chosen fields of a valid image. smallTree() or a tree of the test's
 * own goes into pack(), placed() finds an entry in its result, and the patch functions then write
 * into the finished file.
 */
#pragma once

// Shared by the disc-image tests: images packed from trees, patched in place, and the
// extraction's three counters.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QStringList>

#include <atomic>
#include <fstream>
#include <string>

#include "tests/launcher/games/games_test_support.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace gamestest {

struct Progress {
    std::atomic<bool> cancel{false};
    std::atomic<qint64> bytes{0};
    std::atomic<int> files{0};
};

// A failed write is only a non-fatal failure: the test goes on with whatever the result holds.
inline xdvdfs::Result pack(const xdvdfs::Node& tree, const QString& image, uint64_t partition = 0) {
    xdvdfs::Options options;
    options.partition_offset = partition;
    xdvdfs::Result result;
    std::string error;
    EXPECT_TRUE(xdvdfs::WriteImage(image.toStdString(), tree, options, &result, &error)) << error;
    return result;
}

// The reference points into result, so keep the return value of pack() in a variable that outlives
// it.
inline const xdvdfs::Placed& placed(const xdvdfs::Result& result, const std::string& path) {
    for (const xdvdfs::Placed& p : result.placed) {
        if (p.path == path) {
            return p;
        }
    }
    ADD_FAILURE() << "no entry " << path;
    return result.placed.front();
}

// Opened for reading as well as writing, since writing alone would empty the image first. The low
// byte goes first: 0x11223344 is stored as 44 33 22 11 on any host.
inline void patch32(const QString& image, uint64_t at, uint32_t value) {
    std::fstream file(image.toStdString(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    file.write(bytes, 4);
}

inline void patch16(const QString& image, uint64_t at, uint16_t value) {
    std::fstream file(image.toStdString(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    const char bytes[2] = {char(value), char(value >> 8)};
    file.write(bytes, 2);
}

// What an extraction into rootPath(name) left beside it: its working folders.
inline QStringList leftovers(const QString& name) {
    return QDir(rootPath(QString()))
        .entryList({QStringLiteral(".") + name + QStringLiteral("-*")},
                   QDir::AllEntries | QDir::Hidden);
}

// "<prefix><n>", formatted by Qt: GCC 12 warns falsely on "x" + std::to_string(n) at -O3.
inline std::string numbered(const char* prefix, int n) {
    return (QLatin1String(prefix) + QString::number(n)).toStdString();
}

inline xdvdfs::Node smallTree() {
    using xdvdfs::File;
    using xdvdfs::Folder;
    xdvdfs::Node root = Folder("", {File("default.xbe", "XBEH and more"), File("b.txt", "bee"),
                                    Folder("dir", {File("c.txt", "sea"), File("d.txt", "dee")})});
    return root;
}

} // namespace gamestest
