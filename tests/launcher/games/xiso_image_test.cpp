/*
 * Builds Xbox disc images with the xdvdfs writer, then opens and extracts them through xiso::Image
 * and compares listings, file contents, counters and error texts with what was packed. The damage
 * tests depend on order: pack returns where each entry landed, the patch helpers overwrite fields
 * at those positions, and only then is the image opened. Extraction tests also look for leftovers
 * beside the target, because a stopped run must leave neither a target nor a working folder. The
 * cancel test shares a Progress with a second thread, which watches the byte counter and sets the
 * cancel flag. The last tests craft tables that would be costly to read and bound the time and
 * memory that open may spend refusing them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "launcher/games/xiso_image.h"
#include "tests/launcher/games/games_test_support.h"
#include "tests/launcher/games/xiso_test_support.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

using namespace gamestest;

namespace {

// The generator is seeded by the caller, so a size and seed give the same bytes on every run and a
// failure can be repeated. The array starts uninitialized and the loop fills every byte; size 0
// gives an empty array.
QByteArray randomBytes(qint64 size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A source tree on disk: folders, an empty folder, an empty file, small files and one file
// larger than the copy buffer.
QString makeSourceTree(const QString& name) {
    const QString root = rootPath(name);
    writeAll(root + "/default.xbe", randomBytes(70000, 1));
    // A length that is not a multiple of COPY_CHUNK_BYTES makes the copy loop handle a full chunk
    // and then a short last one of 12,345 bytes.
    writeAll(root + "/media/intro.bik", randomBytes(xiso::COPY_CHUNK_BYTES + 12345, 2));
    writeAll(root + "/media/sub/deep/x.bin", randomBytes(2048, 3));
    writeAll(root + "/media/empty.dat", QByteArray());
    QDir().mkpath(root + "/nothing_here");
    for (int i = 0; i < 40; ++i) {
        // Sizes step by 97 bytes, from 0 for f0.txt to 39 * 97 = 3783 for f39.txt, so both sides
        // of a 2048-byte sector are covered. Seeds start at 10 to stay apart from the seeds 1 to 3
        // used above.
        writeAll(root + QStringLiteral("/many/f%1.txt").arg(i), randomBytes(i * 97, 10 + i));
    }
    return root;
}

// Lists folders as well as files, so an empty folder that goes missing is noticed. The iterator
// promises no order, hence the sort before two listings can be compared.
QStringList relativeEntries(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out.append(QDir(root).relativeFilePath(it.next()));
    }
    out.sort();
    return out;
}

// Compares the two listings first, so extra entries in the target fail as well as missing ones.
// ASSERT_EQ leaves only this helper when the listings differ; the calling test goes on with its
// own checks.
void expectSameTree(const QString& source, const QString& target) {
    const QStringList entries = relativeEntries(source);
    ASSERT_EQ(entries, relativeEntries(target));
    for (const QString& entry : entries) {
        const QFileInfo info(source + "/" + entry);
        if (info.isFile()) {
            EXPECT_EQ(readAll(info.absoluteFilePath()), readAll(target + "/" + entry))
                << entry.toStdString();
        } else {
            EXPECT_TRUE(QFileInfo(target + "/" + entry).isDir()) << entry.toStdString();
        }
    }
}

} // namespace

// The parameter is the byte offset in the image at which the game partition is written and must be
// found again.
class XisoPartition : public ::testing::TestWithParam<qint64> {};

// The game partition at each known offset, and at one only the scan finds: extracted and
// compared file by file with the tree it was made from.
TEST_P(XisoPartition, ExtractsTheTreeItWasMadeFrom) {
    testRoot();
    const QString source = makeSourceTree(QStringLiteral("source"));
    const QString image = rootPath(QStringLiteral("disc.iso"));
    pack(xdvdfs::TreeFromFolder(source.toStdString()), image, static_cast<uint64_t>(GetParam()));
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(image, &error)) << error.toStdString();
    EXPECT_EQ(disc.partitionOffset(), GetParam());
    // Four named files (default.xbe, intro.bik, x.bin, empty.dat) plus the 40 in many make 44.
    // Empty files count, folders do not, so a file added to makeSourceTree changes this number and
    // the one checked after the extraction.
    EXPECT_EQ(disc.fileCount(), 44);
    const QString target = rootPath(QStringLiteral("assets"));
    Progress progress;
    ASSERT_TRUE(disc.extractAll(target, progress.cancel, progress.bytes, progress.files, &error))
        << error.toStdString();
    EXPECT_EQ(progress.files.load(), 44);
    // After a full run the byte counter has to equal the total the image announced, or progress
    // shown against that total would end short of it or beyond it.
    EXPECT_EQ(progress.bytes.load(), disc.totalFileBytes());
    expectSameTree(source, target);
    // The file was packed in lower case, so this lookup also proves that case is ignored.
    const auto xbe = disc.findFile(QStringLiteral("DEFAULT.XBE"));
    ASSERT_TRUE(xbe.has_value());
    QByteArray bytes;
    ASSERT_TRUE(disc.readAt(*xbe, bytes, &error));
    EXPECT_EQ(bytes, readAll(source + "/default.xbe"));
}

// Each offset runs the whole test above, including the search for the partition. All of them are
// multiples of the 2048-byte sector.
INSTANTIATE_TEST_SUITE_P(Offsets, XisoPartition,
                         ::testing::Values(0, 0x18300000, 0x0FD90000, 0x02080000, 0x20000,
                                           0x4A00000));

TEST(Xiso, FindFileTakesOnlyRootFilesIgnoringCase) {
    testRoot();
    using xdvdfs::File;
    using xdvdfs::Folder;
    const QString image = rootPath(QStringLiteral("find.iso"));
    // The root holds a folder, not a file, called DEFAULT.XBE, and the only file of that name is
    // one level down. The bare name must therefore find nothing: a folder is no match and
    // subfolders are not searched. A lookup that spells out the path does reach the inner file,
    // with case ignored in both parts.
    pack(Folder("", {Folder("sub", {File("default.xbe", "inner")}), Folder("DEFAULT.XBE", {})}),
         image);
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(image, &error)) << error.toStdString();
    EXPECT_FALSE(disc.findFile(QStringLiteral("default.xbe")).has_value());
    EXPECT_TRUE(disc.findFile(QStringLiteral("SUB/Default.Xbe")).has_value());
}

TEST(Xiso, ThirtyTwoLevelsAreReadAndThirtyThreeAreNot) {
    testRoot();
    // Builds the chain from the bottom up, wrapping the folder made so far in its parent on each
    // pass. With levels = 3 it makes d3, then d2 holding d3, then d1 holding d2, and puts d1 in
    // the unnamed root, which is not counted as a level.
    const auto chain = [](int levels, bool fileAtTheBottom) {
        xdvdfs::Node bottom = xdvdfs::Folder(numbered("d", levels), {});
        if (fileAtTheBottom) {
            bottom.children.push_back(xdvdfs::File("leaf.txt", "deep"));
        }
        for (int level = levels - 1; level >= 1; --level) {
            bottom = xdvdfs::Folder(numbered("d", level), {bottom});
        }
        return xdvdfs::Folder("", {bottom});
    };
    struct Case {
        int levels;
        bool file;
        bool opens;
    };
    // The limit concerns what has to be listed, not the folder entry itself: a 33rd folder that is
    // empty still opens, and only a file inside it makes the disc too deep.
    for (const Case c : {Case{32, true, true}, Case{33, true, false}, Case{33, false, true}}) {
        const QString image = rootPath(QStringLiteral("deep-%1-%2.iso").arg(c.levels).arg(c.file));
        pack(chain(c.levels, c.file), image);
        xiso::Image disc;
        QString error;
        EXPECT_EQ(disc.open(image, &error), c.opens) << c.levels;
        if (!c.opens) {
            EXPECT_EQ(error, QStringLiteral("The disc's folders nest too deep."));
        } else if (c.file) {
            const QString target = rootPath(QStringLiteral("deep-out"));
            Progress progress;
            ASSERT_TRUE(
                disc.extractAll(target, progress.cancel, progress.bytes, progress.files, &error));
            QString leaf = target;
            // The leaf sits below all 32 folders, so its path is the target followed by d1 to d32.
            for (int level = 1; level <= 32; ++level) {
                leaf += QStringLiteral("/d%1").arg(level);
            }
            EXPECT_EQ(readAll(leaf + "/leaf.txt"), "deep");
        }
    }
}

// 200,000 entries (files and folders together) over 400 folders, then one more.
TEST(Xiso, TwoHundredThousandEntriesAndNotOneMore) {
    testRoot();
    xdvdfs::Node root = xdvdfs::Folder("", {});
    for (int f = 0; f < 400; ++f) {
        xdvdfs::Node folder = xdvdfs::Folder("folder" + std::to_string(f), {});
        folder.children.reserve(499);
        // 499 files and the folder holding them make 500 entries, and 400 such folders make
        // exactly 200,000. The root itself is not an entry.
        for (int i = 0; i < 499; ++i) {
            folder.children.push_back(xdvdfs::File("file" + std::to_string(i), ""));
        }
        root.children.push_back(std::move(folder));
    }
    const QString exact = rootPath(QStringLiteral("exact.iso"));
    pack(root, exact);
    // The same tree is reused with one empty file added, giving 200,001 entries. The exact image
    // must be packed before this line.
    root.children.push_back(xdvdfs::File("one-more", ""));
    const QString over = rootPath(QStringLiteral("over.iso"));
    pack(root, over);
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(exact, &error)) << error.toStdString();
    EXPECT_EQ(disc.entries().size(), 200000);
    // Only files are counted here: 200,000 entries less the 400 folders.
    EXPECT_EQ(disc.fileCount(), 199600);
    xiso::Image tooMany;
    EXPECT_FALSE(tooMany.open(over, &error));
    EXPECT_EQ(error, QStringLiteral("The disc lists too many files."));
}

TEST(Xiso, NamesThatCannotBeUsedRefuseTheListing) {
    testRoot();
    // The name is shown with its control characters escaped: a disc cannot forge a log line.
    const struct {
        std::string name;
        QString shown;
    } cases[] = {
        {".", "."},
        {"..", ".."},
        {"", ""},
        {"a:b", "a:b"},
        {"a\\b", "a\\b"},
        {"a/b", "a/b"},
        {"a\x01"
         "b",
         "a\\x01b"},
        {"tab\there", "tab\\there"},
        {"x\n2026-12-27 21:00:00 build tqb: extracted",
         "x\\n2026-12-27 21:00:00 build tqb: extracted"},
        {"cr\rdel\x7f", "cr\\rdel\\x7f"},
    };
    // The bad name sits in a subfolder next to a sound file in the root, so one unusable name
    // anywhere refuses the whole disc. The message gives the bare name without its folder.
    for (const auto& [name, shown] : cases) {
        const QString image = rootPath(QStringLiteral("name.iso"));
        pack(xdvdfs::Folder("", {xdvdfs::File("ok.txt", "x"),
                                 xdvdfs::Folder("dir", {xdvdfs::File(name, "bad")})}),
             image);
        xiso::Image disc;
        QString error;
        EXPECT_FALSE(disc.open(image, &error)) << name;
        EXPECT_EQ(error, QStringLiteral("The disc has a file name that cannot be used: ") + shown);
    }
    const QString image = rootPath(QStringLiteral("high.iso"));
    // A byte above 0x7F is allowed in a name. For the listing, byte 0xE9 is shown as the character
    // U+00E9.
    pack(xdvdfs::Folder("", {xdvdfs::File("caf\xe9", "x")}), image);
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(image, &error));
    EXPECT_EQ(disc.entries().value(0).path, QString::fromUtf8("caf\u00e9"));
}

// Corrupt images: each ends in its text (or is listed as far as it is sound), never a crash.
TEST(Xiso, CorruptionsAreSkippedOrReported) {
    testRoot();
    struct Case {
        const char* name;
        // Receives the freshly packed image and the writer's record of it, from which the position
        // of an entry or of the root table can be taken.
        std::function<void(const QString&, const xdvdfs::Result&)> damage;
        bool opens;
        QString error;
        int entries; // when it opens
    };
    const QString cutFolder =
        QStringLiteral("The image is cut short (a folder lies past its end).");
    const QString alreadyRead = QStringLiteral(
        "The disc has a folder that points at a folder table already read: the image is damaged.");
    const QString addsUp = QStringLiteral("The disc's folder tables add up to more than the whole "
                                          "image: the image is damaged.");
    const QString tooLarge =
        QStringLiteral("The disc has a folder table of more than 64 MiB: the image is damaged.");
    const QList<Case> cases = {
        {"a loop inside a table",
         [](const QString& image, const xdvdfs::Result& r) {
             const xdvdfs::Placed& dir = placed(r, "dir");
             // Child links inside a table are 16-bit and count 4-byte units from the table's
             // start, so an entry 40 bytes into the root table is unit 10.
             const auto unit = [&r](const xdvdfs::Placed& p) {
                 return static_cast<uint16_t>((p.entry_at - r.root_table_at) / 4);
             };
             // The two child links are at bytes 0 and 2 of an entry. One now leads to b.txt and
             // the other back to dir itself, so a walk that did not remember visited entries would
             // never end. The listing still opens, with 5 entries and none repeated.
             patch16(image, dir.entry_at, unit(placed(r, "b.txt")));
             patch16(image, dir.entry_at + 2, unit(dir));
         },
         true,
         {},
         5},
        {"a child past the table's end",
         [](const QString& image, const xdvdfs::Result& r) {
             // Unit 0xFFF0 is byte 262,080, far outside this small table. The broken link is
             // skipped rather than reported, which costs one entry: 4 remain instead of 5.
             patch16(image, placed(r, "default.xbe").entry_at, 0xFFF0);
         },
         true,
         {},
         4},
        {"a root table too short for its first name",
         [](const QString& image, const xdvdfs::Result&) { patch32(image, 0x10000 + 24, 16); },
         true,
         {},
         0},
        {"an empty root",
         [](const QString& image, const xdvdfs::Result&) { patch32(image, 0x10000 + 24, 0); },
         true,
         {},
         0},
        {"a folder that is its own parent",
         [](const QString& image, const xdvdfs::Result& r) {
             // Bytes 4 and 8 of an entry hold the start sector and the size. Copying the root's
             // values there makes dir list the root again, and so itself.
             const xdvdfs::Placed& p = placed(r, "dir");
             patch32(image, p.entry_at + 4, r.root_sector);
             patch32(image, p.entry_at + 8, r.root_size);
         },
         false, alreadyRead, 0},
        {"a folder past the end",
         [](const QString& image, const xdvdfs::Result& r) {
             // Sector 0x7FFFFFFF times 2048 bytes is close to 4 TiB, so the position needs 64-bit
             // arithmetic to be seen as past the end.
             patch32(image, placed(r, "dir").entry_at + 4, 0x7FFFFFFF);
         },
         false, cutFolder, 0},
        {"a folder size past the end",
         [](const QString& image, const xdvdfs::Result& r) {
             // This size also runs past the end of the image, but the expected text is the one for
             // the 64 MiB limit, so that limit has to be tested first.
             patch32(image, placed(r, "dir").entry_at + 8, 0xFFFFFFFF);
         },
         false, tooLarge, 0},
        {"a folder table larger than the image, below the table limit",
         [](const QString& image, const xdvdfs::Result& r) {
             // 0x100000 is 1 MiB, below the 64 MiB limit yet more than the whole image. The sum of
             // table sizes is what refuses it, ahead of the check for a folder past the end.
             patch32(image, placed(r, "dir").entry_at + 8, 0x100000);
         },
         false, addsUp, 0},
        {"a root past the end",
         [](const QString& image, const xdvdfs::Result&) {
             // The volume descriptor starts at 0x10000, with the root table's sector at byte 20
             // and its size at byte 24.
             patch32(image, 0x10000 + 20, 0xFFFFFFF0);
         },
         false, cutFolder, 0},
        {"no magic",
         [](const QString& image, const xdvdfs::Result&) { patch32(image, 0x10000, 0); }, false,
         QStringLiteral("This is not an Xbox disc image (no Xbox file system in it)."), 0},
        {"cut inside the volume descriptor",
         [](const QString& image, const xdvdfs::Result&) {
             // Keeps the 20-byte magic and the root sector but cuts off the root size. The disc is
             // recognised, so the message is that it is cut short.
             std::filesystem::resize_file(image.toStdString(), 0x10000 + 24);
         },
         false, QStringLiteral("The image is cut short."), 0},
        {"shorter than a volume descriptor",
         [](const QString& image, const xdvdfs::Result&) {
             // Leaves 19 bytes, one fewer than the magic needs, so the file cannot be recognised
             // as a disc at all and gets the other message.
             std::filesystem::resize_file(image.toStdString(), 0x10000 + 19);
         },
         false, QStringLiteral("This is not an Xbox disc image (no Xbox file system in it)."), 0},
    };
    for (const Case& c : cases) {
        const QString image = rootPath(QStringLiteral("corrupt.iso"));
        // The image is packed anew for each case, so no damage carries over into the next one.
        const xdvdfs::Result result = pack(smallTree(), image);
        c.damage(image, result);
        xiso::Image disc;
        QString error;
        EXPECT_EQ(disc.open(image, &error), c.opens) << c.name << ": " << error.toStdString();
        if (c.opens) {
            EXPECT_EQ(disc.entries().size(), c.entries) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
    xiso::Image missing;
    QString error;
    EXPECT_FALSE(missing.open(rootPath(QStringLiteral("no-such.iso")), &error));
    // Only the beginning is compared, as the reason after the colon is left open.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open ") + rootPath("no-such.iso") + ": "));
}

// A file whose data lies past the end: readAt refuses without reading, the extraction stops
// there and leaves no partial file.
TEST(Xiso, FileDataPastTheEndIsReportedAndNotLeftBehind) {
    testRoot();
    const QString image = rootPath(QStringLiteral("short-data.iso"));
    const xdvdfs::Result result = pack(smallTree(), image);
    // Two files are damaged in different ways: dir/d.txt gets a size of almost 4 GiB, and b.txt a
    // start sector about 32 GiB into the image. Opening still succeeds, since file data is checked
    // only when it is read. The extraction error below must name dir/d.txt, so that file has to be
    // reached before b.txt.
    patch32(image, placed(result, "dir/d.txt").entry_at + 8, 0xFFFFFFFF);
    patch32(image, placed(result, "b.txt").entry_at + 4, 0x00FFFFFF);
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(image, &error));
    QByteArray bytes;
    EXPECT_FALSE(disc.readAt(*disc.findFile(QStringLiteral("dir/d.txt")), bytes, &error));
    EXPECT_EQ(error, QStringLiteral("The image is cut short (dir/d.txt lies past its end)."));
    const QString target = rootPath(QStringLiteral("short-out"));
    Progress progress;
    EXPECT_FALSE(disc.extractAll(target, progress.cancel, progress.bytes, progress.files, &error));
    EXPECT_EQ(error, QStringLiteral("The image is cut short (dir/d.txt lies past its end)."));
    // Nothing of the stopped run is left: neither the target nor the folder it was made in.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(leftovers(QStringLiteral("short-out")), QStringList());
}

TEST(Xiso, CancelRemovesTheFileBeingWritten) {
    testRoot();
    using xdvdfs::File;
    xdvdfs::Node big;
    big.name = "zz_big.bin";
    big.zero_bytes = 512ll << 20;
    xdvdfs::Node tree = xdvdfs::Folder("", {File("a.txt", "first"), big});
    const QString image = rootPath(QStringLiteral("cancel.iso"));
    pack(tree, image);
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(image, &error));
    const QString target = rootPath(QStringLiteral("cancel-out"));
    Progress progress;
    std::thread canceller([&] {
        // Waits for 8 MiB to be copied, far more than a.txt holds, so the cancel arrives inside
        // the 512 MiB file. The loop ends only when the counter gets there, so the big file must
        // stay well above that size.
        while (progress.bytes.load() < (8 << 20)) {
            std::this_thread::yield();
        }
        progress.cancel = true;
    });
    EXPECT_FALSE(disc.extractAll(target, progress.cancel, progress.bytes, progress.files, &error));
    canceller.join();
    EXPECT_EQ(error, QStringLiteral("Cancelled."));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(leftovers(QStringLiteral("cancel-out")), QStringList());
    // Only a.txt was finished; the file cut off by the cancel is not counted.
    EXPECT_EQ(progress.files.load(), 1);

    // Cancelled before the start: folders and empty files before the first data still appear.
    const QString early = rootPath(QStringLiteral("early"));
    pack(xdvdfs::Folder("", {xdvdfs::Folder("dir", {}), File("empty", ""), File("data", "x")}),
         image);
    ASSERT_TRUE(disc.open(image, &error));
    Progress cancelled;
    // The flag is set before the call, so no second thread is needed and the result does not
    // depend on timing.
    cancelled.cancel = true;
    EXPECT_FALSE(
        disc.extractAll(early, cancelled.cancel, cancelled.bytes, cancelled.files, &error));
    EXPECT_EQ(error, QStringLiteral("Cancelled."));
    // A folder and an empty file come with the data here, yet none of them may show up in the
    // target once the run ends as cancelled.
    EXPECT_FALSE(QFileInfo::exists(early));
    EXPECT_EQ(leftovers(QStringLiteral("early")), QStringList());
}

// Links already inside the target folder cannot carry the extraction outside it: the disc's
// entries replace them.
TEST(Xiso, ExtractionStaysInsideTheTarget) {
    testRoot();
    const QString image = rootPath(QStringLiteral("inside.iso"));
    xdvdfs::Node tree = smallTree();
    // Child 2 of the small tree is dir. Giving it a subfolder makes the extraction create a
    // folder, not just files, below a name that is a link in the target.
    tree.children[2].children.push_back(xdvdfs::Folder("sub", {xdvdfs::File("e.txt", "e")}));
    pack(tree, image);
    const QString outside = rootPath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString target = rootPath(QStringLiteral("inside-out"));
    QDir().mkpath(target);
    ASSERT_TRUE(QFile::link(outside, target + "/dir"));
    // This link points at a file that does not exist. Opening it for writing would create b.txt in
    // the outside folder, which the isEmpty check below would catch.
    ASSERT_TRUE(QFile::link(outside + "/b.txt", target + "/b.txt"));
    xiso::Image disc;
    QString error;
    ASSERT_TRUE(disc.open(image, &error));
    Progress progress;
    ASSERT_TRUE(disc.extractAll(target, progress.cancel, progress.bytes, progress.files, &error))
        << error.toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_EQ(readAll(target + "/b.txt"), "bee");
    EXPECT_FALSE(QFileInfo(target + "/b.txt").isSymLink());
    EXPECT_FALSE(QFileInfo(target + "/dir").isSymLink());
    EXPECT_EQ(readAll(target + "/dir/sub/e.txt"), "e");
}

namespace {

// Peak resident memory of this process since the last reset, in bytes.
qint64 peakMemory() {
    const QList<QByteArray> lines = readAll(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmHWM:")) {
            // The kernel writes the value in kB after the 6-character label, so "VmHWM: 2048 kB"
            // gives 2048 * 1024 = 2,097,152. Without such a line the result is 0.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

// On Linux, writing 5 to clear_refs sets the peak back to the memory resident now. If the file
// cannot be opened the old peak stays, and a later difference shows only growth beyond it.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

void fill(const QString& image, uint64_t at, uint64_t size, char byte) {
    // Opening for reading and writing keeps the rest of the image; opening for output alone would
    // empty it. The whole run of bytes is built in memory first, so this belongs before the memory
    // measurement.
    std::fstream file(image.toStdString(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    const std::string bytes(size, byte);
    file.write(bytes.data(), static_cast<std::streamsize>(size));
}

} // namespace

// Crafted tables cost a bounded amount of work: a sparse image with a huge root table (once read
// whole into memory), folders that all point back at the root table (once listed again and
// again at every level), and 1,000 folders whose tables overlap (once each read in full) are
// refused at once, in little memory.
TEST(Xiso, SharedAndOverlappingTablesAreRefusedQuickly) {
    testRoot();
    const QString alreadyRead = QStringLiteral(
        "The disc has a folder that points at a folder table already read: the image is damaged.");
    const QString addsUp = QStringLiteral(
        "The disc's folder tables add up to more than the whole image: the image is damaged.");
    struct Case {
        const char* name;
        std::function<void(const QString& image)> make;
        QString error;
    };
    const QList<Case> cases = {
        {"a 5 GiB sparse image whose root table claims 4 GiB",
         [](const QString& image) {
             pack(smallTree(), image);
             // At 5 GiB the file is long enough to contain the claimed table of 4 GiB less one
             // byte, so only the table limit can refuse it. The shift is done in 64 bits because 5
             // << 30 does not fit an int.
             std::filesystem::resize_file(image.toStdString(), uint64_t{5} << 30);
             patch32(image, 0x10000 + 24, 0xFFFFFFFF);
         },
         QStringLiteral("The disc has a folder table of more than 64 MiB: the image is damaged.")},
        {"eight folders pointing at the root's table",
         [](const QString& image) {
             xdvdfs::Node root = xdvdfs::Folder("", {});
             for (int i = 0; i < 8; ++i) {
                 root.children.push_back(xdvdfs::Folder(numbered("f", i), {}));
             }
             const xdvdfs::Result r = pack(root, image);
             for (int i = 0; i < 8; ++i) {
                 const xdvdfs::Placed& p = placed(r, numbered("f", i));
                 // Every folder now lists the same eight folders again, so following them would
                 // give 64 on the next level and 512 on the one after.
                 patch32(image, p.entry_at + 4, r.root_sector);
                 patch32(image, p.entry_at + 8, r.root_size);
             }
         },
         alreadyRead},
        {"1,000 folders with overlapping tables",
         [](const QString& image) {
             xdvdfs::Node root = xdvdfs::Folder("", {});
             for (int i = 0; i < 1000; ++i) {
                 root.children.push_back(xdvdfs::Folder(numbered("f", i), {}));
             }
             xdvdfs::Options options;
             options.image_bytes = 16 << 20;
             xdvdfs::Result r;
             std::string error;
             ASSERT_TRUE(xdvdfs::WriteImage(image.toStdString(), root, options, &r, &error));
             // Tables of 4 MiB at the sectors 4096, 4097, ... (8 MiB on), all padding.
             fill(image, 8 << 20, 8 << 20, '\xFF');
             for (int i = 0; i < 1000; ++i) {
                 const xdvdfs::Placed& p = placed(r, numbered("f", i));
                 // Each table starts one sector after the previous one, so no two share a start
                 // and the check for a table already read does not apply. The last ends at 5095 *
                 // 2048 + 4 MiB = 14,628,864 bytes, inside the 16 MiB image. The sum gives them
                 // away: four tables already make 16 MiB, before the root's own is added.
                 patch32(image, p.entry_at + 4, 4096 + i);
                 patch32(image, p.entry_at + 8, 4 << 20);
             }
         },
         addsUp},
    };
    for (const Case& c : cases) {
        const QString image = rootPath(QStringLiteral("crafted.iso"));
        c.make(image);
        // The reset comes after the image is made, so that memory used by packing and filling does
        // not hide what open needs.
        resetPeakMemory();
        const qint64 before = peakMemory();
        QElapsedTimer elapsed;
        elapsed.start();
        xiso::Image disc;
        QString error;
        EXPECT_FALSE(disc.open(image, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_LT(elapsed.elapsed(), 1000) << c.name;
        // The bound equals the largest table size accepted, so reading an oversized table whole
        // would break it.
        EXPECT_LT(peakMemory() - before, qint64{64} << 20) << c.name;
        QFile::remove(image);
    }
}

// Two entries of one folder whose names differ only in letter case are refused (the runtime
// finds names ignoring case); the same name in two folders is fine.
TEST(Xiso, DuplicateNamesInAFolderAreRefused) {
    testRoot();
    using xdvdfs::File;
    using xdvdfs::Folder;
    const struct {
        xdvdfs::Node tree;
        QString error; // empty: it opens
    } cases[] = {
        {Folder("", {File("a.txt", "1"), File("A.TXT", "2")}),
         QStringLiteral("The disc has two files named A.TXT in one folder.")},
        {Folder("", {Folder("dir", {File("x", "1")}), File("DIR", "2")}),
         QStringLiteral("The disc has two files named dir in one folder.")},
        {Folder("", {Folder("d", {File("Same\xe9", "1"), File("same\xe9", "2")})}),
         QStringLiteral("The disc has two files named d/same\u00e9 in one folder.")},
        {Folder("", {Folder("one", {File("x.txt", "1")}), Folder("two", {File("x.txt", "2")})}),
         QString()},
        // Only ASCII letters fold: these are two names.
        {Folder("", {File("\xe9", "1"), File("\xc9", "2")}), QString()},
    };
    for (const auto& c : cases) {
        const QString image = rootPath(QStringLiteral("twice.iso"));
        pack(c.tree, image);
        xiso::Image disc;
        QString error;
        // An empty expected text means the disc must open, and the comparison below then also
        // requires that error was left empty.
        EXPECT_EQ(disc.open(image, &error), c.error.isEmpty()) << error.toStdString();
        // Either of the two may be the one found second.
        EXPECT_EQ(error.compare(c.error, Qt::CaseInsensitive), 0) << error.toStdString();
    }
}
