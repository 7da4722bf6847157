#pragma once

// An installed launcher layout in a temporary folder (a `games` folder beside the program), the
// release archives an update brings, and what the folder holds, for the updater's tests and
// benchmarks.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace updatetest {

struct Entry {
    QString name;
    QByteArray content;
    int mode = 0644; // 0120777 makes a symbolic link to `content`
};

// A launcher script that records how it was started in "<its folder>/started-<tag>.txt".
QByteArray launcherScript(const QString& tag);
// The entries of a release of `version`: the launcher, VERSION.txt and `extra` files, all in the
// top folder "BRUX-Rodado".
QList<Entry> release(const QString& version, const QList<Entry>& extra = {});
// Writes a zip archive with the python3 zipfile module; empty on success, else the reason.
QString writeZip(const QString& path, const QList<Entry>& entries);

bool writeFile(const QString& path, const QByteArray& content, int mode = 0644);
QByteArray readFile(const QString& path);
// Every file below `folder` (relative path -> content), without the "update" folder.
QMap<QString, QByteArray> snapshot(const QString& folder);

// A private settings folder and an installed launcher folder holding version 1.0.9.
class Installation {
public:
    Installation();
    bool isValid() const { return m_root.isValid(); }
    QString launcherDir() const;
    QString path(const QString& relative) const;
    QString logText() const;
    // Runs the installed launcher program; true when it recorded its start as `tag`.
    bool startsAs(const QString& tag) const;

private:
    QTemporaryDir m_root;
};

} // namespace updatetest
