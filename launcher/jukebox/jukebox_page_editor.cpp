// The music page's playlist editor (its second view) and the page's song previews.

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

#include "launcher/jukebox/item_delegates.h"
#include "launcher/jukebox/jukebox_page.h"
#include "launcher/jukebox/jukebox_page_items.h"

namespace {

using namespace jukebox::roles;

// The left part of a song row, where the delegate draws the play triangle: a click there
// previews instead of choosing.
constexpr int PLAY_AREA = 38;

// The list is created without a parent and gets one when its layout is attached to the view.
QListWidget* makeEditorList(QAbstractItemDelegate* delegate) {
    auto* list = new QListWidget;
    list->setItemDelegate(delegate);
    // setItemDelegate() doesn't take ownership, so without this parent the delegate would outlive
    // the list and leak.
    delegate->setParent(list);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Mouse tracking delivers moves with no button held, which together with the hover attribute
    // lets rows react to the pointer.
    list->setMouseTracking(true);
    list->viewport()->setAttribute(Qt::WA_Hover);
    return list;
}

// The stage test comes first, so a slot with an arena number is a stage whatever its screen says,
// and arena 0 counts too. A screen without a case of its own falls under the menus.
QString slotHeading(const jukebox::Slot& slot) {
    if (slot.arena >= 0) {
        return QObject::tr("STAGES");
    }
    if (slot.screen == QLatin1String("finish")) {
        return QObject::tr("KNOCKOUT");
    }
    if (slot.screen == QLatin1String("zendrak")) {
        return QStringLiteral("ZENDRAK");
    }
    return QObject::tr("MENUS");
}

// "4:06" for 245.6 s (rounded half up); empty for an unknown length.
QString lengthText(double seconds) {
    // Written as a negation so that NaN is caught as well; "seconds <= 0" would let it through to
    // the integer cast.
    if (!(seconds > 0)) {
        return {};
    }
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and reads
    // "1:00" instead of "0:60".
    const auto whole = static_cast<long long>(std::floor(seconds + 0.5));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// A kind not listed here gives an empty text, so the row carries no kind label.
QString kindText(const QString& kind) {
    if (kind == QLatin1String("select")) {
        return QObject::tr("select screen");
    }
    if (kind == QLatin1String("menu")) {
        return QObject::tr("menu");
    }
    if (kind == QLatin1String("theme")) {
        return QObject::tr("theme");
    }
    if (kind == QLatin1String("stinger")) {
        return QObject::tr("sting");
    }
    if (kind == QLatin1String("variant")) {
        return QObject::tr("variant");
    }
    return {};
}

// The reference of the song a plan slot plays, "own" when it plays the game's own music.
QString planReference(const jukebox::PlanSlot* slot) {
    // Null is accepted so that the result of m_plan.find() can be passed in unchecked.
    if (slot == nullptr || slot->songPath.isEmpty()) {
        return QStringLiteral("own");
    }
    return jukebox::songRef(slot->soundtrack, slot->songPath);
}

// QMenu::exec() wants screen coordinates; y = height is just below the widget, so a menu opens
// under its button.
QPoint bottomLeft(QWidget* widget) {
    return widget->mapToGlobal(QPoint(0, widget->height()));
}

} // namespace

// Creates the widgets and connections but fills no list. Slots come from fillSlotList(), tabs from
// fillTabs() and songs from fillSongs().
void JukeboxPage::buildEditorView(QWidget* view) {
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    auto* back = new QPushButton(tr("◀  Back"));
    back->setToolTip(tr("Back to the music sets"));
    top->addWidget(back);
    top->addSpacing(10);
    m_editorTitle = jukebox::plainLabel(QString(), "Big");
    top->addWidget(m_editorTitle);
    top->addStretch();
    m_fillButton = new QPushButton(tr("Fill from a soundtrack"));
    m_fillButton->setToolTip(tr("Every stage and menu of this playlist gets a soundtrack's preset "
                                "song; then change any"));
    top->addWidget(m_fillButton);
    auto* resetAllButton = new QPushButton(tr("Reset all"));
    resetAllButton->setToolTip(
        tr("Every stage and menu of this playlist plays the game's own music again"));
    top->addWidget(resetAllButton);
    layout->addLayout(top);

    auto* lists = new QHBoxLayout;
    lists->setSpacing(14);
    m_slots = makeEditorList(new jukebox::SlotDelegate);
    m_slots->setMinimumWidth(300);
    // The stretch factors 5 here and 6 for the song column share the width: of 1114 pixels, 14 are
    // spacing, about 500 go to the slots and 600 to the songs.
    lists->addWidget(m_slots, 5);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_tabs = jukebox::setupStrip(new QListWidget);
    m_tabs->setItemDelegate(new jukebox::TabDelegate(m_tabs));
    m_tabs->setFixedHeight(48);
    column->addWidget(m_tabs);
    m_songTitle = jukebox::plainLabel(QString(), "Big");
    column->addWidget(m_songTitle);
    m_songs = makeEditorList(new jukebox::SongDelegate);
    column->addWidget(m_songs, 1);
    lists->addLayout(column, 6);
    layout->addLayout(lists, 1);

    auto* bottom = new QHBoxLayout;
    QLabel* hint = jukebox::plainLabel(
        tr("You can choose individual songs from each game: pick a stage or menu on the left, "
           "then click a song (▶ plays it first)."),
        "Muted");
    hint->setStyleSheet(QStringLiteral("color: #67C6D9;"));
    hint->setWordWrap(true);
    bottom->addWidget(hint, 1);
    auto* reset = new QPushButton(tr("Reset"));
    reset->setToolTip(tr("The stage or menu picked on the left plays the game's own music again"));
    bottom->addWidget(reset);
    m_playButton = new QPushButton(tr("▶  Play"));
    m_playButton->setToolTip(tr("Hear the song picked on the right"));
    bottom->addWidget(m_playButton);
    layout->addLayout(bottom);

    connect(back, &QPushButton::clicked, this, [this] { backToSets(); });
    // Filling or clearing the list also moves the current item, so the flag keeps a half-built
    // list from driving the tabs and songs.
    connect(m_slots, &QListWidget::currentItemChanged, this, [this] {
        if (!m_rebuilding) {
            onSlotChanged();
        }
    });
    connect(m_tabs, &QListWidget::currentRowChanged, this, [this] {
        if (!m_rebuilding) {
            fillSongs();
        }
    });
    // The clock restarts before the click is handled, so an activation caused by the same click
    // finds it already running.
    connect(m_songs, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_clickClock.restart();
        onSongClicked(item, true);
    });
    // Activation also comes from the keyboard, where the pointer may be anywhere; passing false
    // skips the play area test.
    connect(m_songs, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (clickActs()) {
            onSongClicked(item, false);
        }
    });
    // The row for the game's own music has no SONG_FILE, so the empty path makes togglePreview()
    // do nothing.
    connect(m_playButton, &QPushButton::clicked, this, [this] {
        if (m_songs->currentItem() != nullptr) {
            togglePreview(m_songs->currentItem()->data(SONG_FILE).toString());
        }
    });
    connect(reset, &QPushButton::clicked, this, [this] { assignSong(QStringLiteral("own")); });
    connect(resetAllButton, &QPushButton::clicked, this, [this] { resetAll(); });
    connect(m_fillButton, &QPushButton::clicked, this, [this] { showFillMenu(); });
}

// Appends without clearing, so the caller must start with an empty list. A heading is added
// whenever it differs from the previous slot's, which means slots must arrive grouped: stage,
// finish, stage would show STAGES twice.
void JukeboxPage::fillSlotList(const QList<jukebox::Slot>& catalogSlots) {
    QString lastHeading;
    for (const jukebox::Slot& slot : catalogSlots) {
        const QString heading = slotHeading(slot);
        if (heading != lastHeading) {
            auto* item = new QListWidgetItem(heading, m_slots);
            item->setData(HEADING, true);
            item->setFlags(Qt::NoItemFlags); // neither selectable nor enabled
            lastHeading = heading;
        }
        jukebox::addSlotItem(m_slots, slot);
    }
}

// Empty when no row or a heading is current; assignSong() relies on that to refuse the change.
QString JukeboxPage::currentSlotKey() const {
    const QListWidgetItem* item = m_slots->currentItem();
    if (item == nullptr || item->data(HEADING).toBool()) {
        return {};
    }
    return item->data(KEY).toString();
}

// Empty stands both for the Original tab and for no tab at all, and fillSongs() shows the game's
// own music in either case.
QString JukeboxPage::currentTabId() const {
    const QListWidgetItem* item = m_tabs->currentItem();
    return item != nullptr ? item->data(KEY).toString() : QString();
}

// Worked out from m_config.set on each call, so a change of set redirects later edits to the new
// playlist.
jukebox::Playlist* JukeboxPage::editedPlaylist() {
    const int index = jukebox::playlistIndex(m_config.set);
    return index >= 0 ? &m_config.playlists[static_cast<std::size_t>(index)] : nullptr;
}

void JukeboxPage::fillTabs() {
    // Read before clear(), which deletes the items holding the key.
    const QString remembered = currentTabId();
    // Blocks currentRowChanged, so the songs are not refilled here; the caller must call
    // fillSongs() if the tab may have changed.
    const QSignalBlocker blocker(m_tabs);
    m_tabs->clear();
    auto* original = new QListWidgetItem(tr("Original"), m_tabs);
    original->setData(KEY, QString());
    original->setToolTip(tr("The game's own music"));
    for (const jukebox::Soundtrack& soundtrack : m_soundtracks) {
        auto* item = new QListWidgetItem(soundtrack.label, m_tabs);
        item->setData(KEY, soundtrack.id);
        // Tooltips detect rich text, so an unescaped "<" in a title could be taken for markup.
        item->setToolTip(soundtrack.title.toHtmlEscaped());
    }
    // Original stays selected when the remembered soundtrack is no longer in the list.
    QListWidgetItem* current = original;
    if (!remembered.isEmpty()) {
        for (int i = 0; i < m_tabs->count(); ++i) {
            if (m_tabs->item(i)->data(KEY).toString() == remembered) {
                current = m_tabs->item(i);
            }
        }
    }
    m_tabs->setCurrentItem(current);
}

void JukeboxPage::fillSongs() {
    // Keeps the selection over a rebuild by key, since clear() deletes the item itself.
    const QString remembered = m_songs->currentItem() != nullptr
                                   ? m_songs->currentItem()->data(KEY).toString()
                                   : QString();
    const QSignalBlocker blocker(m_songs);
    m_songs->clear();
    // Taken from the plan rather than the playlist, so the mark shows the song the slot is planned
    // to play.
    const QString currentRef = planReference(m_plan.find(currentSlotKey()));
    const QString tabId = currentTabId();
    if (tabId.isEmpty()) {
        m_songTitle->setText(tr("ORIGINAL MUSIC"));
        auto* item = new QListWidgetItem(tr("The game's own music"), m_songs);
        item->setData(KEY, QStringLiteral("own"));
        item->setData(SONG_LABEL, jukebox::gameTitle(m_gameId));
        item->setData(SONG_CURRENT, currentRef == QLatin1String("own"));
    } else {
        const jukebox::Soundtrack* soundtrack = jukebox::findSoundtrack(m_soundtracks, tabId);
        if (soundtrack == nullptr) {
            return;
        }
        m_songTitle->setText(soundtrack->title.toUpper());
        for (const jukebox::Track& track : soundtrack->tracks) {
            auto* item = new QListWidgetItem(track.title, m_songs);
            const QString ref = jukebox::songRef(soundtrack->id, track.path);
            item->setData(KEY, ref);
            item->setData(SONG_FILE, track.path);
            item->setData(SONG_LABEL, soundtrack->label);
            item->setData(SONG_LENGTH, lengthText(track.seconds));
            item->setData(SONG_KIND, kindText(track.kind));
            item->setData(SONG_CURRENT, ref.compare(currentRef, Qt::CaseInsensitive) == 0);
            // New rows start unmarked, and onPreviewStateChanged() only reaches rows present when
            // the state changes, so a running preview must be marked again here.
            item->setData(PLAYING, track.path == m_preview.currentFile());
            item->setToolTip(QDir::toNativeSeparators(track.path).toHtmlEscaped());
        }
    }
    for (int i = 0; i < m_songs->count(); ++i) {
        QListWidgetItem* item = m_songs->item(i);
        // With nothing remembered, the slot's current song is selected. Otherwise only the same
        // key is, so after a switch to a tab without that song no row is selected.
        if (remembered.isEmpty() ? item->data(SONG_CURRENT).toBool()
                                 : item->data(KEY).toString() == remembered) {
            m_songs->setCurrentItem(item);
        }
    }
}

// Brings the tabs and songs in line with the picked slot. The tab must be set first, because
// fillSongs() lists the songs of the current tab.
void JukeboxPage::onSlotChanged() {
    const jukebox::PlanSlot* slot = m_plan.find(currentSlotKey());
    // An empty id matches the Original tab's empty key, so a slot without a song leads there even
    // if it names a soundtrack.
    const QString soundtrack =
        slot != nullptr && !slot->songPath.isEmpty() ? slot->soundtrack : QString();
    {
        // Without the blocker the tab change would fill the songs once already, before the old
        // selection is dropped.
        const QSignalBlocker blocker(m_tabs);
        for (int i = 0; i < m_tabs->count(); ++i) {
            if (m_tabs->item(i)->data(KEY).toString().compare(soundtrack, Qt::CaseInsensitive) ==
                0) {
                m_tabs->setCurrentRow(i);
            }
        }
    }
    {
        // Forgets the previous slot's song; otherwise fillSongs() would restore that row instead
        // of selecting the new slot's song.
        const QSignalBlocker blocker(m_songs);
        m_songs->setCurrentItem(nullptr);
    }
    fillSongs();
    for (int i = 0; i < m_songs->count(); ++i) {
        QListWidgetItem* item = m_songs->item(i);
        if (item->data(SONG_CURRENT).toBool()) {
            m_songs->setCurrentItem(item);
            m_songs->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        }
    }
    if (m_tabs->currentItem() != nullptr) {
        m_tabs->scrollToItem(m_tabs->currentItem());
    }
}

// An empty key picks the first slot below a heading, and a key that isn't found leaves the
// selection as it was. Does nothing unless the chosen set is a playlist.
void JukeboxPage::openEditor(const QString& key) {
    if (editedPlaylist() == nullptr) {
        return;
    }
    m_views->setCurrentIndex(1);
    QListWidgetItem* found = nullptr;
    for (int i = 0; i < m_slots->count(); ++i) {
        QListWidgetItem* item = m_slots->item(i);
        if (item->data(HEADING).toBool()) {
            continue;
        }
        if (key.isEmpty()) {
            found = item;
            break;
        }
        if (item->data(KEY).toString() == key) {
            found = item;
        }
    }
    if (found != nullptr) {
        // The signal is held back because onSlotChanged() is called below in any case, also when
        // the row was already current and no signal would come.
        const QSignalBlocker blocker(m_slots);
        m_slots->setCurrentItem(found);
        m_slots->scrollToItem(found, QAbstractItemView::PositionAtCenter);
    }
    onSlotChanged();
    m_slots->setFocus(Qt::OtherFocusReason);
}

// Nothing needs saving here, since each edit has already called saveAndScheduleApply().
void JukeboxPage::backToSets() {
    m_views->setCurrentIndex(0);
    m_tiles->setFocus(Qt::OtherFocusReason);
}

void JukeboxPage::onSongClicked(QListWidgetItem* item, bool fromClick) {
    const QString file = item->data(SONG_FILE).toString();
    if (fromClick && !file.isEmpty()) {
        // itemClicked carries no position, so the pointer is read and mapped into the viewport.
        // With a row starting at x = 0, a click at 37 previews and one at 38 chooses the song.
        const QPoint at = m_songs->viewport()->mapFromGlobal(QCursor::pos());
        if (at.x() < m_songs->visualItemRect(item).left() + PLAY_AREA) {
            togglePreview(file);
            return;
        }
    }
    assignSong(item->data(KEY).toString());
}

// The playing file stops, another one starts at once. Row marks and the button text are left to
// onPreviewStateChanged().
void JukeboxPage::togglePreview(const QString& file) {
    if (file.isEmpty()) {
        return;
    }
    if (file == m_preview.currentFile()) {
        m_preview.stop();
    } else {
        m_preview.play(file);
    }
}

void JukeboxPage::onPreviewStateChanged(bool playing, const QString& file) {
    // The two lists keep the path under different roles, hence the parameter. Each row is
    // rewritten, which also clears the mark of the file played before.
    const auto mark = [&](QListWidget* list, int fileRole) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            item->setData(PLAYING,
                          playing && !file.isEmpty() && item->data(fileRole).toString() == file);
        }
    };
    mark(m_songs, SONG_FILE);
    mark(m_overview, SONG_PATH);
    m_playButton->setText(playing ? tr("■  Stop") : tr("▶  Play"));
}

void JukeboxPage::assignSong(const QString& reference) {
    jukebox::Playlist* playlist = editedPlaylist();
    const jukebox::CatalogGame* game = jukebox::gameCatalog(m_gameId);
    const QString key = currentSlotKey();
    // The lookup runs only with an editable playlist, a known game and a real slot row, so one
    // null test covers all the failures.
    const jukebox::Slot* slot = playlist != nullptr && game != nullptr && !key.isEmpty()
                                    ? jukebox::findSlot(*game, key)
                                    : nullptr;
    if (slot == nullptr) {
        return;
    }
    // A slot without a bank can't take another song, so the reason is shown and nothing is saved.
    // Resetting it to "own" still passes.
    if (slot->bank.isEmpty() && reference != QLatin1String("own")) {
        m_status->setText(tr("%1 keeps the game's own music: %2.").arg(slot->name, slot->why));
        return;
    }
    // The game's own music is the absence of an entry, never a stored "own".
    if (reference == QLatin1String("own")) {
        playlist->remove(key);
    } else {
        playlist->insert(key, reference);
    }
    saveAndScheduleApply();
}

void JukeboxPage::resetAll() {
    jukebox::Playlist* playlist = editedPlaylist();
    if (playlist == nullptr) {
        return;
    }
    // An empty playlist is enough, because a slot without an entry plays the game's own music. The
    // other playlists keep theirs.
    playlist->clear();
    saveAndScheduleApply();
}

void JukeboxPage::showFillMenu() {
    const int playlist = jukebox::playlistIndex(m_config.set);
    if (playlist < 0) {
        return;
    }
    QMenu menu(this);
    for (const jukebox::Soundtrack& soundtrack : m_soundtracks) {
        QAction* action = menu.addAction(soundtrack.title);
        // The id is copied because exec() runs an event loop in which m_soundtracks may change;
        // fillFromSoundtrack() looks it up again.
        const QString id = soundtrack.id;
        connect(action, &QAction::triggered, this,
                [this, playlist, id] { fillFromSoundtrack(playlist, id); });
    }
    menu.exec(bottomLeft(m_fillButton));
}

void JukeboxPage::fillFromSoundtrack(int playlist, const QString& soundtrackId) {
    const jukebox::Soundtrack* soundtrack = jukebox::findSoundtrack(m_soundtracks, soundtrackId);
    if (soundtrack == nullptr || playlist < 0 || playlist > 2) {
        return; // the folder no longer has it
    }
    // Replaces the whole playlist instead of merging, so earlier choices are lost and slots
    // without a preset song return to the game's own music.
    m_config.playlists[static_cast<std::size_t>(playlist)] =
        jukebox::presetSongs(m_gameId, *soundtrack);
    saveAndScheduleApply();
}

void JukeboxPage::showCopyMenu() {
    QMenu menu(this);
    for (int n = 1; n <= 3; ++n) {
        QAction* action = menu.addAction(tr("My Playlist %1").arg(n));
        // Labels count from 1 and indexes from 0: "My Playlist 2" passes 1, which is stored as the
        // set "playlist:2".
        connect(action, &QAction::triggered, this, [this, n] { copyIntoPlaylist(n - 1); });
    }
    menu.exec(bottomLeft(m_copyButton));
}

void JukeboxPage::copyIntoPlaylist(int index) {
    if (index < 0 || index > 2) {
        return;
    }
    // The songs playing now, drawn once: later shuffle draws leave the copy as it is.
    jukebox::Playlist copy;
    for (const jukebox::PlanSlot& slot : m_plan.slotList) {
        // Slots with the game's own music are left out, in keeping with the rule that "own" is
        // never stored.
        if (!slot.songPath.isEmpty()) {
            copy.insert(slot.key, planReference(&slot));
        }
    }
    m_config.playlists[static_cast<std::size_t>(index)] = copy;
    // The set must change before openEditor(), which looks up the playlist to edit from it.
    m_config.set = QStringLiteral("playlist:%1").arg(index + 1);
    {
        // The set is already stored, so the tile is only moved to match, without signalling
        // another choice.
        const QSignalBlocker blocker(m_tiles);
        for (int i = 0; i < m_tiles->count(); ++i) {
            if (m_tiles->item(i)->data(KEY).toString() == m_config.set) {
                m_tiles->setCurrentRow(i);
            }
        }
    }
    saveAndScheduleApply();
    openEditor(QString());
}
