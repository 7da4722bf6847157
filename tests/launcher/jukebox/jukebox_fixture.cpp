/*
 * Points the launcher's settings and the jukebox's music folder into a temporary directory before
 * a test runs, then fills that folder with files as tests ask.
 */
#include "tests/launcher/jukebox/jukebox_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "launcher/core/settings.h"
#include "launcher/jukebox/soundtrack.h"

void JukeboxTest::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    settings::open(m_dir.path() + QStringLiteral("/brux-launcher.ini"));
    QDir().mkpath(musicDir());
    jukebox::setMusicFolder(musicDir());
}

QString JukeboxTest::addFile(const QString& relativePath, const QByteArray& content) {
    const QString path = musicDir() + QLatin1Char('/') + relativePath;
    // QFile creates no directories, so those named in relativePath are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return QFileInfo(path).absoluteFilePath();
}
