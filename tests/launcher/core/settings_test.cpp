/*
 * Checks the launcher's settings against files in a temporary folder: which ini file is chosen,
 * where a value comes from, how it is clamped and when a write reaches the disk. Each test calls
 * open before it uses the other settings functions, because open picks the file and loads the
 * defaults; calling it again acts like a restart. A new value goes to the user's ini, and one
 * under display/ also rewrites a separate text file with the display settings. The state belongs
 * to the process and not to the fixture, so every test opens its own folder.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher/core/atomic_file.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"

namespace {

// A launcher folder and a settings file of the test's own.
class SettingsTest : public testing::Test {
protected:
    // The launcher's folder is made here but the user's is not, so open() has to create that one.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        QDir().mkpath(launcherDir());
    }
    QString launcherDir() const { return m_root.path() + "/app"; }
    QString ini() const { return m_root.path() + "/user/brux-launcher.ini"; }
    void open() { settings::open(ini(), launcherDir()); }
    void writeDefaults(const QString& key, const QVariant& value) {
        QSettings defaults(launcherDir() + "/defaults.ini", QSettings::IniFormat);
        defaults.setValue(key, value);
        // The defaults have to be on disk before the next open() looks for them.
        defaults.sync();
    }
    // A missing file reads as empty, so a check for a line in it simply fails.
    QByteArray displayFile() const {
        QFile file(settings::displayFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_root;
};

} // namespace

TEST_F(SettingsTest, OpenMakesTheFoldersAndAnOwnerOnlyFile) {
    open();
    EXPECT_EQ(settings::iniPath(), ini());
    EXPECT_EQ(settings::dir(), m_root.path() + "/user");
    EXPECT_TRUE(QFileInfo(settings::sessionsDir()).isDir());
    settings::setValue(QStringLiteral("account/token"), QStringLiteral("secret"));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther;
    // Checked after a write, because saving replaces the file and the new one must be closed to
    // group and others as well.
    EXPECT_EQ(QFile::permissions(ini()) & others, 0);
    EXPECT_TRUE(QFile::permissions(ini()) & QFileDevice::ReadOwner);
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value("account/token").toString(), "secret");
}

TEST_F(SettingsTest, UnwritableLauncherFolderUsesThePerUserFolder) {
    // A launcher folder under a plain file can be neither made nor written, even by root.
    QFile(m_root.path() + "/file").open(QIODevice::WriteOnly);
    // On Linux Qt takes the per-user data folder from this variable, which keeps the fallback
    // inside the temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + "/data"));
    settings::open(QString(), m_root.path() + "/file/app");
    EXPECT_TRUE(settings::iniPath().startsWith(m_root.path() + "/data/"))
        << settings::iniPath().toStdString();
    EXPECT_TRUE(settings::iniPath().endsWith("/brux-launcher.ini"));
    EXPECT_TRUE(QFile::exists(settings::iniPath()));

    // An empty path leaves the choice to open(). This launcher folder can be written, so the ini
    // goes there, and the file used to try that out must be gone again.
    settings::open(QString(), launcherDir());
    EXPECT_EQ(settings::iniPath(), launcherDir() + "/brux-launcher.ini");
    EXPECT_FALSE(QFile::exists(launcherDir() + "/.write-test"));
}

TEST_F(SettingsTest, RelativeConfigResolvesAgainstTheCurrentFolder) {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_root.path());
    settings::open(QStringLiteral("rel/my.ini"), launcherDir());
    // Changed back before the check, which shows that the path was made absolute during open() and
    // does not follow the current folder later.
    QDir::setCurrent(previous);
    EXPECT_EQ(settings::iniPath(), m_root.path() + "/rel/my.ini");
}

TEST_F(SettingsTest, DefaultFileDefaultsThenUserFile) {
    open();
    EXPECT_EQ(settings::brightness(), 100);
    EXPECT_EQ(settings::displayMode(), "borderless");
    EXPECT_EQ(settings::region(), "eu");
    EXPECT_EQ(settings::serverAddress(), "127.0.0.1:7777");
    EXPECT_TRUE(settings::vsync());
    EXPECT_FALSE(settings::adaptiveSync());
    EXPECT_EQ(settings::gamePort(), 7001);
    // The first player's port is 7001 and the second's 7002; 3 gives 7002 as well, so a higher
    // number is treated like 2.
    EXPECT_EQ(settings::devLocalPort(1), 7001);
    EXPECT_EQ(settings::devLocalPort(2), 7002);
    EXPECT_EQ(settings::devLocalPort(3), 7002);

    writeDefaults(QStringLiteral("display/brightness"), 120);
    open(); // defaults.ini is looked for at open
    // Three layers in turn: the built-in 100, then 120 from defaults.ini, then 90 from the user's
    // file, which wins.
    EXPECT_EQ(settings::brightness(), 120);
    settings::setValue(QStringLiteral("display/brightness"), 90);
    EXPECT_EQ(settings::brightness(), 90);
    // A key that no file holds gives the fallback passed by the caller.
    EXPECT_EQ(settings::value(QStringLiteral("ui/game"), QStringLiteral("tqb")).toString(), "tqb");
}

TEST_F(SettingsTest, AccessorsClampWhateverTheSource) {
    open();
    // Clamping happens on reading, so the stored value may be anything. Text that is no number
    // counts as 0 and is then clamped: "bright" becomes 0 and then 50, while "x" stays 0 because
    // the delay may be 0. The last two rows, 999 and 70000, come back unchanged.
    const struct {
        const char* key;
        QVariant stored;
        int (*read)();
        int expected;
    } cases[] = {
        {"display/brightness", 10, &settings::brightness, 50},
        {"display/brightness", 500, &settings::brightness, 200},
        {"display/brightness", "bright", &settings::brightness, 50},
        {"rodado/delay", -3, &settings::delay, 0},
        {"rodado/delay", 9, &settings::delay, 4},
        {"rodado/delay", "x", &settings::delay, 0},
        {"rodado/max_ping", 999, &settings::maxPing, 999},
        {"rodado/game_port", 70000, &settings::gamePort, 70000},
    };
    for (const auto& c : cases) {
        settings::setValue(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(), c.expected) << c.key << " " << c.stored.toString().toStdString();
    }
    // Volumes are read by name, which does not fit the table's function pointers. Their range is 0
    // to 150.
    settings::setValue(QStringLiteral("display/volume_music"), 151);
    EXPECT_EQ(settings::volume(QStringLiteral("music")), 150);
    settings::setValue(QStringLiteral("display/volume_music"), -1);
    EXPECT_EQ(settings::volume(QStringLiteral("music")), 0);
}

TEST_F(SettingsTest, DisplayFileTextWithDefaultsAndClamps) {
    open();
    // The whole text is compared, so the order of the lines and the final line break are part of
    // the format.
    EXPECT_EQ(settings::displayFileText(),
              "mode=borderless\nresolution=desktop\nvsync=1\nadaptive_sync=0\nstretch_4x3=1\n"
              "brightness=100\nframe_data=1\nvolume_master=100\nvolume_music=100\n"
              "volume_environment=100\nvolume_announcer=100\nvolume_effects=100\n"
              "volume_voices=100\n");
    // Both sources are clamped on their way into the file: 400 from the defaults is written as
    // 150, and 30 from the user as 50.
    writeDefaults(QStringLiteral("display/volume_voices"), 400);
    open();
    settings::setValue(QStringLiteral("display/brightness"), 30);
    settings::setValue(QStringLiteral("display/resolution"), QStringLiteral("1280x720"));
    const QByteArray text = displayFile();
    EXPECT_TRUE(text.contains("\nbrightness=50\n"));
    EXPECT_TRUE(text.contains("\nresolution=1280x720\n"));
    EXPECT_TRUE(text.endsWith("\nvolume_voices=150\n"));
    // No temporary file may stay behind next to the finished one.
    EXPECT_FALSE(QFile::exists(settings::displayFilePath() + ".tmp"));
}

TEST_F(SettingsTest, MalformedFilesReadAsDefaultsAndStillTakeWrites) {
    // The length is passed because the bytes contain a zero, at which a plain C string would end.
    const QByteArray garbage("[display\nbrightness=\xff\xfe\x00=\n\\\\\n[]]]\n=7\n", 32);
    for (const QString& path : {ini(), launcherDir() + "/defaults.ini"}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    open();
    // What the damaged lines still say passes through the clamps.
    EXPECT_GE(settings::brightness(), 50);
    EXPECT_LE(settings::brightness(), 200);
    EXPECT_EQ(settings::delay(), 1);
    EXPECT_EQ(settings::displayMode(), "borderless");
    settings::setValue(QStringLiteral("rodado/delay"), 3);
    EXPECT_EQ(settings::delay(), 3);
    // Opening again reads from disk, so the value must have been saved in a form that can be
    // parsed despite the damage.
    open();
    EXPECT_EQ(settings::delay(), 3);
}

TEST_F(SettingsTest, OnlyDisplayKeysRewriteTheDisplayFile) {
    open();
    settings::setValue(QStringLiteral("rodado/delay"), 2);
    // Shows that open() does not create the display file either.
    EXPECT_FALSE(QFile::exists(settings::displayFilePath()));
    settings::setValue(QStringLiteral("Display/vsync"), false); // the prefix test is exact
    EXPECT_FALSE(QFile::exists(settings::displayFilePath()));
    settings::setValue(QStringLiteral("display/vsync"), false);
    EXPECT_TRUE(displayFile().contains("\nvsync=0\n"));
}

namespace {

// Every save replaces the file: while the old one is held open, a path that still leads to it
// was not written.
class HeldFile {
public:
    // The open handle keeps the old file's inode in use after it is replaced, so the new file
    // cannot be given the same number. The object has to be made before the write it is meant to
    // notice.
    explicit HeldFile(const QString& path) : m_path(path), m_file(path) {
        m_file.open(QIODevice::ReadOnly);
    }
    bool replaced() const {
        struct stat now {};
        struct stat held {};
        const bool exists = ::stat(QFile::encodeName(m_path).constData(), &now) == 0;
        // There was no file to hold at the start, so one that exists now must have been written
        // since.
        if (!m_file.isOpen()) {
            return exists;
        }
        // A path that has vanished, or a handle that cannot be queried, counts as replaced;
        // otherwise the inode numbers decide.
        return !exists || ::fstat(m_file.handle(), &held) != 0 || now.st_ino != held.st_ino;
    }

private:
    QString m_path;
    QFile m_file;
};

} // namespace

TEST_F(SettingsTest, ValueTheFileHoldsWritesNothing) {
    struct Case {
        const char* key;
        const char* file; // the key's line as the file holds it
        QVariant value;
        bool writes;
    };
    // The new value is compared with the text in the file: 3 and "3" both match "delay=3", and a
    // list matches item by item. Rows marked true must replace the file.
    const Case cases[] = {
        {"ui/page", "page=ranked", QStringLiteral("ranked"), false},
        {"ui/page", "page=ranked", QStringLiteral("lobby"), true},
        {"rodado/delay", "delay=3", 3, false},
        {"rodado/delay", "delay=3", QStringLiteral("3"), false},
        {"rodado/delay", "delay=3", 4, true},
        {"rodado/upnp", "upnp=false", false, false},
        {"rodado/upnp", "upnp=false", true, true},
        {"rodado/upnp", "upnp=false", 0, true}, // "false" is not the text of 0
        {"display/vsync", "vsync=true", true, false},
        {"display/vsync", "vsync=true", false, true},
        {"display/scale", "scale=1.5", 1.5, true}, // decimals are not compared as text
        {"jukebox/sets", "sets=a, b", QStringList{"a", "b"}, false},
        {"jukebox/sets", "sets=a, b", QStringList{"a", "c"}, true},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        SCOPED_TRACE((key + " = " + c.value.toString()).toStdString());
        // Every case starts from an ini with just its own line, so nothing set by the case before
        // can influence the result.
        QFile::remove(ini());
        QDir().mkpath(QFileInfo(ini()).path());
        // The part before the slash becomes the section: "ui/page" gives "[ui]" followed by
        // "page=ranked".
        ASSERT_TRUE(writeFileAtomic(ini(), "[" + key.section('/', 0, 0).toLatin1() + "]\n" +
                                               c.file + "\n"));
        open();
        {
            const HeldFile file(ini());
            // An earlier display case may have left this file behind or it may not exist yet;
            // HeldFile handles both.
            const HeldFile display(settings::displayFilePath());
            settings::setValue(key, c.value);
            EXPECT_EQ(file.replaced(), c.writes);
            EXPECT_EQ(display.replaced(), c.writes && key.startsWith("display/"));
        }
        // Set again in this run: the value is held as it was set.
        const HeldFile file(ini());
        settings::setValue(key, c.value);
        // Even 1.5, and 0 over "false", write nothing the second time, because the value is now
        // compared with the one set and not with the file's text.
        EXPECT_FALSE(file.replaced());
        const QVariant onDisk = QSettings(ini(), QSettings::IniFormat).value(key);
        // A list of several items has no single string form in QVariant, so comparing with
        // toString() would prove nothing.
        if (c.value.typeId() == QMetaType::QStringList) {
            EXPECT_EQ(onDisk.toStringList(), c.value.toStringList());
        } else {
            EXPECT_EQ(onDisk.toString(), c.value.toString());
        }
    }
    // Only defaults.ini holds it: the user's file takes it.
    writeDefaults(QStringLiteral("rodado/port"), 7000);
    open();
    const HeldFile file(ini());
    // The effective value is already 7000, yet it is written: what counts is whether the user's
    // own file holds the key. A later change to the defaults then leaves it alone.
    settings::setValue(QStringLiteral("rodado/port"), 7000);
    EXPECT_TRUE(file.replaced());
    EXPECT_TRUE(QSettings(ini(), QSettings::IniFormat).contains("rodado/port"));
}

TEST_F(SettingsTest, GameExeAndFolderFallBacks) {
    ASSERT_TRUE(GameCatalog::instance().load());
    QDir().mkpath(launcherDir() + "/games/tqb");
    open();
    EXPECT_TRUE(settings::hasGamesFolder());
    const QString folder = launcherDir() + "/games/tqb";
    EXPECT_EQ(settings::gameFolder(QStringLiteral("tqb")), folder);
    // No executable exists yet, so the answer is the build output path below the game's folder.
    EXPECT_EQ(settings::gameExe(QStringLiteral("tqb")), folder + "/out/build/release/TQB");
    QFile(folder + "/TQB").open(QIODevice::WriteOnly);
    // An empty file directly in the game's folder is enough to be preferred over the build output.
    EXPECT_EQ(settings::gameExe(QStringLiteral("tqb")), folder + "/TQB");

    // Not in the catalogue: the id in upper case; no games/<id>: the checkout's builds folder.
    settings::setValue(QStringLiteral("tools/repo_root"), m_root.path() + "/repo");
    EXPECT_EQ(settings::gameFolder(QStringLiteral("tqx")), m_root.path() + "/repo/builds/tqx");
    EXPECT_EQ(settings::gameExe(QStringLiteral("tqx")),
              m_root.path() + "/repo/builds/tqx/out/build/release/TQX");
    settings::setValue(QStringLiteral("games/tqx/exe"), QStringLiteral("/opt/tqx"));
    // A path set for the game comes before every fallback and is returned as it is, although
    // nothing exists there.
    EXPECT_EQ(settings::gameExe(QStringLiteral("tqx")), "/opt/tqx");
}

TEST_F(SettingsTest, RepoRootIsTheNearestFolderWithTheTool) {
    QDir().mkpath(m_root.path() + "/tools/py");
    QFile(m_root.path() + "/tools/py/xiso.py").open(QIODevice::WriteOnly);
    open();
    // The tool lies one level above the launcher's folder, so the search has to climb from "app"
    // to its parent.
    EXPECT_EQ(settings::repoRoot(), m_root.path());
    QFile::remove(m_root.path() + "/tools/py/xiso.py");
    // The answer changes without a new open(), so it must not be cached. With the tool found
    // nowhere, the launcher's own folder is returned.
    EXPECT_EQ(settings::repoRoot(), launcherDir());
}
