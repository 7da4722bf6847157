#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace jukebox {

struct Track {
    QString path; // absolute
    QString title;
    QString kind; // "stage", "theme", "variant", "stinger", "menu", "select" or "other"
    QStringList tags;
    double seconds = 0; // as a descriptor states it; 0 when it states none
};

// One soundtrack folder of the music folder.
struct Soundtrack {
    QString id; // the folder name as found on disk
    QString title;
    QString label; // a short title for narrow places
    QString folder;
    QString cover;   // empty when the folder has none
    double year = 0; // 0 or less: no year
    QList<Track> tracks;
    int selectTrack = -1;
};

// The setting "jukebox/folder", else "<Music or home>/BRUX Jukebox". Never created here.
QString musicFolder();
void setMusicFolder(const QString& path);

const QStringList& audioExtensions();

// Every soundtrack of the folder that has at least one audio file, by year, then title.
// Reads the disk on every call; reports nothing.
QList<Soundtrack> scanMusicFolder(const QString& folder);

// Applies a descriptor to a soundtrack the scan has filled with its audio files.
void loadSoundtrack(const QByteArray& jsonBytes, Soundtrack& soundtrack, const QString& folder);

QString shortLabel(const QString& id, const QString& title);
double builtinYear(const QString& id);
QStringList tagWords(const QString& title);

} // namespace jukebox
