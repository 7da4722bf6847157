#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/item_delegates.h"
#include "launcher/jukebox/jukebox_page.h"
#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/service.h"
#include "tests/launcher/jukebox/page_fixture.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

constexpr int KEY = Qt::UserRole;
constexpr int SONG_LENGTH = Qt::UserRole + 2;
constexpr int SONG_CURRENT = Qt::UserRole + 3;
constexpr int SONG_KIND = Qt::UserRole + 4;
constexpr int HEADING = Qt::UserRole + 3;

const QString GAME = QStringLiteral("tqb");
const QString NIGHT = QStringLiteral("Night Drive");

class PlaylistEditorTest : public JukeboxPageFixture {
protected:
    void SetUp() override {
        JukeboxPageFixture::SetUp();
        // Previews play into a file, so a test machine without sound still plays them.
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", (musicDir() + "/../preview.raw").toUtf8());
        settings::setValue(QStringLiteral("games/%1/folder").arg(GAME), musicDir() + "/../game");
        // Long enough that a preview still plays when the test looks.
        const QList<qint16> song = jukeboxtest::sine(440, 0.3, 22050, 2, 5 * 22050);
        for (const char* name : {"Arena Theme", "Menu", "Select"}) {
            ASSERT_TRUE(jukeboxtest::writeWav(addFile(NIGHT + QStringLiteral("/%1.wav").arg(name)),
                                              song, 2, 22050));
        }
        addFile(NIGHT + "/soundtrack.json",
                R"({"tracks": [{"file": "Arena Theme.wav", "seconds": 245.6, "kind": "theme"},
                               {"file": "Menu.wav", "seconds": 59.5, "kind": "menu"},
                               {"file": "Select.wav", "kind": "select"}]})");
        ASSERT_TRUE(
            jukeboxtest::writeWav(addFile(QStringLiteral("Other/Track.wav")), song, 2, 22050));
    }

    void openOnPlaylist(int number, const jukebox::Playlist& playlist) {
        jukebox::Config config;
        config.set = QStringLiteral("playlist:%1").arg(number);
        config.playlists[static_cast<std::size_t>(number - 1)] = playlist;
        openPage(config);
    }

    void openPage(const jukebox::Config& config) {
        jukebox::saveConfig(GAME, config);
        page = std::make_unique<JukeboxPage>();
        page->resize(1200, 760);
        page->setGameId(GAME);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        for (QListWidget* list : page->findChildren<QListWidget*>()) {
            QAbstractItemDelegate* delegate = list->itemDelegate();
            if (dynamic_cast<jukebox::SongDelegate*>(delegate) != nullptr) {
                songs = list;
            } else if (dynamic_cast<jukebox::TabDelegate*>(delegate) != nullptr) {
                tabs = list;
            } else if (dynamic_cast<jukebox::TileDelegate*>(delegate) != nullptr) {
                tiles = list;
            } else if (dynamic_cast<jukebox::OverviewDelegate*>(delegate) == nullptr) {
                slotList = list;
            }
        }
        ASSERT_TRUE(songs && tabs && tiles && slotList);
    }

    QPushButton* button(const QString& text) {
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    int view() { return page->findChild<QStackedWidget*>()->currentIndex(); }

    jukebox::Playlist stored(int number) {
        return jukebox::loadConfig(GAME).playlists[static_cast<std::size_t>(number - 1)];
    }

    QListWidgetItem* row(QListWidget* list, const QString& text) {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1) << text.toStdString();
        return found.value(0);
    }

    void clickRow(QListWidget* list, QListWidgetItem* item, int x) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pointAt(list, item, x));
    }

    // The page reads where the pointer is, so it is moved there as a player's would be.
    QPoint pointAt(QListWidget* list, QListWidgetItem* item, int x) {
        const QRect rect = list->visualItemRect(item);
        const QPoint point(rect.left() + x, rect.center().y());
        QCursor::setPos(list->viewport()->mapToGlobal(point));
        return point;
    }

    void pickSlot(const QString& name) { slotList->setCurrentItem(row(slotList, name)); }

    // Triggers the action named `text` of the next menu that pops up.
    void answerMenu(const QString& text) {
        QTimer::singleShot(50, [text] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text() == text) {
                    action->trigger();
                }
            }
            menu->close();
        });
    }

    QString status() {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text().startsWith("Applying") || label->text().contains("keeps the game")) {
                return label->text();
            }
        }
        return {};
    }

    std::unique_ptr<JukeboxPage> page;
    QListWidget* tiles = nullptr;
    QListWidget* slotList = nullptr;
    QListWidget* tabs = nullptr;
    QListWidget* songs = nullptr;
};

TEST_F(PlaylistEditorTest, SlotsTabsAndSongsFollowThePlaylist) {
    openOnPlaylist(2, {{"stage:0", NIGHT + "/Arena Theme.wav"}});
    ASSERT_EQ(view(), 0);
    // The first click on the chosen playlist's tile edits it.
    QListWidgetItem* tile = tiles->findItems(QString(), Qt::MatchContains).value(0);
    for (int i = 0; i < tiles->count(); ++i) {
        if (tiles->item(i)->data(KEY).toString() == "playlist:2") {
            tile = tiles->item(i);
        }
    }
    clickRow(tiles, tile, 40);
    ASSERT_EQ(view(), 1);

    QStringList headings;
    for (int i = 0; i < slotList->count(); ++i) {
        if (slotList->item(i)->data(HEADING).toBool()) {
            headings << slotList->item(i)->text();
            EXPECT_EQ(slotList->item(i)->flags(), Qt::NoItemFlags);
        }
    }
    EXPECT_EQ(headings, QStringList({"STAGES", "MENUS", "KNOCKOUT", "ZENDRAK"}));
    // Opened with no key: the first slot below the first heading, whose song's tab and row show.
    ASSERT_EQ(slotList->currentRow(), 1);
    EXPECT_EQ(slotList->currentItem()->data(KEY).toString(), "stage:0");
    EXPECT_EQ(tabs->currentItem()->data(KEY).toString(), NIGHT);
    ASSERT_NE(songs->currentItem(), nullptr);
    EXPECT_EQ(songs->currentItem()->text(), "Arena Theme");
    EXPECT_TRUE(songs->currentItem()->data(SONG_CURRENT).toBool());

    // Lengths rounded half up, kinds by name, none without a stated length.
    EXPECT_EQ(row(songs, "Arena Theme")->data(SONG_LENGTH).toString(), "4:06");
    EXPECT_EQ(row(songs, "Menu")->data(SONG_LENGTH).toString(), "1:00");
    EXPECT_EQ(row(songs, "Select")->data(SONG_LENGTH).toString(), "");
    EXPECT_EQ(row(songs, "Select")->data(SONG_KIND).toString(), "select screen");
    EXPECT_EQ(row(songs, "Arena Theme")->data(SONG_KIND).toString(), "theme");

    ASSERT_TRUE(page->grab().save(screenshotFolder() + "/launcher-playlist-editor.png"));

    // A heading is not selectable by mouse or keyboard.
    clickRow(slotList, slotList->item(0), 40);
    EXPECT_EQ(slotList->currentRow(), 1);
    QTest::keyClick(slotList->viewport(), Qt::Key_Up);
    EXPECT_EQ(slotList->currentRow(), 1);

    // A slot without a song shows "Original" with the game's own music marked.
    pickSlot("Main menu");
    EXPECT_EQ(tabs->currentItem()->data(KEY).toString(), "");
    ASSERT_EQ(songs->count(), 1);
    EXPECT_EQ(songs->item(0)->data(KEY).toString(), "own");
    EXPECT_TRUE(songs->item(0)->data(SONG_CURRENT).toBool());
}

TEST_F(PlaylistEditorTest, ClicksPreviewOrChooseAndResetRemovesTheEntry) {
    openOnPlaylist(1, {});
    clickRow(tiles, tiles->item(tiles->count() - 3), 40);
    ASSERT_EQ(view(), 1);
    pickSlot("Arena 0");
    tabs->setCurrentRow(1); // the first soundtrack after "Original"
    ASSERT_EQ(tabs->currentItem()->data(KEY).toString(), NIGHT);

    // The play area of a row previews and chooses nothing; a second click there stops it.
    QPushButton* play = button(QStringLiteral("▶  Play"));
    ASSERT_NE(play, nullptr);
    clickRow(songs, row(songs, "Menu"), 10);
    EXPECT_EQ(play->text(), "■  Stop");
    EXPECT_TRUE(stored(1).isEmpty());
    QTest::qWait(700);
    clickRow(songs, row(songs, "Menu"), 10);
    EXPECT_EQ(play->text(), "▶  Play");

    // A double click in the play area acts once: the preview plays and nothing is chosen.
    QTest::qWait(700);
    // What a player's double click delivers: press, release, double click, release.
    const QPoint select = pointAt(songs, row(songs, "Select"), 10);
    QTest::mouseClick(songs->viewport(), Qt::LeftButton, {}, select);
    QTest::mouseDClick(songs->viewport(), Qt::LeftButton, {}, select);
    QTest::mouseRelease(songs->viewport(), Qt::LeftButton, {}, select);
    EXPECT_EQ(play->text(), "■  Stop");
    EXPECT_TRUE(stored(1).isEmpty());

    // Further right a click chooses.
    QTest::qWait(700);
    clickRow(songs, row(songs, "Menu"), 200);
    EXPECT_EQ(stored(1), jukebox::Playlist({{"stage:0", NIGHT + "/Menu.wav"}}));
    EXPECT_EQ(status(), "Applying in a moment…");
    EXPECT_TRUE(row(songs, "Menu")->data(SONG_CURRENT).toBool());

    // Enter on a song chooses it.
    QTest::qWait(700);
    songs->setCurrentItem(row(songs, "Arena Theme"));
    QTest::keyClick(songs->viewport(), Qt::Key_Return);
    EXPECT_EQ(stored(1).value("stage:0"), NIGHT + "/Arena Theme.wav");

    // Reset removes the slot's entry: no "own" is ever stored.
    button(QStringLiteral("Reset"))->click();
    EXPECT_FALSE(stored(1).contains("stage:0"));

    // A slot without a sound bank refuses a song and says why.
    pickSlot("Arena 21");
    tabs->setCurrentRow(1);
    QTest::qWait(700);
    clickRow(songs, row(songs, "Menu"), 200);
    EXPECT_TRUE(stored(1).isEmpty());
    EXPECT_TRUE(status().startsWith("Arena 21 keeps the game's own music: its music is"))
        << status().toStdString();
}

TEST_F(PlaylistEditorTest, FillResetAllAndCopyFromAShuffle) {
    jukebox::Config config;
    config.set = "shuffle:*";
    config.shuffleDraw = 12345;
    openPage(config);
    // The copy holds the songs of this draw, not the shuffle itself.
    const jukebox::Plan plan =
        jukebox::buildPlan(GAME, config, jukebox::scanMusicFolder(musicDir()));
    jukebox::Playlist expected;
    for (const jukebox::PlanSlot& slot : plan.slotList) {
        if (!slot.songPath.isEmpty()) {
            expected.insert(slot.key, jukebox::songRef(slot.soundtrack, slot.songPath));
        }
    }
    ASSERT_FALSE(expected.isEmpty());

    answerMenu("My Playlist 3");
    button("Copy into a playlist")->click();
    EXPECT_EQ(view(), 1);
    jukebox::Config after = jukebox::loadConfig(GAME);
    EXPECT_EQ(after.set, "playlist:3");
    EXPECT_EQ(after.playlists[2], expected);
    EXPECT_EQ(after.shuffleDraw, 12345u);
    EXPECT_EQ(tiles->currentItem()->data(KEY).toString(), "playlist:3");

    const QList<jukebox::Soundtrack> soundtracks = jukebox::scanMusicFolder(musicDir());
    const jukebox::Soundtrack* night = jukebox::findSoundtrack(soundtracks, NIGHT);
    ASSERT_NE(night, nullptr);
    answerMenu(night->title);
    button("Fill from a soundtrack")->click();
    EXPECT_EQ(stored(3), jukebox::presetSongs(GAME, *night));
    EXPECT_FALSE(stored(3).isEmpty());

    QSignalSpy finished(jukebox::Service::instance(), &jukebox::Service::finished);
    QElapsedTimer sinceLastChange;
    button("Reset all")->click();
    sinceLastChange.start();
    EXPECT_TRUE(stored(3).isEmpty());

    // The changes are applied once, 1200 ms after the last one.
    QTest::qWait(900);
    if (sinceLastChange.elapsed() < 1150) { // a stalled machine may have slept past it
        EXPECT_EQ(finished.count(), 0);
    }
    EXPECT_TRUE(finished.wait(10000));
    QTest::qWait(300);
    EXPECT_EQ(finished.count(), 1);
}

} // namespace
