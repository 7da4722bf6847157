/*
 * Names, describes and trims the folders that hold converted banks, and formats the map files that
 * point at them. cacheKey derives a folder name from a bank and its songs, so a changed song leads
 * to a new folder instead of a stale one. pruneCache walks the game, bank and key folders, spares
 * those a map file names, and removes the least recently used of the others until the total fits
 * the limit. It learns the names by parsing lines of the form mapLine writes, so mapLine and
 * referencedCacheFolders must change together.
 */
#include "launcher/jukebox/conversion_cache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "launcher/core/settings.h"

namespace jukebox {
namespace {

// Shared by cacheKey and isJukeboxFolder. With another length, existing folders would no longer be
// recognised and pruning would leave them for good.
constexpr int KEY_DIGITS = 16;
constexpr int SONG_LIMIT_SECONDS = 600;
// Part of every key: a new value makes all earlier conversions miss, which is needed whenever the
// converted output changes.
const char* const CACHE_VERSION = "v6";
const char* const CRLF = "\r\n";

// The cache key takes the raw numbers and track.txt the word: {2, 5} gives "2,5" either way, while
// {-1} gives "-1" or "all".
QString streamList(const QList<int>& streams, bool allAsWord) {
    QStringList parts;
    for (int stream : streams) {
        parts.append(allAsWord && stream < 0 ? QStringLiteral("all") : QString::number(stream));
    }
    return parts.join(QLatin1Char(','));
}

// A negative number brings its own sign, so only the plus is added: 1.5 gives "+1.5" and 0 gives
// "+0.0".
QString gainText(double gain) {
    const QString value = QString::number(gain, 'f', 1);
    return gain >= 0 ? QStringLiteral("+") + value : value;
}

// Brings map entries to the form pruneCache compares with: on Windows "C:\Music\Cache" becomes
// "c:/music/cache".
QString cleanedKey(const QString& folder) {
    return QDir::cleanPath(QDir::fromNativeSeparators(folder)).toLower();
}

struct KeyFolder {
    QString path;
    qint64 size = 0;
    QDateTime lastUse; // null: no file, counts as the oldest
};

KeyFolder measure(const QString& path) {
    KeyFolder folder{path, 0, {}};
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files) {
        folder.size += file.size();
        if (folder.lastUse.isNull() || file.lastModified() > folder.lastUse) {
            folder.lastUse = file.lastModified();
        }
    }
    return folder;
}

// Only a folder the jukebox made may go: a key name, and nothing inside but the files a
// conversion writes. A player's own folder that happens to sit there is never removed.
bool isJukeboxFolder(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.size() != KEY_DIGITS || !std::all_of(name.cbegin(), name.cend(), [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                   (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        })) {
        return false;
    }
    // The parent folder's name is the bank, which gives the file names allowed inside. An empty
    // key folder passes too, since all_of is true for no entries.
    const QString bank = info.dir().dirName();
    const QStringList own{bank + QStringLiteral(".msx"), bank + QStringLiteral(".mbx"),
                          QStringLiteral("track.txt")};
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                           QDir::Hidden | QDir::System);
    return std::all_of(entries.cbegin(), entries.cend(), [&](const QFileInfo& entry) {
        return entry.isFile() && !entry.isSymLink() &&
               (own.contains(entry.fileName()) ||
                entry.fileName().endsWith(QStringLiteral(".tmp")));
    });
}

QStringList subfolders(const QString& path) {
    QStringList paths;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QFileInfo info(dir.filePath(name));
        // A link is not the jukebox's own folder: never walked into, never removed.
        if (!info.isSymLink()) {
            paths.append(info.absoluteFilePath());
        }
    }
    return paths;
}

} // namespace

QString cacheKey(const QString& bank, const QList<SongAssignment>& songs) {
    QByteArray text = bank.toLower().toUtf8();
    for (const SongAssignment& song : songs) {
        // Size and modification time stand in for the content, so no song has to be read to find
        // its entry. Moving or re-saving a song gives a new key, and so does another order of
        // songs.
        const QFileInfo info(song.path);
        text += QDir::toNativeSeparators(info.absoluteFilePath()).toLower().toUtf8();
        text += QByteArray::number(info.size());
        text += QByteArray::number(info.lastModified().toSecsSinceEpoch());
        text += streamList(song.streams, false).toUtf8();
        text += '|';
    }
    text += QByteArray::number(SONG_LIMIT_SECONDS);
    text += CACHE_VERSION;
    return QString::fromLatin1(
        QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(KEY_DIGITS));
}

void touchFile(const QString& path) {
    QFile file(path);
    // ReadWrite does not truncate, so the text stays and only the time moves. A file that cannot
    // be opened is passed over without an error.
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    }
}

QByteArray trackFileText(const QList<SongAssignment>& songs, const QStringList& titles,
                         const QList<double>& gains, const QList<LoopInfo>& loops) {
    QString text;
    for (qsizetype i = 0; i < songs.size(); ++i) {
        // gains and loops may be shorter than songs; the missing entries fall back to 0.0 dB and a
        // default loop.
        const double gain = i < gains.size() ? gains[i] : 0.0;
        const LoopInfo loop = i < loops.size() ? loops[i] : LoopInfo();
        text += QDir::toNativeSeparators(songs[i].path) + QLatin1String(CRLF);
        text += QStringLiteral("  %1 (streams %2, %3 dB, %4)")
                    .arg(titles.value(i), streamList(songs[i].streams, true), gainText(gain),
                         describeLoop(loop)) +
                QLatin1String(CRLF);
    }
    return text.toUtf8();
}

QString mapHeaderLine(const QString& gameId) {
    return QStringLiteral(
               "# BRUX jukebox for %1, written by the launcher; the game reads it again when it "
               "changes")
        .arg(gameId);
}

// The folder comes last because it may contain blanks, and the reader takes the rest of the line
// as its name.
QString mapLine(int arena, const QString& bank, const QString& nativeFolder) {
    if (arena >= 0) {
        return QStringLiteral("arena %1 %2 %3").arg(arena).arg(bank, nativeFolder);
    }
    return QStringLiteral("select %1 %2").arg(bank, nativeFolder);
}

QByteArray mapFileText(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines) {
        text += line.toUtf8() + CRLF;
    }
    return text;
}

QSet<QString> referencedCacheFolders() {
    QSet<QString> folders;
    const QDir dir(settings::dir());
    for (const QString& name : dir.entryList({QStringLiteral("jukebox-*.txt")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& rawLine : file.readAll().split('\n')) {
            // Splitting at the line feed leaves the carriage return behind; trimmed() removes it,
            // or no folder would match.
            const QString line = QString::fromUtf8(rawLine).trimmed();
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() < 3 || words.first().startsWith(QLatin1Char('#'))) {
                continue;
            }
            // The folder is word 3 after "arena", number and bank, but word 2 after "select" and
            // bank.
            const int folderWord = words.first() == QLatin1String("arena") ? 3 : 2;
            if (folderWord >= words.size()) {
                continue;
            }
            // The folder is the rest of the line from that word on, blanks and all.
            qsizetype at = 0;
            // Each search starts where the last word ended, so a short word is not found inside an
            // earlier one. In "arena 3 bgm3 C:\my music\x" the position goes 5, 7, 12; the folder
            // then starts at 13 and keeps its blank.
            for (int w = 0; w < folderWord; ++w) {
                at = line.indexOf(words[w], at) + words[w].size();
            }
            at = line.indexOf(words[folderWord], at);
            folders.insert(cleanedKey(line.mid(at)));
        }
    }
    return folders;
}

void pruneCache(const QString& cacheRoot, qint64 limitBytes) {
    const QSet<QString> referenced = referencedCacheFolders();
    qint64 total = 0;
    QList<KeyFolder> candidates;
    for (const QString& game : subfolders(cacheRoot)) {
        for (const QString& bank : subfolders(game)) {
            for (const QString& key : subfolders(bank)) {
                KeyFolder folder = measure(key);
                // Folders that may not be removed count as well, so the total can stay above the
                // limit when the candidates run out.
                total += folder.size;
                if (!referenced.contains(QDir::cleanPath(key).toLower()) && isJukeboxFolder(key)) {
                    candidates.append(folder);
                }
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const KeyFolder& a, const KeyFolder& b) {
                         // Folders without files sort first. The null test has to precede the
                         // comparison so that they form one group at the front.
                         if (a.lastUse.isNull() != b.lastUse.isNull()) {
                             return a.lastUse.isNull();
                         }
                         return a.lastUse < b.lastUse;
                     });
    for (const KeyFolder& folder : candidates) {
        if (total <= limitBytes) {
            break;
        }
        // Only a complete removal lowers the total. With a limit of 100, a total of 130 and
        // candidates of 20, 20 and 10, the first two go, the total reaches 90 and the third stays.
        if (QDir(folder.path).removeRecursively()) {
            total -= folder.size;
        }
    }
}

} // namespace jukebox
