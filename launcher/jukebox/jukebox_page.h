/*
 * A page of two stacked views that share one state: index 0 of m_views shows the music sets and
 * index 1 the playlist editor. An edit in the editor changes m_config and then calls
 * saveAndScheduleApply(), while the song marked as current is read from m_plan. Picking a slot
 * selects its soundtrack tab, and the tab decides which songs are listed. Previews run beside this
 * through m_preview and change neither the configuration nor the plan.
 */
#pragma once

// The music page: the game's music set, what plays on every stage and screen, song previews,
// the music folder and the conversion's progress.

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include "launcher/core/page.h"
#include "launcher/jukebox/catalog.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/preview.h"
#include "launcher/jukebox/soundtrack.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;

class JukeboxPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JukeboxPage)

public:
    explicit JukeboxPage(QWidget* parent = nullptr);
    ~JukeboxPage() override;

    void setGameId(const QString& id) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSetsView(QWidget* view);
    void buildEditorView(QWidget* view);
    void connectService();
    void rescan();
    void fillTiles(bool followSet);
    void addTile(const QString& key, const QString& title, const QPixmap& picture);
    void fillSlots();
    void refresh();
    void refreshTiles(const jukebox::Soundtrack* soundtrack);
    void refreshTexts(const jukebox::Soundtrack* soundtrack);
    void refreshSlotItems(QListWidget* list);
    void chooseSet(const QString& set);
    void saveAndScheduleApply();
    void onTileClicked(QListWidgetItem* item);
    void onOverviewAction(QListWidgetItem* item);
    void onApplyProgress(const QString& gameId, int done, int total, const QString& what);
    void onApplyFinished(const QString& gameId, bool ok, const QString& message);
    void onConfigChanged(const QString& gameId);
    void onPreviewStateChanged(bool playing, const QString& file);
    void togglePreview(const QString& file);

    // The playlist editor (view 1).
    void fillSlotList(const QList<jukebox::Slot>& catalogSlots);
    void fillTabs();
    void fillSongs();
    void onSlotChanged();
    void openEditor(const QString& key);
    void backToSets();
    // fromClick is true only for a mouse click, when the pointer position can tell a preview from
    // a choice.
    void onSongClicked(QListWidgetItem* item, bool fromClick);
    void assignSong(const QString& reference);
    void resetAll();
    void showFillMenu();
    void fillFromSoundtrack(int playlist, const QString& soundtrackId);
    void showCopyMenu();
    void copyIntoPlaylist(int index);
    QString currentSlotKey() const;
    QString currentTabId() const;
    // Points into m_config.playlists, so the page keeps ownership; null when the chosen set is not
    // a playlist.
    jukebox::Playlist* editedPlaylist();
    void chooseMusicFolder();
    void openMusicFolder();
    bool clickActs();

    QList<jukebox::Soundtrack> m_soundtracks;
    jukebox::Config m_config;
    jukebox::Plan m_plan;
    jukebox::Preview m_preview;
    QTimer m_applyTimer;
    // Restarted on a song click, because Qt can report one click both as clicked and as activated;
    // the activation handler asks clickActs() first.
    QElapsedTimer m_clickClock;
    // Starts true so that the slot and tab handlers ignore the selection signals sent while the
    // lists are first filled.
    bool m_rebuilding = true;

    QStackedWidget* m_views = nullptr;
    QListWidget* m_tiles = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_cardTitle = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QListWidget* m_overview = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_applyNow = nullptr;

    // Set by buildEditorView() and owned by Qt's parent chain. They are null before that call, so
    // no other editor method may run earlier.
    QLabel* m_editorTitle = nullptr;
    QPushButton* m_fillButton = nullptr;
    QListWidget* m_slots = nullptr;
    QListWidget* m_tabs = nullptr;
    QLabel* m_songTitle = nullptr;
    QListWidget* m_songs = nullptr;
    QPushButton* m_playButton = nullptr;
};
