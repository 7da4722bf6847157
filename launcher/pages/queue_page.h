/*
 * Declares one page class that serves both kinds of search, told apart by a flag given at
 * construction. Choices on the page go straight to the settings, and a search gathers them into
 * one request for the match controller. The controller's and the server's signals then come back
 * to the page and refresh its buttons, status and cards, so the phase is asked for and not kept
 * here. The page must be given a game through setGameId() before a search can start.
 */
#pragma once

// The Ranked and Plemo search pages: mode, fighter and options, the search button that follows
// the match controller, the series card, the queue statistics and the player's record.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QTimer>

#include "launcher/core/page.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/protocol_stats.h"
#include "launcher/rodado/server_client.h"

class CharacterPicker;
class LogView;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QShowEvent;

class QueuePage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueuePage)

public:
    // Both the server and the controller must be valid: the constructor connects to them and reads
    // their state at once.
    QueuePage(bool ranked, ServerClient* server, MatchController* matches,
              QWidget* parent = nullptr);
    ~QueuePage() override;

    bool isRanked() const { return m_ranked; }
    void setGameId(const QString& id) override;
    // An empty mode or fighter means the one now chosen on the page. A name the game does not have
    // is refused with a log line, and false comes back when no search was started.
    bool startSearch(const QString& mode, const QString& fighter);
    void clickFindMatch();

    // Series card and queue statistics.
    void onSeriesChanged(const QJsonObject& series);
    void showSeries();
    void chooseSeriesOption(const QString& choice);
    void leaveSeries();
    bool confirmLeaveSet();
    QString seriesResultText(const QJsonObject& series) const;
    void showQueueStats();

    // Record card and match results.
    void updateRecord();
    void onLoggedIn(const QJsonObject& account);
    void onServerMessage(const QJsonObject& message);
    void onMatchFinished(const QJsonObject& result);

signals:
    void seriesCard(const QJsonObject& series, const QString& title, const QString& score,
                    const QString& info, bool canChoose);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildModeCard();
    QWidget* buildMatchmakingCard();
    QWidget* buildSeriesCard();
    QWidget* buildRecordCard();
    void connectSignals();
    void fillModes();
    void updateFighterChoice();
    void updateButtons();
    void tickSearch();
    void onPhaseChanged(MatchController::Phase phase, const QString& text);
    void onModeChanged();
    void pressSearch();
    // The controller's current search is of this page's kind.
    bool activityIsMine() const;
    // Empty while the mode box has no entries, as before the first setGameId().
    QString currentModeId() const;
    QString modeKey() const;
    QString fighterKey(const QString& modeId) const;
    void appendLog(const QString& line);
    void sendProfileRequest();

    bool m_ranked;
    // Passed in and not created by the page. Later signals and timer ticks use both again, so they
    // have to stay alive as long as it does.
    ServerClient* m_server;
    MatchController* m_matches;

    // The widgets from here on are null until the constructor has run the card builders; nothing
    // may use them earlier.
    QComboBox* m_modes = nullptr;
    QLabel* m_modeDescription = nullptr;
    QCheckBox* m_pickInGame = nullptr;
    CharacterPicker* m_fighters = nullptr;
    QLabel* m_inGameNote = nullptr;
    QWidget* m_matchmakingCard = nullptr;
    QLabel* m_playingLabel = nullptr;
    QLabel* m_countsLabel = nullptr;
    QLabel* m_searchersLabel = nullptr;
    QComboBox* m_region = nullptr;
    QComboBox* m_maxPing = nullptr;
    QCheckBox* m_strict = nullptr;
    QCheckBox* m_practice = nullptr;
    QCheckBox* m_searchAgain = nullptr;
    QCheckBox* m_deathTraps = nullptr;
    QLabel* m_delayNote = nullptr;
    QWidget* m_seriesCard = nullptr;
    QLabel* m_seriesTitle = nullptr;
    QLabel* m_seriesScore = nullptr;
    QLabel* m_seriesInfo = nullptr;
    QPushButton* m_rematch = nullptr;
    QPushButton* m_leave = nullptr;
    QLabel* m_recordTitle = nullptr;
    QLabel* m_eloValue = nullptr;
    QLabel* m_winsValue = nullptr;
    QLabel* m_lossesValue = nullptr;
    QLabel* m_emblem = nullptr;
    QLabel* m_rankLabel = nullptr;
    QPushButton* m_search = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_elapsed = nullptr;
    LogView* m_log = nullptr;

    // Runs only during a search of this page's kind; updateButtons() starts and stops it.
    QTimer m_searchTick;
    QTimer m_seriesTick;
    QElapsedTimer m_seriesClock;
    protocol::Stats m_stats;
    QJsonObject m_snapshot;
    // Empty means that no series is open. Anything else hides the search button, so it must be
    // emptied before a new search can be offered.
    QJsonObject m_series;
    QString m_seriesChoice;
};
