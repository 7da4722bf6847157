#include "launcher/jukebox/loops_printer.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include "launcher/jukebox/decode_file.h"
#include "launcher/jukebox/loop_finder.h"
#include "launcher/jukebox/soundtrack.h"

namespace {

constexpr double MAX_SONG_SECONDS = 600.0;

QStringList songsUnder(const QString& folder) {
    // The same files the music-folder scan takes as songs.
    QStringList patterns;
    for (const QString& extension : jukebox::audioExtensions()) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    const QString root = QDir(folder).absolutePath();
    QStringList paths;
    QDirIterator it(root, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The jukebox's own converted banks live in "cache" folders of the music folder. Only the
        // part below the given folder counts, so a music folder that itself lies under some
        // "cache" folder is still read.
        const QString below = path.mid(root.size());
        if (!below.contains(QStringLiteral("/cache/"))) {
            paths.append(path);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

int printJukeboxLoops(const QString& folder) {
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    if (!QFileInfo(folder).isDir()) {
        QTextStream(stderr) << "There is no folder " << QDir::toNativeSeparators(folder) << ".\n";
        return 1;
    }
    const QStringList songs = songsUnder(folder);
    int unread = 0;
    for (const QString& path : songs) {
        const QFileInfo info(path);
        const QString name = info.dir().dirName() + QLatin1Char('/') + info.fileName();
        int rate = 0;
        int channels = 0;
        QList<qint16> pcm;
        QString error;
        if (!jukebox::decodeFile(path, &rate, &channels, &pcm, &error, MAX_SONG_SECONDS)) {
            out << name << '\t' << error << '\n';
            ++unread;
            continue;
        }
        const jukebox::LoopInfo loop = jukebox::findLoop(pcm, channels, rate);
        const double seconds = double(pcm.size() / channels) / rate;
        out << name << '\t' << QString::number(seconds, 'f', 1) << " s\t"
            << jukebox::describeLoop(loop) << '\n';
        out.flush();
    }
    out << unread << " of " << songs.size() << " files could not be read.\n";
    out.flush();
    return 0;
}
