/*
 * Builds the music page and keeps three things in step for the selected game: the saved choice,
 * the scanned soundtracks and the plan computed from both. A user action changes the choice, saves
 * it, refreshes the widgets from a new plan and starts a short timer, whose end asks the shared
 * service to apply the music. The service answers through signals that carry a game id, and
 * handlers leave the page alone when the id is not the one shown. Filling creates the list items;
 * refreshing only rewrites their data, so filling has to come first.
 */
#include "launcher/jukebox/jukebox_page.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator64>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/ui_kit.h"
#include "launcher/jukebox/catalog.h"
#include "launcher/jukebox/item_delegates.h"
#include "launcher/jukebox/jukebox_page_items.h"
#include "launcher/jukebox/service.h"
#include "launcher/jukebox/tile_pictures.h"

namespace {

using namespace jukebox::roles;
using jukebox::gameTitle;
using jukebox::plainLabel;

constexpr int TILE_PICTURE = 148;
constexpr int APPLY_DELAY_MS = 1200;
// Activations that arrive within this time after a click are taken as part of that click; see
// clickActs().
constexpr int DOUBLE_CLICK_MS = 600;

// One flag for the whole process, not for each page: it lets the very first show skip the scan
// that the constructor has just done.
bool g_firstShow = true;

} // namespace

// Qt labels guess the format of their text by default. Folder names and song titles may contain
// characters that look like markup, so these labels are fixed to plain text.
QLabel* jukebox::plainLabel(const QString& text, const char* objectName) {
    QLabel* label = makeLabel(text, objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Creating the item with the list as parent also appends it, and the list then owns it. A slot
// without a bank is listed but marked as not changeable, with its reason in the tooltip.
QListWidgetItem* jukebox::addSlotItem(QListWidget* list, const Slot& slot) {
    auto* item = new QListWidgetItem(slot.name, list);
    item->setData(KEY, slot.key);
    item->setData(CHANGEABLE, !slot.bank.isEmpty());
    // Tooltips treat text that looks like markup as rich text, so names are escaped before they
    // are set.
    item->setToolTip(
        (slot.bank.isEmpty()
             ? QObject::tr("%1 keeps the game's own music: %2").arg(slot.name, slot.why)
             : slot.name)
            .toHtmlEscaped());
    return item;
}

// Falls back to the id itself, so a game missing from the catalogue still has something readable
// to show.
QString jukebox::gameTitle(const QString& gameId) {
    const GameInfo* game = GameCatalog::instance().find(gameId);
    return game != nullptr ? game->title : gameId;
}

// Creates every widget before connecting signals and before the first scan at the end, because
// rescan() writes into the folder label, the tiles, the tabs and the songs. No game is set yet;
// setGameId() has to follow before the page shows a game's choice.
JukeboxPage::JukeboxPage(QWidget* parent) : Page(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 14, 28, 10);
    layout->setSpacing(8);
    layout->addWidget(makePageHeader(
        tr("Jukebox"),
        tr("Play the music of any game of the series inside the game you picked. Online and in a "
           "watched lobby every player keeps their own choice: the music never touches the "
           "match.")));
    m_views = new QStackedWidget;
    // The set view is added first and therefore has index 0, the one setGameId() returns to.
    auto* sets = new QWidget;
    buildSetsView(sets);
    m_views->addWidget(sets);
    auto* editor = new QWidget;
    buildEditorView(editor);
    m_views->addWidget(editor);
    layout->addWidget(m_views, 1);

    m_warning = plainLabel(QString(), "Warning");
    m_warning->setWordWrap(true);
    m_warning->hide();
    layout->addWidget(m_warning);

    auto* bottom = new QHBoxLayout;
    m_folder = plainLabel(QString(), "Muted");
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(m_folder);
    auto* change = new QPushButton(tr("Change"));
    auto* open = new QPushButton(tr("Open folder"));
    auto* rescanButton = new QPushButton(tr("Rescan"));
    bottom->addWidget(change);
    bottom->addWidget(open);
    bottom->addWidget(rescanButton);
    bottom->addSpacing(16);
    m_status = plainLabel(QString(), "Muted");
    m_status->setWordWrap(true);
    bottom->addWidget(m_status, 1);
    m_applyNow = new QPushButton(tr("Apply now"));
    bottom->addWidget(m_applyNow);
    layout->addLayout(bottom);

    connect(change, &QPushButton::clicked, this, [this] { chooseMusicFolder(); });
    connect(open, &QPushButton::clicked, this, [this] { openMusicFolder(); });
    // Scanning alone would leave the old plan in place. Saving and scheduling afterwards rebuilds
    // it from the new list of soundtracks and has the result applied.
    connect(rescanButton, &QPushButton::clicked, this, [this] {
        rescan();
        saveAndScheduleApply();
    });
    // Starting a running single-shot timer restarts it, so several quick choices end in one
    // request, 1200 ms after the last of them.
    m_applyTimer.setSingleShot(true);
    m_applyTimer.setInterval(APPLY_DELAY_MS);
    connect(&m_applyTimer, &QTimer::timeout, this,
            [this] { jukebox::Service::instance()->request(m_gameId); });
    connect(m_applyNow, &QPushButton::clicked, this, [this] {
        // Without this stop, a pending timer would send a second request for the same choice
        // shortly after.
        m_applyTimer.stop();
        jukebox::Service::instance()->request(m_gameId);
    });
    connectService();
    connect(&m_preview, &jukebox::Preview::stateChanged, this,
            [this](bool playing, const QString& file) { onPreviewStateChanged(playing, file); });
    // Last, since it touches widgets built by both views.
    rescan();
}

JukeboxPage::~JukeboxPage() = default;

// Creates the tile strip, the description and the card with the overview, then connects their
// signals. Text and button visibility are left to refreshTexts(), which knows the current choice.
void JukeboxPage::buildSetsView(QWidget* view) {
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_tiles = jukebox::setupStrip(new QListWidget);
    m_tiles->setItemDelegate(new jukebox::TileDelegate(m_tiles));
    m_tiles->setFixedHeight(218);
    m_tiles->setSpacing(2);
    layout->addWidget(m_tiles);
    m_description = plainLabel(QString(), "Muted");
    m_description->setWordWrap(true);
    m_description->setStyleSheet(QStringLiteral("color: #67C6D9;"));
    layout->addWidget(m_description);

    QBoxLayout* cardLayout = nullptr;
    QFrame* card = makeCard(QString(), &cardLayout);
    auto* row = new QHBoxLayout;
    m_cardTitle = plainLabel(QString(), "Big");
    row->addWidget(m_cardTitle);
    row->addStretch();
    m_copyButton = new QPushButton(tr("Copy into a playlist"));
    m_copyButton->setToolTip(tr("These songs into My Playlist 1, 2 or 3, to change any of them"));
    row->addWidget(m_copyButton);
    m_editButton = new QPushButton;
    m_editButton->setObjectName(QStringLiteral("Primary"));
    m_editButton->setProperty("compact", true);
    row->addWidget(m_editButton);
    cardLayout->addLayout(row);
    m_overview = new QListWidget;
    m_overview->setItemDelegate(new jukebox::OverviewDelegate(m_overview));
    m_overview->setViewMode(QListView::ListMode);
    m_overview->setFlow(QListView::LeftToRight);
    m_overview->setWrapping(true);
    m_overview->setResizeMode(QListView::Adjust);
    // Allowed because OverviewDelegate returns the same size for each item; the view then measures
    // one item instead of all of them.
    m_overview->setUniformItemSizes(true);
    m_overview->setMovement(QListView::Static);
    m_overview->setSpacing(3);
    m_overview->setMouseTracking(true);
    // Set by hand here because this list wraps over several rows and so does not go through
    // setupStrip().
    m_overview->viewport()->setAttribute(Qt::WA_Hover);
    m_overview->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_overview->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; }"));
    cardLayout->addWidget(m_overview, 1);
    layout->addWidget(card, 1);

    // The clock restarts before the action, so an activation signal that follows from the same
    // click finds it running and is dropped by clickActs().
    connect(m_tiles, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_clickClock.restart();
        onTileClicked(item);
    });
    // Qt raises this on the Enter key and also on a double click, or on a single click in some
    // desktop styles. The check separates a fresh activation from one whose click has already been
    // handled.
    connect(m_tiles, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (clickActs()) {
            onTileClicked(item);
        }
    });
    connect(m_overview, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_clickClock.restart();
        onOverviewAction(item);
    });
    connect(m_overview, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (clickActs()) {
            onOverviewAction(item);
        }
    });
    // Only the playlists can be edited, so the click is ignored for other sets even if the button
    // were visible.
    connect(m_editButton, &QPushButton::clicked, this, [this] {
        if (jukebox::playlistIndex(m_config.set) >= 0) {
            openEditor(QString());
        }
    });
    connect(m_copyButton, &QPushButton::clicked, this, [this] { showCopyMenu(); });
}

// A double click acts once: its first click has acted; a keyboard activation always acts.
bool JukeboxPage::clickActs() {
    // The clock is invalid until the first click, so activation by keyboard works from the start.
    // An activation 250 ms after a click returns false, one after 600 ms or more returns true. The
    // tiles and the overview share this clock.
    return !m_clickClock.isValid() || m_clickClock.elapsed() >= DOUBLE_CLICK_MS;
}

// The service is one shared instance that can report on other games as well, so each signal is
// passed on with its game id and the handlers compare it. Using the page as context ends the
// connections when the page is destroyed.
void JukeboxPage::connectService() {
    jukebox::Service* service = jukebox::Service::instance();
    connect(service, &jukebox::Service::progress, this,
            [this](const QString& gameId, int done, int total, const QString& what) {
                onApplyProgress(gameId, done, total, what);
            });
    connect(service, &jukebox::Service::finished, this,
            [this](const QString& gameId, bool ok, const QString& message) {
                onApplyFinished(gameId, ok, message);
            });
    connect(service, &jukebox::Service::configChanged, this,
            [this](const QString& gameId) { onConfigChanged(gameId); });
}

// The order matters: the configuration is loaded before fillTiles(true), which selects the tile
// for it, and the slot items exist before refresh() writes into them. The m_rebuilding flag is up
// while the lists are filled and down again before refresh(), which fills the songs.
void JukeboxPage::setGameId(const QString& id) {
    m_gameId = id;
    m_preview.stop();
    m_rebuilding = true;
    m_config = jukebox::loadConfig(id);
    fillTiles(true);
    fillSlots();
    fillTabs();
    m_rebuilding = false;
    m_views->setCurrentIndex(0);
    refresh();
}

// Later shows scan again, since files may have been added to the folder while the page was hidden;
// refresh() then rebuilds the plan from the new list.
void JukeboxPage::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    if (g_firstShow) {
        g_firstShow = false;
        return;
    }
    rescan();
    refresh();
}

// Rereads the music folder and rebuilds what depends on the list of soundtracks: the folder line,
// the tiles, the tabs and the songs. It does not build a new plan, so callers follow it with
// refresh() or saveAndScheduleApply() when the plan matters.
void JukeboxPage::rescan() {
    const QString folder = jukebox::musicFolder();
    m_soundtracks = jukebox::scanMusicFolder(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    if (m_soundtracks.isEmpty()) {
        m_folder->setText(
            tr("No music in %1 yet: put each soundtrack in a folder of its own there.").arg(shown));
    } else {
        qsizetype songs = 0;
        for (const jukebox::Soundtrack& soundtrack : m_soundtracks) {
            songs += soundtrack.tracks.size();
        }
        m_folder->setText(tr("%1: %2 soundtrack%3, %4 songs")
                              .arg(shown)
                              .arg(m_soundtracks.size())
                              .arg(m_soundtracks.size() == 1 ? QString() : QStringLiteral("s"))
                              .arg(songs));
    }
    m_folder->setToolTip(
        tr("Each soundtrack is a folder of its own in the music folder (m4a, mp3, wav or flac "
           "files); a soundtrack.json in it can name the songs and the select-screen song, and a "
           "cover.jpg gives its tile a picture; else the file names are used."));
    // The old value is restored instead of plain false, so a rebuild already under way stays
    // marked. In that case the songs are left for the outer caller to fill.
    const bool wasRebuilding = m_rebuilding;
    m_rebuilding = true;
    fillTiles(false);
    fillTabs();
    m_rebuilding = wasRebuilding;
    if (!wasRebuilding) {
        fillSongs();
    }
}

// The item joins the strip on creation. Subtitle and active state are not set here; refreshTiles()
// fills them in from the current set.
void JukeboxPage::addTile(const QString& key, const QString& title, const QPixmap& picture) {
    auto* item = new QListWidgetItem(m_tiles);
    item->setData(KEY, key);
    item->setData(PICTURE, picture);
    item->setData(TITLE, title);
    item->setToolTip(title.toHtmlEscaped());
}

// Rebuilds the strip and selects a tile again. With followSet the tile of the saved choice is
// selected; without it the tile that was current before keeps the selection, if there was one.
void JukeboxPage::fillTiles(bool followSet) {
    // The key has to be copied before clear(), which deletes the items.
    const QString remembered = m_tiles->currentItem() != nullptr
                                   ? m_tiles->currentItem()->data(KEY).toString()
                                   : QString();
    // Clearing and reselecting would otherwise emit selection signals as if the user had moved.
    const QSignalBlocker blocker(m_tiles);
    m_tiles->clear();
    addTile(QStringLiteral("own"), tr("Original"),
            jukebox::gamePicture(m_gameId, gameTitle(m_gameId), TILE_PICTURE));
    for (const jukebox::Soundtrack& soundtrack : m_soundtracks) {
        addTile(QStringLiteral("sound:") + soundtrack.id, soundtrack.title,
                jukebox::soundtrackCover(soundtrack, TILE_PICTURE));
    }
    // Without soundtracks there is nothing to shuffle, so this tile is left out.
    if (!m_soundtracks.isEmpty()) {
        addTile(QStringLiteral("all"), tr("Every soundtrack"),
                jukebox::everySoundtrackPicture(m_soundtracks, TILE_PICTURE));
    }
    for (int n = 1; n <= 3; ++n) {
        addTile(QStringLiteral("playlist:%1").arg(n), tr("My Playlist %1").arg(n),
                jukebox::playlistPicture(n, TILE_PICTURE));
    }
    QString key = remembered;
    // Translates the saved set into a tile key: "own" stays, the soundtrack "*" becomes "all", and
    // a set without a soundtrack, such as "playlist:2", is already a key. A preset and a shuffle
    // of soundtrack abc both lead to "sound:abc", as they share one tile.
    if (followSet || remembered.isEmpty()) {
        const QString soundtrack = jukebox::setSoundtrack(m_config.set);
        if (m_config.set == QLatin1String("own")) {
            key = QStringLiteral("own");
        } else if (soundtrack == QLatin1String("*")) {
            key = QStringLiteral("all");
        } else if (soundtrack.isEmpty()) {
            key = m_config.set;
        } else {
            key = QStringLiteral("sound:") + soundtrack;
        }
    }
    QListWidgetItem* current = nullptr;
    for (int i = 0; i < m_tiles->count(); ++i) {
        if (m_tiles->item(i)->data(KEY).toString().compare(key, Qt::CaseInsensitive) == 0) {
            current = m_tiles->item(i);
        }
    }
    // The key may belong to a soundtrack that is gone. The selection then falls back to the first
    // tile, while the saved choice stays unchanged.
    if (current == nullptr && m_tiles->count() > 0) {
        current = m_tiles->item(0);
    }
    if (current != nullptr) {
        m_tiles->setCurrentItem(current);
        m_tiles->scrollToItem(current, QAbstractItemView::PositionAtCenter);
    }
}

// Creates the rows for the game's stages and screens in both lists, without songs;
// refreshSlotItems() adds those from the plan. An unknown game leaves both lists empty.
void JukeboxPage::fillSlots() {
    m_overview->clear();
    m_slots->clear();
    const jukebox::CatalogGame* game = jukebox::gameCatalog(m_gameId);
    if (game == nullptr) {
        return;
    }
    fillSlotList(game->slotList);
    // Screens first, then stages, each in catalogue order.
    for (const bool screens : {true, false}) {
        for (const jukebox::Slot& slot : game->slotList) {
            // A negative arena marks a screen. A slot with arena -1 is taken in the first pass and
            // skipped in the second; one with arena 3 the other way round, so no slot appears
            // twice.
            if ((slot.arena < 0) != screens) {
                continue;
            }
            jukebox::addSlotItem(m_overview, slot);
        }
    }
}

// Recomputes the plan and rewrites everything derived from it. The plan comes first because the
// slot rows and the warning read it. Nothing is saved or applied here, so it can be called
// whenever the configuration or the soundtracks may have changed.
void JukeboxPage::refresh() {
    m_plan = jukebox::buildPlan(m_gameId, m_config, m_soundtracks);
    const QString id = jukebox::setSoundtrack(m_config.set);
    // Stays null for the original music, for playlists and for the shuffle over all soundtracks,
    // since none of these stands for a single soundtrack.
    const jukebox::Soundtrack* soundtrack = id.isEmpty() || id == QLatin1String("*")
                                                ? nullptr
                                                : jukebox::findSoundtrack(m_soundtracks, id);
    refreshTiles(soundtrack);
    refreshTexts(soundtrack);
    refreshSlotItems(m_slots);
    refreshSlotItems(m_overview);
    fillSongs();
    m_tiles->viewport()->update();
    m_slots->viewport()->update();
    m_overview->viewport()->update();
    // Notes of the plan are shown one per line, and the label takes no space when there are none.
    m_warning->setText(m_plan.notes.join(QLatin1Char('\n')));
    m_warning->setVisible(!m_plan.notes.isEmpty());
}

void JukeboxPage::refreshTiles(const jukebox::Soundtrack*) {
    const QString& set = m_config.set;
    const QString id = jukebox::setSoundtrack(set);
    for (int i = 0; i < m_tiles->count(); ++i) {
        QListWidgetItem* item = m_tiles->item(i);
        const QString key = item->data(KEY).toString();
        QString subtitle;
        bool active = false;
        if (key == QLatin1String("own")) {
            subtitle = tr("The game's own");
            active = set == QLatin1String("own");
        } else if (key == QLatin1String("all")) {
            subtitle = tr("Shuffle");
            active = set == QLatin1String("shuffle:*");
        } else if (key.startsWith(QLatin1String("sound:"))) {
            // Dropping the six characters of "sound:" leaves the id. The tile counts as active for
            // a preset and for a shuffle of that soundtrack; the subtitle tells which of the two
            // it is.
            active = !id.isEmpty() && id.compare(key.mid(6), Qt::CaseInsensitive) == 0;
            subtitle = !active                                     ? tr("Preset · Shuffle")
                       : set.startsWith(QLatin1String("shuffle:")) ? tr("Shuffle")
                                                                   : tr("Preset");
        } else {
            subtitle = tr("Playlist");
            // The remaining tiles are the playlists, whose keys are spelled exactly like the set.
            active = set == key;
        }
        item->setData(SUBTITLE, subtitle);
        item->setData(ACTIVE, active);
    }
}

void JukeboxPage::refreshTexts(const jukebox::Soundtrack* soundtrack) {
    const QString& set = m_config.set;
    const int playlist = jukebox::playlistIndex(set);
    // When the chosen soundtrack is not in the scanned list, its id stands in for the title in the
    // texts below.
    const QString name = soundtrack != nullptr ? soundtrack->title : jukebox::setSoundtrack(set);
    if (set == QLatin1String("own")) {
        m_description->setText(tr("The game's own music, everywhere."));
    } else if (set == QLatin1String("shuffle:*")) {
        m_description->setText(tr("Play while listening to music from every soundtrack in the "
                                  "folder, shuffled: new songs each time the game starts."));
    } else if (playlist >= 0) {
        m_description->setText(tr("The background music is set to My Playlist %1: a song from any "
                                  "game for each stage and menu.")
                                   .arg(playlist + 1));
    } else if (set.startsWith(QLatin1String("shuffle:"))) {
        m_description->setText(tr("Play the game while listening to the music from %1, shuffled: "
                                  "new songs each time the game starts.")
                                   .arg(name));
    } else {
        m_description->setText(tr("Play the game while listening to the music from %1: each stage "
                                  "gets the song that fits it best, the menus its own menu and "
                                  "select-screen music.")
                                   .arg(name));
    }
    m_cardTitle->setText(jukebox::describeChoice(set, m_soundtracks).toUpper());
    m_editButton->setVisible(playlist >= 0);
    // The playlist index counts from 0 while the tiles count from 1, so index 1 reads as My
    // Playlist 2. For other sets the index is negative, and the button has just been hidden.
    m_editButton->setText(tr("Edit My Playlist %1").arg(playlist + 1));
    // Copying makes sense for presets and shuffles: a playlist can be edited directly, and the
    // original music has no songs to copy.
    m_copyButton->setVisible(playlist < 0 && set != QLatin1String("own"));
    m_overview->setToolTip(playlist < 0 ? tr("Click one to hear its song")
                                        : tr("Click a stage or menu to pick its song"));
    m_editorTitle->setText(playlist >= 0 ? tr("MY PLAYLIST %1").arg(playlist + 1) : QString());
}

// Serves both the editor's slot list and the overview, as their items use the same roles. Rows
// flagged as headings carry no slot and are skipped.
void JukeboxPage::refreshSlotItems(QListWidget* list) {
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (item->data(HEADING).toBool()) {
            continue;
        }
        const jukebox::PlanSlot* slot = m_plan.find(item->data(KEY).toString());
        // A slot missing from the plan and one with an empty song path are treated alike: the
        // game's own music plays there.
        const bool hasSong = slot != nullptr && !slot->songPath.isEmpty();
        QString second = tr("Original music");
        if (!item->data(CHANGEABLE).toBool()) {
            second = tr("Original music (cannot be changed yet)");
        } else if (hasSong) {
            const jukebox::Soundtrack* soundtrack =
                jukebox::findSoundtrack(m_soundtracks, slot->soundtrack);
            // Both values go into one arg call, which replaces them in a single pass; a song title
            // that contains %1 therefore stays as it is.
            second = QStringLiteral("%1 / %2").arg(
                soundtrack != nullptr ? soundtrack->label : slot->soundtrack, slot->songTitle);
        }
        item->setData(SECOND_LINE, second);
        item->setData(SONG_PATH, slot != nullptr ? slot->songPath : QString());
        // The test for a song comes first, because an empty path would otherwise equal the
        // preview's file name when nothing is playing and mark the row.
        item->setData(PLAYING, hasSong && slot->songPath == m_preview.currentFile());
    }
}

void JukeboxPage::chooseSet(const QString& set) {
    // A new draw is made only when switching to a different shuffle; choosing the same one again
    // keeps its draw. Setting the lowest bit turns a drawn 6 into 7.
    if (set.startsWith(QLatin1String("shuffle:")) && set != m_config.set) {
        m_config.shuffleDraw = QRandomGenerator64::global()->generate() | 1u; // never 0
    }
    m_config.set = set;
    saveAndScheduleApply();
}

// The common end of each change to the choice. The request sent later passes only the game id, so
// the configuration is stored first; the refresh then shows the new plan at once, ahead of the
// delayed apply.
void JukeboxPage::saveAndScheduleApply() {
    jukebox::saveConfig(m_gameId, m_config);
    refresh();
    m_status->setText(tr("Applying in a moment…"));
    m_applyTimer.start();
}

// Maps the tile's key to a set. The original music, the full shuffle and the playlists take effect
// at once, while a soundtrack opens a menu because it can be used in two ways.
void JukeboxPage::onTileClicked(QListWidgetItem* item) {
    const QString key = item->data(KEY).toString();
    if (key == QLatin1String("own")) {
        chooseSet(QStringLiteral("own"));
    } else if (key == QLatin1String("all")) {
        chooseSet(QStringLiteral("shuffle:*"));
    } else if (key.startsWith(QLatin1String("playlist:"))) {
        // The first click chooses the playlist; a click on the chosen one edits it.
        const bool chosen = m_config.set == key;
        // Whether the playlist was already chosen had to be read before this call, since
        // afterwards the set equals the key in either case.
        chooseSet(key);
        if (chosen) {
            openEditor(QString());
        }
    } else if (key.startsWith(QLatin1String("sound:"))) {
        // The id is copied and the tile's rectangle taken before the menu opens. The menu runs its
        // own event loop, in which the strip may be rebuilt and this item deleted.
        const QString id = key.mid(6);
        QMenu menu(this);
        QAction* preset = menu.addAction(tr("Preset: each stage gets the song that fits it best"));
        QAction* shuffle = menu.addAction(tr("Shuffle: new songs each time the game starts"));
        preset->setCheckable(true);
        shuffle->setCheckable(true);
        preset->setChecked(
            m_config.set.compare(QStringLiteral("preset:") + id, Qt::CaseInsensitive) == 0);
        shuffle->setChecked(
            m_config.set.compare(QStringLiteral("shuffle:") + id, Qt::CaseInsensitive) == 0);
        // Puts the keyboard focus of the menu on the entry in use, or on the preset when neither
        // is.
        menu.setActiveAction(shuffle->isChecked() ? shuffle : preset);
        const QRect tile = m_tiles->visualItemRect(item);
        // Opens over the lower part of the picture, 16 pixels in and 136 down. Dismissing the menu
        // returns null, which matches neither action, so the choice stays as it was.
        QAction* chosen =
            menu.exec(m_tiles->viewport()->mapToGlobal(QPoint(tile.left() + 16, tile.top() + 136)));
        if (chosen == preset) {
            chooseSet(QStringLiteral("preset:") + id);
        } else if (chosen == shuffle) {
            chooseSet(QStringLiteral("shuffle:") + id);
        }
    }
}

// A playlist can be changed slot by slot, so a click opens the editor at that slot; in the other
// sets the songs are fixed and a click plays or stops the slot's song.
void JukeboxPage::onOverviewAction(QListWidgetItem* item) {
    if (jukebox::playlistIndex(m_config.set) < 0) {
        togglePreview(item->data(SONG_PATH).toString());
    } else {
        openEditor(item->data(KEY).toString());
    }
}

void JukeboxPage::onApplyProgress(const QString& gameId, int done, int total, const QString& what) {
    if (gameId != m_gameId) {
        return;
    }
    // The count starts at 0, so the first of five songs is shown as 1 of 5.
    m_status->setText(tr("Preparing %1 of %2: %3").arg(done + 1).arg(total).arg(what));
    // Prevents a second request by hand while one is being worked on; onApplyFinished() enables
    // the button again.
    m_applyNow->setEnabled(false);
}

void JukeboxPage::onApplyFinished(const QString& gameId, bool ok, const QString& message) {
    // Logged before the game is compared, so results for games that are not on screen are recorded
    // too.
    launcherLog(QStringLiteral("jukebox: %1: %2").arg(gameId, message));
    if (gameId != m_gameId) {
        return;
    }
    m_status->setText(message);
    // The style sheet picks the colour by object name. Qt does not reapply it when the name
    // changes, hence the unpolish and polish that follow.
    m_status->setObjectName(ok ? QStringLiteral("Muted") : QStringLiteral("Warning"));
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    m_applyNow->setEnabled(true);
}

// Takes over a configuration changed outside this page. It only reloads and refreshes: saving or
// scheduling from here would answer a change with another apply.
void JukeboxPage::onConfigChanged(const QString& gameId) {
    if (gameId != m_gameId) {
        return;
    }
    m_config = jukebox::loadConfig(gameId);
    refresh();
}

void JukeboxPage::chooseMusicFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Music folder"), jukebox::musicFolder(), QFileDialog::ShowDirsOnly);
    // The dialog returns an empty string when it is cancelled; the old folder then stays.
    if (folder.isEmpty()) {
        return;
    }
    // Stored before the scan, because rescan() asks for the folder again instead of taking it as
    // an argument.
    jukebox::setMusicFolder(folder);
    rescan();
    saveAndScheduleApply();
}

void JukeboxPage::openMusicFolder() {
    const QString folder = jukebox::musicFolder();
    // Creates the folder with its parents when it is missing, so the file manager has something to
    // open; an existing folder is left as it is.
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
