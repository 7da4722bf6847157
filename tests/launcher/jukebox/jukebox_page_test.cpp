/*
 * Builds the jukebox page over a small music folder on disk and checks what its lists and labels
 * show before and after a game is chosen. The page is examined through item data roles, the same
 * roles the delegates read when painting. Further tests need no page: they paint single items into
 * an image and compare pixels, or draw covers and compare their colours.
 */
#include "launcher/jukebox/jukebox_page.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <typeinfo>

#include "launcher/core/game_catalog.h"
#include "launcher/core/theme.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/item_delegates.h"
#include "launcher/jukebox/tile_pictures.h"
#include "tests/launcher/jukebox/page_fixture.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

// Two soundtrack folders: Night Drive with three songs and a cover file, and one with a single
// song whose name holds markup characters, so that a name shown unescaped somewhere would be
// noticed.
class JukeboxPageTest : public JukeboxPageFixture {
protected:
    void SetUp() override {
        JukeboxPageFixture::SetUp();
        // One second of stereo: 22050 frames at 22050 Hz.
        const QList<qint16> song = jukeboxtest::sine(440, 0.3, 22050, 2, 22050);
        for (const char* name : {"Arena Theme", "Menu", "Select"}) {
            ASSERT_TRUE(jukeboxtest::writeWav(
                addFile(QStringLiteral("Night Drive/%1.wav").arg(name)), song, 2, 22050));
        }
        ASSERT_TRUE(jukeboxtest::writeWav(addFile(QStringLiteral("<i>Loud & Co/Track.wav")), song,
                                          2, 22050));
        // The image is not square, unlike the 148 x 148 tile pictures.
        QImage cover(64, 40, QImage::Format_RGB32);
        cover.fill(QColor(20, 90, 200));
        ASSERT_TRUE(cover.save(musicDir() + QStringLiteral("/Night Drive/cover.jpg")));
    }

    // The page's lists are told apart by what draws their items.
    template <typename Delegate>
    QListWidget* listDrawnBy(JukeboxPage& page) {
        for (QListWidget* list : page.findChildren<QListWidget*>()) {
            // The dereference makes typeid give the delegate's dynamic type. The match is exact,
            // so a list using a subclass of Delegate is not found.
            if (typeid(*list->itemDelegate()) == typeid(Delegate)) {
                return list;
            }
        }
        // Callers must check for null before using the list.
        return nullptr;
    }
};

TEST_F(JukeboxPageTest, TilesTextsAndTheOverviewFollowTheGamesSet) {
    JukeboxPage page;
    page.resize(1200, 720);
    QListWidget* tiles = listDrawnBy<jukebox::TileDelegate>(page);
    QListWidget* overview = listDrawnBy<jukebox::OverviewDelegate>(page);
    ASSERT_NE(tiles, nullptr);
    ASSERT_NE(overview, nullptr);
    // Before any game: "Original" is current and nothing is planned.
    EXPECT_EQ(tiles->currentItem()->data(Qt::UserRole).toString(), "own");
    EXPECT_EQ(overview->count(), 0);
    QStringList keys;
    for (int i = 0; i < tiles->count(); ++i) {
        keys << tiles->item(i)->data(Qt::UserRole).toString();
    }
    // This order fixes the indexes used below: item 1 is the folder with markup in its name, item
    // 2 is Night Drive.
    EXPECT_EQ(keys, QStringList({"own", "sound:<i>Loud & Co", "sound:Night Drive", "all",
                                 "playlist:1", "playlist:2", "playlist:3"}))
        << keys.join(", ").toStdString();
    // Qt renders a tooltip that looks like markup as rich text, so the name has to arrive escaped
    // to be shown literally.
    EXPECT_EQ(tiles->item(1)->toolTip(), "&lt;i&gt;Loud &amp; Co");
    EXPECT_EQ(tiles->item(1)->data(Qt::UserRole + 1).value<QPixmap>().size(), QSize(148, 148));

    jukebox::Config config;
    // The stored set says "preset:" where the tile's key says "sound:", so the page has to match
    // the two by the soundtrack name after the prefix.
    config.set = QStringLiteral("preset:<i>Loud & Co");
    // Saved before setGameId, because the checks that follow expect the page to show this set as
    // soon as the game is chosen.
    jukebox::saveConfig(QStringLiteral("tqb"), config);
    page.setGameId(QStringLiteral("tqb"));
    EXPECT_EQ(tiles->currentItem()->data(Qt::UserRole).toString(), "sound:<i>Loud & Co");
    EXPECT_TRUE(tiles->currentItem()->data(Qt::UserRole + 4).toBool());
    EXPECT_EQ(tiles->currentItem()->data(Qt::UserRole + 3).toString(), "Preset");
    EXPECT_EQ(tiles->item(2)->data(Qt::UserRole + 3).toString(), "Preset · Shuffle");
    EXPECT_GT(overview->count(), 0);

    bool described = false;
    // A label left on automatic text format could take the folder name for markup and drop the
    // tag, hence the demand for plain text. The flag makes the test fail if no label mentions the
    // name, when the loop would otherwise check nothing.
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->text().contains("<i>Loud & Co")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            described = true;
        }
        if (label->text().contains("2 soundtracks, 4 songs")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(described);

    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Leaves time for painting after the window is exposed. The screenshot has to be saved, but
    // its content is not compared.
    QTest::qWait(50);
    ASSERT_TRUE(page.grab().save(screenshotFolder() + "/launcher-music-page.png"));
}

// Colours at fixed points of painted items.
TEST(JukeboxDelegateTest, TilesAndSongsPaintTheirMarks) {
    QListWidget list;
    auto* item = new QListWidgetItem(&list);
    item->setData(Qt::UserRole + 1, jukebox::playlistPicture(1, 148));
    item->setData(Qt::UserRole + 2, QStringLiteral("A title far too long for any tile to hold"));
    item->setData(Qt::UserRole + 4, true);
    QImage image(170, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 170, 200);
    option.state = QStyle::State_Selected;
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&image);
        jukebox::TileDelegate().paint(&painter, option, list.model()->index(0, 0));
    }
    // The 148-pixel picture is centred in the 170-pixel tile, so left is 11; the frame is sampled
    // at (12, 100) and the badge at (26, 14).
    const int left = (170 - 148) / 2;
    EXPECT_EQ(image.pixelColor(left + 1, 100), QColor(224, 48, 85));           // selected frame
    EXPECT_EQ(image.pixelColor(left + 6 + 9, 6 + 6 + 2), QColor(47, 168, 99)); // badge

    // The same item now serves as a song row: UserRole + 1 holds a file path here, where the tile
    // had its picture.
    item->setData(Qt::UserRole + 1, QStringLiteral("/music/song.wav"));
    item->setData(Qt::UserRole + 5, true);
    item->setData(Qt::DisplayRole, QStringLiteral("Song"));
    QImage row(400, 32, QImage::Format_RGB32);
    row.fill(Qt::black);
    option.rect = QRect(0, 0, 400, 32);
    option.state = {};
    {
        QPainter painter(&row);
        jukebox::SongDelegate().paint(&painter, option, list.model()->index(0, 0));
    }
    EXPECT_EQ(row.pixelColor(2 + 17, 16), QColor(242, 193, 78)); // the stop square
}

TEST(JukeboxPictureTest, DrawnCoversKeepTheirHue) {
    jukebox::Soundtrack soundtrack;
    soundtrack.id = QStringLiteral("Night Drive");
    soundtrack.label = QStringLiteral("Night");
    soundtrack.title = QStringLiteral("Night Drive");
    const QImage first = jukebox::soundtrackCover(soundtrack, 148).toImage();
    EXPECT_EQ(first, jukebox::soundtrackCover(soundtrack, 148).toImage());
    // Just the id changes, while label and title stay, so a different colour near the corner shows
    // that the hue comes from the id.
    soundtrack.id = QStringLiteral("Day Drive");
    EXPECT_NE(first.pixelColor(2, 2),
              jukebox::soundtrackCover(soundtrack, 148).toImage().pixelColor(2, 2));
}

} // namespace
