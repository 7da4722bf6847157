/*
 * Turns each subfolder of the music folder that holds audio into a Soundtrack. scanMusicFolder
 * first fills it from the files on disk, then has loadSoundtrack merge a JSON descriptor over
 * that, the folder's own in preference to a built-in one. Label and year are completed only
 * afterwards, because the descriptor may set them or change the title the label is cut from. The
 * finished list is ordered by year, then title.
 */
#include "launcher/jukebox/soundtrack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"
#include "launcher/jukebox/resources.h"

namespace jukebox {

namespace {

const QString FOLDER_KEY = QStringLiteral("jukebox/folder");
// Sort key for soundtracks without a year: larger than a real year, so they come last.
constexpr double NO_YEAR_ORDER = 1000000000.0;
constexpr int LABEL_CHARS = 18;

// Labels of the known soundtracks whose titles are too long for narrow places.
const QHash<QString, QString>& labelTable() {
    static const QHash<QString, QString> table{
        {QStringLiteral("tqb"), QStringLiteral("Brevane")},
        {QStringLiteral("tqko"), QStringLiteral("Kestrin Ovar")},
        {QStringLiteral("tqn"), QStringLiteral("Ulmora")},
    };
    return table;
}

// Release years of the known soundtracks; the rows ship with the series content.
const QHash<QString, double>& yearTable() {
    static const QHash<QString, double> table;
    return table;
}

const QStringList& stopWords() {
    static const QStringList words{"the",    "of",    "a",  "and",  "ost",
                                   "tessik", "quorl", "tq", "stage"};
    return words;
}

QString titleFromFileName(const QString& path) {
    // Needs a dash or dot after the digits: "03 - Dawn.mp3" gives "Dawn", while "1999.mp3" keeps
    // "1999" because the extension is already gone.
    static const QRegularExpression numberPrefix(QStringLiteral("^\\d+\\s*[-.]\\s*"));
    return QFileInfo(path).completeBaseName().remove(numberPrefix);
}

QString fileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

// Builds a track from a descriptor entry whose file has already been found. Missing or mistyped
// values fall back one by one: the title to the file name, seconds to 0, tags to the words of the
// title.
Track trackFromObject(const QJsonObject& object, const QString& path) {
    Track track;
    track.path = path;
    track.title = object.value(QLatin1String("title")).toString();
    if (track.title.isEmpty()) {
        track.title = titleFromFileName(path);
    }
    track.seconds = object.value(QLatin1String("seconds")).toDouble(0);
    const QJsonValue kind = object.value(QLatin1String("kind"));
    // A listed track without a kind becomes "other", unlike a file the descriptor leaves out,
    // which keeps the "stage" given by the scan.
    track.kind = kind.isString() ? kind.toString() : QStringLiteral("other");
    for (const QJsonValue& tag : object.value(QLatin1String("tags")).toArray()) {
        // Lower case, to match the tags that tagWords produces.
        track.tags.append(tag.toString().toLower());
    }
    if (track.tags.isEmpty()) {
        track.tags = tagWords(track.title);
    }
    return track;
}

QString firstCover(const QDir& dir) {
    // The order is the priority: with both cover.png and folder.jpg present, cover.png is taken.
    for (const char* name : {"cover.jpg", "cover.png", "cover.jpeg", "folder.jpg", "folder.png"}) {
        const QFileInfo info(dir.filePath(QLatin1String(name)));
        if (info.isFile()) {
            return info.absoluteFilePath();
        }
    }
    return {};
}

QStringList audioPatterns() {
    QStringList patterns;
    for (const QString& extension : audioExtensions()) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    return patterns;
}

} // namespace

// An empty setting counts as unset and gives a folder below the user's music location, or below
// the home directory when the platform reports none.
QString musicFolder() {
    const QString folder = settings::value(FOLDER_KEY).toString();
    if (!folder.isEmpty()) {
        return folder;
    }
    QString base = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (base.isEmpty()) {
        base = QDir::homePath();
    }
    return base + QStringLiteral("/BRUX Jukebox");
}

void setMusicFolder(const QString& path) {
    settings::setValue(FOLDER_KEY, path);
}

const QStringList& audioExtensions() {
    static const QStringList extensions{"m4a", "mp3", "wav",  "flac", "ogg", "opus",
                                        "wma", "aac", "webm", "mp4",  "wv",  "aif"};
    return extensions;
}

QList<Soundtrack> scanMusicFolder(const QString& folder) {
    QList<Soundtrack> result;
    const QDir root(folder);
    if (folder.isEmpty() || !root.exists()) {
        return result;
    }
    ensureResources();
    static const QStringList patterns = audioPatterns();
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // A folder of this name, in any letter case, is never taken for a soundtrack.
        if (name.compare(QLatin1String("cache"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        const QDir dir(root.filePath(name));
        Soundtrack soundtrack;
        soundtrack.id = name;
        soundtrack.title = name;
        soundtrack.folder = dir.absolutePath();
        // Name patterns in any letter case: a file system here may tell cases apart.
        QDir audio(dir);
        audio.setNameFilters(patterns);
        audio.setFilter(QDir::Files);
        audio.setSorting(QDir::Name);
        // Defaults for a folder without a descriptor. They must be in place before loadSoundtrack,
        // which matches its entries against these tracks and keeps the ones it does not list.
        for (const QFileInfo& file : audio.entryInfoList()) {
            Track track;
            track.path = file.absoluteFilePath();
            track.title = titleFromFileName(track.path);
            track.kind = QStringLiteral("stage");
            track.tags = tagWords(track.title);
            soundtrack.tracks.append(track);
        }
        // Decided before the descriptor is read, so a folder without audio of its own is skipped
        // even if its descriptor names files elsewhere.
        if (soundtrack.tracks.isEmpty()) {
            continue;
        }
        QFile own(dir.filePath(QStringLiteral("soundtrack.json")));
        // Resource paths are case-sensitive, hence the lower-cased folder name. The built-in
        // descriptor is used only when the folder's own cannot be opened; an own file with broken
        // JSON still wins and leaves the scanned tracks as they are.
        QFile builtin(QStringLiteral(":/soundtracks/") + name.toLower() + QStringLiteral(".json"));
        if (own.open(QIODevice::ReadOnly)) {
            loadSoundtrack(own.readAll(), soundtrack, soundtrack.folder);
        } else if (builtin.open(QIODevice::ReadOnly)) {
            loadSoundtrack(builtin.readAll(), soundtrack, soundtrack.folder);
        }
        if (soundtrack.label.isEmpty()) {
            soundtrack.label = shortLabel(soundtrack.id, soundtrack.title);
        }
        soundtrack.cover = firstCover(dir);
        // A year from the descriptor wins; zero or less counts as none.
        if (soundtrack.year <= 0) {
            soundtrack.year = builtinYear(soundtrack.id);
        }
        result.append(soundtrack);
    }
    const auto order = [](const Soundtrack& soundtrack) {
        return soundtrack.year > 0 ? soundtrack.year : NO_YEAR_ORDER;
    };
    // Equal years are ordered by title without regard to case; equal titles keep the folder-name
    // order of the scan, as the sort is stable.
    std::stable_sort(result.begin(), result.end(), [&](const Soundtrack& a, const Soundtrack& b) {
        if (order(a) != order(b)) {
            return order(a) < order(b);
        }
        return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
    });
    return result;
}

namespace {

// A listed song the folder holds under another letter case, or ripped to another format: the
// folder's audio file of the same name, else of the same base name.
QString folderFileLike(const QList<Track>& scanned, const QString& listed) {
    // Only bare file names are matched loosely; an entry such as "disc2/Dawn.mp3" must exist as
    // written.
    if (QFileInfo(listed).path() != QLatin1String(".")) {
        return QString();
    }
    for (const Track& track : scanned) {
        if (fileNameOf(track.path).compare(listed, Qt::CaseInsensitive) == 0) {
            return track.path;
        }
    }
    // A second pass, so that a full-name match beats an earlier file with the same base: for
    // "DAWN.flac" in a folder with "Dawn.aif" and "dawn.flac", the latter is chosen. "Dawn.wav"
    // would get "Dawn.aif".
    const QString base = QFileInfo(listed).completeBaseName();
    for (const Track& track : scanned) {
        if (QFileInfo(track.path).completeBaseName().compare(base, Qt::CaseInsensitive) == 0) {
            return track.path;
        }
    }
    return QString();
}

} // namespace

// Expects soundtrack.tracks to hold the folder's scanned files and replaces them with the merged
// list: descriptor entries first, in their order, then the files it does not mention. Invalid JSON
// reads as an empty object.
void loadSoundtrack(const QByteArray& jsonBytes, Soundtrack& soundtrack, const QString& folder) {
    const QJsonObject descriptor = QJsonDocument::fromJson(jsonBytes).object();
    // Tested for presence, so that an absent key keeps the value the caller set, such as the
    // folder name as title.
    if (descriptor.contains(QLatin1String("title"))) {
        soundtrack.title = descriptor.value(QLatin1String("title")).toString();
    }
    if (descriptor.contains(QLatin1String("short"))) {
        soundtrack.label = descriptor.value(QLatin1String("short")).toString();
    }
    if (descriptor.contains(QLatin1String("year"))) {
        soundtrack.year = descriptor.value(QLatin1String("year")).toDouble(0);
    }
    const QString select = descriptor.value(QLatin1String("select")).toString();

    const QDir dir(folder);
    QList<Track> tracks;
    for (const QJsonValue& element : descriptor.value(QLatin1String("tracks")).toArray()) {
        const QJsonObject object = element.toObject();
        const QString file = object.value(QLatin1String("file")).toString();
        if (file.isEmpty()) {
            continue;
        }
        // Relative names are taken below the folder, absolute ones as written.
        const QFileInfo info(dir.filePath(file));
        QString path;
        if (info.isFile()) {
            path = info.absoluteFilePath();
        } else if (info.exists()) {
            launcherLog(QStringLiteral("jukebox: %1: track %2 is not a file, dropped")
                            .arg(soundtrack.id, file));
            continue;
        } else {
            // Nothing at that path: try the scanned files. If that finds none either, the path
            // stays empty and the entry is dropped below.
            path = folderFileLike(soundtrack.tracks, file);
        }
        if (!path.isEmpty()) {
            tracks.append(trackFromObject(object, path));
        }
    }
    // Compares file names only, ignoring case and folder, so a listed "disc2/Dawn.mp3" also keeps
    // out the folder's own "dawn.mp3". The list grows as it is searched, so of two scanned names
    // that differ only in case the first stays.
    for (const Track& scanned : soundtrack.tracks) {
        const QString name = fileNameOf(scanned.path);
        const bool listed = std::any_of(tracks.begin(), tracks.end(), [&](const Track& track) {
            return fileNameOf(track.path).compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!listed) {
            tracks.append(scanned);
        }
    }
    soundtrack.tracks = tracks;

    // An index into the merged list, so it is worked out only once that list is final; -1 means no
    // select track. The name given under "select" goes first, and a track of kind "select" is the
    // fallback. Neither loop stops at a hit, so the last match counts.
    soundtrack.selectTrack = -1;
    for (int i = 0; !select.isEmpty() && i < tracks.size(); ++i) {
        if (fileNameOf(tracks[i].path).compare(select, Qt::CaseInsensitive) == 0) {
            soundtrack.selectTrack = i;
        }
    }
    if (soundtrack.selectTrack < 0) {
        for (int i = 0; i < tracks.size(); ++i) {
            if (tracks[i].kind == QLatin1String("select")) {
                soundtrack.selectTrack = i;
            }
        }
    }
}

// Tries the fixed label for the id first, then the title with a leading series name shortened:
// "Tessik Quorl Origins" becomes "TQ Origins".
QString shortLabel(const QString& id, const QString& title) {
    const auto known = labelTable().constFind(id.toLower());
    if (known != labelTable().constEnd()) {
        return known.value();
    }
    static const QRegularExpression seriesName(QStringLiteral("^tessik quorl\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString label = title;
    label.replace(seriesName, QStringLiteral("TQ"));
    if (label.size() <= LABEL_CHARS) {
        return label;
    }
    // One place is kept for the ellipsis: a 20-character title becomes 17 characters plus the
    // ellipsis, 18 in all.
    return label.left(LABEL_CHARS - 1) + QChar(0x2026);
}

double builtinYear(const QString& id) {
    return yearTable().value(id.toLower(), 0.0);
}

// Splits a title into distinct lower-case words in order of appearance, leaving out the stop
// words: "The Stage 3 - Night of the Owl" gives "3", "night", "owl".
QStringList tagWords(const QString& title) {
    // Apostrophes survive, so "don't" stays one word; anything else outside a-z and 0-9, accented
    // letters included, separates words.
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9' ]+"));
    QString text = title.toLower();
    text.replace(separators, QStringLiteral(" "));
    QStringList words;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!stopWords().contains(word) && !words.contains(word)) {
            words.append(word);
        }
    }
    return words;
}

} // namespace jukebox
