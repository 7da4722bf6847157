// The launcher's disc reader: the partition search, the listing, lookups and the extraction of
// every file into a scratch folder that is emptied after each input.
#include <QDir>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "launcher/games/xiso_image.h"
#include "tests/fuzz/disc_image_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteDiscImage(data, size);
    if (path.empty()) {
        return -1;
    }
    static const QString target = QDir::temp().filePath(QStringLiteral("brux-fuzz-extract"));
    xiso::Image image;
    QString error;
    if (!image.open(QString::fromStdString(path), &error)) {
        return 0;
    }
    image.findFile(QStringLiteral("default.xbe"));
    image.fileCount();
    image.totalFileBytes();
    // Extraction writes real files; only small listings are worth that per input.
    if (image.entries().size() <= 64 && image.totalFileBytes() <= (4 << 20)) {
        std::atomic<bool> cancel{false};
        std::atomic<qint64> bytes{0};
        std::atomic<int> files{0};
        image.extractAll(target, cancel, bytes, files, &error);
        QDir(target).removeRecursively();
    }
    return 0;
}
