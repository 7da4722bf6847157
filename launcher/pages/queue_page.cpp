// The queue page's layout, options and search.
#include "launcher/pages/queue_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/character_picker.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/log_view.h"
#include "launcher/core/regions.h"
#include "launcher/core/settings.h"
#include "launcher/core/ui_kit.h"

namespace {

// Twice a second, so that the clock, which shows whole seconds, is at most about half a second
// behind.
constexpr int SEARCH_TICK_MS = 500;
constexpr int SERIES_TICK_MS = 1000;
constexpr int LOG_LINES = 4; // the pane shows whole lines only

QString key(const char* name) {
    return QString::fromLatin1(name);
}

} // namespace

// The mode list is still empty when this returns: setGameId() fills it, and with it the fighters,
// the notes and the record.
QueuePage::QueuePage(bool ranked, ServerClient* server, MatchController* matches, QWidget* parent)
    : Page(parent), m_ranked(ranked), m_server(server), m_matches(matches) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 16);
    column->setSpacing(14);
    column->addWidget(
        ranked ? makePageHeader(
                     tr("Ranked Quorl"),
                     tr("Sets against one opponent, the first to win 3 matches takes it: the "
                        "winner of each match keeps their fighter, the loser picks again. Your "
                        "wins and losses count sets, and Elo changes once per set and gives your "
                        "rank. Leaving a set after a match of it has counted loses it. Your "
                        "opponent is revealed once both have accepted."))
               : makePageHeader(tr("Plemo Quorl"),
                                tr("Quick matches against the first compatible player in your "
                                   "region, with a rematch whenever you both want one. Wins and "
                                   "losses are recorded; Elo is not touched.")));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(buildModeCard(), 3);
    auto* right = new QVBoxLayout;
    right->setSpacing(16);
    m_matchmakingCard = buildMatchmakingCard();
    right->addWidget(m_matchmakingCard);
    m_seriesCard = buildSeriesCard();
    right->addWidget(m_seriesCard);
    right->addWidget(buildRecordCard());
    m_search = new QPushButton(tr("FIND MATCH"));
    m_search->setObjectName(QStringLiteral("Primary"));
    m_search->setMinimumHeight(52);
    setLetterSpacing(m_search, 4);
    right->addWidget(m_search);
    auto* statusRow = new QHBoxLayout;
    m_status = makeLabel(tr("Not searching."), "Muted");
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_elapsed = makeLabel(QString(), "Big");
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_elapsed);
    right->addLayout(statusRow);
    right->addStretch(1);
    row->addLayout(right, 2);
    column->addLayout(row, 1);
    m_log = new LogView;
    m_log->setVisibleLines(LOG_LINES);
    column->addWidget(m_log);

    m_searchTick.setInterval(SEARCH_TICK_MS);
    m_seriesTick.setInterval(SERIES_TICK_MS);
    // Has to follow the card builders, since it connects widgets they create. It also follows
    // their initial setChecked() calls, so loading the stored options does not write them back to
    // the settings.
    connectSignals();
    updateButtons();
}

QueuePage::~QueuePage() = default;

// The fighter picker and the in-game note share the lower part of the card with equal stretch;
// updateFighterChoice() shows one of them and hides the other.
QWidget* QueuePage::buildModeCard() {
    QBoxLayout* layout = nullptr;
    QFrame* card = makeCard(tr("Mode and fighter"), &layout);
    m_modes = new QComboBox;
    layout->addWidget(m_modes);
    m_modeDescription = makeLabel(QString(), "Muted");
    m_modeDescription->setWordWrap(true);
    layout->addWidget(m_modeDescription);
    m_pickInGame = new QCheckBox(tr("Pick my fighter on the game's own select screen"));
    m_pickInGame->setChecked(settings::pickInGame());
    layout->addWidget(m_pickInGame);
    m_fighters = new CharacterPicker;
    layout->addWidget(m_fighters, 1);
    m_inGameNote = makeLabel(QString(), "Muted");
    m_inGameNote->setAlignment(Qt::AlignCenter);
    m_inGameNote->setWordWrap(true);
    layout->addWidget(m_inGameNote, 1);
    return card;
}

QWidget* QueuePage::buildMatchmakingCard() {
    QBoxLayout* layout = nullptr;
    QFrame* card = makeCard(tr("Matchmaking"), &layout);
    m_playingLabel = makeLabel(QString());
    m_playingLabel->setTextFormat(Qt::PlainText);
    m_countsLabel = makeLabel(QString(), "Muted");
    m_countsLabel->setTextFormat(Qt::PlainText);
    m_countsLabel->setWordWrap(true);
    m_searchersLabel = makeLabel(QString());
    m_searchersLabel->setWordWrap(true);
    m_searchersLabel->setTextFormat(Qt::PlainText);
    // Hidden from the start, so that the card does not open with empty rows above the choices.
    for (QLabel* label : {m_playingLabel, m_countsLabel, m_searchersLabel}) {
        label->hide();
        layout->addWidget(label);
    }
    auto* choices = new QHBoxLayout;
    m_region = new QComboBox;
    fillRegionCombo(m_region, settings::region());
    m_maxPing = new QComboBox;
    fillMaxPingCombo(m_maxPing, settings::maxPing());
    choices->addWidget(makeLabel(tr("Region")));
    choices->addWidget(m_region, 3);
    choices->addSpacing(8);
    choices->addWidget(makeLabel(tr("Max ping")));
    choices->addWidget(m_maxPing, 2);
    layout->addLayout(choices);
    m_strict = new QCheckBox(tr("Strict: close ratings and my region only"));
    m_strict->setChecked(settings::strict());
    // Hidden on the Plemo page but still created, because connectSignals() and startSearch() use
    // it on both pages.
    m_strict->setVisible(m_ranked);
    layout->addWidget(m_strict);
    m_practice = new QCheckBox(tr("Practice while you wait"));
    m_practice->setChecked(settings::practiceWhileWaiting());
    m_practice->setToolTip(
        tr("While the search runs, the game opens its practice: pick your fighter and the dummy "
           "(every fighter is unlocked there) and train. A match found comes up over it; accept "
           "it and practice closes while the match's game opens."));
    layout->addWidget(m_practice);
    m_searchAgain = new QCheckBox(tr("Search again when a set or series ends"));
    m_searchAgain->setChecked(settings::searchAgain());
    m_searchAgain->setToolTip(tr("Once a Ranked set or a Plemo series is over, the same search "
                                 "starts again by itself (not when you left it yourself)."));
    layout->addWidget(m_searchAgain);
    // The Ranked box is a fixed, unchecked notice. It does not load the stored choice, which
    // belongs to the Plemo page.
    if (m_ranked) {
        m_deathTraps = new QCheckBox(tr("Death traps: always off in Ranked"));
        m_deathTraps->setChecked(false);
        m_deathTraps->setEnabled(false);
        m_deathTraps->setToolTip(tr("Ranked matches never have the arenas' death traps."));
    } else {
        m_deathTraps = new QCheckBox(tr("Death traps"));
        m_deathTraps->setChecked(settings::deathTraps());
        m_deathTraps->setToolTip(
            tr("Some arenas have death traps that kill on the spot, such as the spikes of the "
               "pit or the train of the subway. A match has them only when both players turned "
               "them on; either way you meet everyone who is searching."));
    }
    layout->addWidget(m_deathTraps);
    m_delayNote = makeLabel(QString(), "Muted");
    layout->addWidget(m_delayNote);
    return card;
}

void QueuePage::connectSignals() {
    connect(m_modes, &QComboBox::currentIndexChanged, this, &QueuePage::onModeChanged);
    // The pick is stored under the current game and mode, so each mode remembers its own fighter.
    connect(m_fighters, &CharacterPicker::picked, this,
            [this](const QString& id) { settings::setValue(fighterKey(currentModeId()), id); });
    connect(m_region, &QComboBox::currentIndexChanged, this, [this] {
        settings::setValue(key("rodado/region"), m_region->currentData().toString());
    });
    connect(m_maxPing, &QComboBox::currentIndexChanged, this, [this] {
        settings::setValue(key("rodado/max_ping"), m_maxPing->currentData().toInt());
    });
    connect(m_strict, &QCheckBox::toggled, this,
            [](bool on) { settings::setValue(key("rodado/strict"), on); });
    connect(m_practice, &QCheckBox::toggled, this,
            [](bool on) { settings::setValue(key("rodado/practice_while_waiting"), on); });
    connect(m_searchAgain, &QCheckBox::toggled, this,
            [](bool on) { settings::setValue(key("rodado/search_again"), on); });
    // Only the Plemo page may write this setting; the guard keeps the Ranked page's fixed box from
    // ever overwriting the player's choice.
    connect(m_deathTraps, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_ranked) {
            settings::setValue(key("rodado/death_traps"), on);
        }
        showQueueStats();
    });
    // The setting must be written first: updateFighterChoice() sets the box again from the stored
    // value and would otherwise undo the click.
    connect(m_pickInGame, &QCheckBox::toggled, this, [this](bool on) {
        settings::setValue(key("rodado/pick_in_game"), on);
        updateFighterChoice();
    });
    connect(m_search, &QPushButton::clicked, this, &QueuePage::pressSearch);
    connect(m_rematch, &QPushButton::clicked, this,
            [this] { chooseSeriesOption(QStringLiteral("rematch")); });
    connect(m_leave, &QPushButton::clicked, this, &QueuePage::leaveSeries);
    connect(m_matches, &MatchController::phaseChanged, this, &QueuePage::onPhaseChanged);
    // The controller serves both kinds of search, so a line is logged here only when the current
    // request is of this page's kind. Solo and local test lines are left out even then, because
    // the request's kind says nothing about those phases.
    connect(m_matches, &MatchController::logLine, this, [this](const QString& text) {
        const MatchController::Phase phase = m_matches->phase();
        if (activityIsMine() && phase != MatchController::Solo &&
            phase != MatchController::LocalTest) {
            appendLog(text);
        }
    });
    connect(m_matches, &MatchController::matchFinished, this, &QueuePage::onMatchFinished);
    connect(m_matches, &MatchController::seriesChanged, this, &QueuePage::onSeriesChanged);
    connect(m_server, &ServerClient::loggedIn, this, &QueuePage::onLoggedIn);
    // Signing in or out changes whether the search button may be pressed, so the buttons follow
    // every change of the connection state.
    connect(m_server, &ServerClient::stateChanged, this, [this] {
        updateButtons();
        showQueueStats();
    });
    connect(m_server, &ServerClient::message, this, &QueuePage::onServerMessage);
    connect(&m_searchTick, &QTimer::timeout, this, &QueuePage::tickSearch);
    connect(&m_seriesTick, &QTimer::timeout, this, &QueuePage::showSeries);
}

// The id is stored before the refill because the settings keys and the catalogue lookups are all
// built from it. With an id the catalogue does not know, fillModes() returns early and the
// previous list stays.
void QueuePage::setGameId(const QString& id) {
    m_gameId = id;
    fillModes();
}

void QueuePage::fillModes() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    if (!game) {
        return;
    }
    // Clearing and filling the box changes its current index. Unblocked, onModeChanged() would
    // store the first mode over the remembered one before it is read below.
    const QSignalBlocker blocker(m_modes);
    m_modes->clear();
    for (const GameMode& mode : game->rodadoModes()) {
        // Lobby-only modes appear on neither page, and the Ranked page also drops modes that are
        // not ranked.
        if (mode.lobbyOnly || (m_ranked && !mode.ranked)) {
            continue;
        }
        m_modes->addItem(mode.name, mode.id);
    }
    // findData() gives -1 when the remembered mode is no longer offered, and the first entry is
    // then chosen. The signals are still blocked, so the refreshes that follow are called by hand,
    // and the fallback is not stored as the player's choice.
    const int stored = m_modes->findData(settings::value(modeKey()).toString());
    m_modes->setCurrentIndex(stored >= 0 ? stored : 0);
    updateFighterChoice();
    updateRecord();
    showQueueStats();
}

// Runs for a choice made by the player and also when startSearch() switches to a mode asked for by
// name, so that mode is remembered as well.
void QueuePage::onModeChanged() {
    settings::setValue(modeKey(), currentModeId());
    updateFighterChoice();
    updateRecord();
    showQueueStats();
}

QString QueuePage::currentModeId() const {
    return m_modes->currentData().toString();
}

// Ranked and Plemo remember their modes separately: for a game "abc" the keys are
// "ui/ranked/abc/mode" and "ui/casual/abc/mode".
QString QueuePage::modeKey() const {
    return QStringLiteral("ui/%1/%2/mode")
        .arg(m_ranked ? QStringLiteral("ranked") : QStringLiteral("casual"), m_gameId);
}

// Has no ranked or casual part, unlike modeKey(), so both pages share one remembered fighter for
// each game and mode.
QString QueuePage::fighterKey(const QString& modeId) const {
    return QStringLiteral("ui/%1/%2/character").arg(m_gameId, modeId);
}

// Brings everything that depends on the mode in line with the current one: description, visible
// options, roster and delay note. It takes its input from the settings and the mode box, so it can
// be called again at any time.
void QueuePage::updateFighterChoice() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    if (!game) {
        return;
    }
    const GameMode* mode = game->findMode(currentModeId());
    m_modeDescription->setText(mode ? mode->description : QString());
    {
        // The other page may have changed this shared setting, so it is read again. The blocker
        // keeps the toggled handler from storing it and calling this method a second time.
        const QSignalBlocker blocker(m_pickInGame);
        m_pickInGame->setChecked(settings::pickInGame());
    }
    // A mode whose teams are picked in the game overrides the player's option: the check box
    // disappears and the picker gives way to the note, whatever the setting says.
    const bool teamsInGame = mode && mode->characterSelect == QLatin1String("in_game");
    const bool pickInGame = teamsInGame || m_pickInGame->isChecked();
    m_deathTraps->setVisible(mode && mode->deathTraps);
    m_pickInGame->setVisible(!teamsInGame);
    m_fighters->setVisible(!pickInGame);
    m_inGameNote->setVisible(pickInGame);
    m_inGameNote->setText(teamsInGame
                              ? tr("Teams are picked inside the game for this mode.")
                              : tr("You pick your fighter on the game's select screen when the "
                                   "match starts, with your own controller; your opponent picks "
                                   "on theirs."));
    if (mode) {
        m_fighters->setRoster(game->roster(mode->id),
                              settings::value(fighterKey(mode->id)).toString());
    } else {
        m_fighters->setRoster({}, QString());
    }
    // Ranked raises a stored delay of 0 to 1. startSearch() applies the same rule to the request,
    // and the two must stay equal for the note to tell the truth.
    const int delay = m_ranked ? std::max(settings::delay(), 1) : settings::delay();
    m_delayNote->setText(
        (settings::autoDelay()
             ? tr("Input delay %1 frame(s), more at a high ping; game UDP port %2 (change in "
                  "Settings)")
             : tr("Input delay %1 frame(s), game UDP port %2 (change in Settings)"))
            .arg(delay)
            .arg(settings::gamePort()));
}

// Compares only the kind of the controller's request and does not say whether a search is running;
// callers that need to know that check the phase as well.
bool QueuePage::activityIsMine() const {
    return m_matches->searchRequest().ranked == m_ranked;
}

// One button both starts and cancels. Solo counts as free, so a search can begin during solo play,
// while in the other phases the press only leaves a queue of this page's own kind. Empty arguments
// mean the mode and fighter now chosen on the page.
void QueuePage::pressSearch() {
    const MatchController::Phase phase = m_matches->phase();
    if (phase == MatchController::Idle || phase == MatchController::Solo) {
        if (confirmLeaveSet()) {
            startSearch(QString(), QString());
        }
    } else if (activityIsMine()) {
        m_matches->leaveQueue();
    }
}

// Returns true only when the controller has taken the request. A refusal over the fighter or by
// the controller comes after the mode switch, so a mode asked for by name stays selected, and
// remembered, even if the search does not start.
bool QueuePage::startSearch(const QString& modeId, const QString& fighter) {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    const QString gameName = game ? game->shortTitle : m_gameId;
    // A mode or fighter asked for by name must be one of the game's: never another in its place.
    if (!modeId.isEmpty()) {
        const int index = m_modes->findData(modeId, Qt::UserRole, Qt::MatchExactly);
        if (index < 0) {
            appendLog(tr("%1 has no mode \"%2\": not searching.").arg(gameName, modeId));
            return false;
        }
        // When the index changes, this runs onModeChanged() before returning, so the picker
        // already holds the new mode's roster when the fighter is looked up below.
        m_modes->setCurrentIndex(index);
    }
    const GameMode* mode = game ? game->findMode(currentModeId()) : nullptr;
    if (!mode) {
        return false;
    }
    const bool teams = mode->characterSelect == QLatin1String("in_game");
    // The name is checked even where fighters are picked in the game: an unknown one stops the
    // search, while a known one that cannot be used is only noted in the log.
    if (!fighter.isEmpty()) {
        if (!m_fighters->select(fighter)) {
            appendLog(tr("%1 %2 has no fighter \"%3\": not searching.")
                          .arg(gameName, mode->name, fighter));
            return false;
        }
        if (teams || settings::pickInGame()) {
            appendLog(tr("The fighter \"%1\" is not used: fighters are picked in the game.")
                          .arg(fighter));
        }
    }
    MatchController::QueueRequest request;
    request.game = m_gameId;
    request.mode = mode->id;
    request.region = m_region->currentData().toString();
    request.maxPing = m_maxPing->currentData().toInt();
    request.ranked = m_ranked;
    request.strict = m_ranked && m_strict->isChecked();
    // An empty fighter tells the controller, and the log text below, that the choice is made in
    // the game.
    request.character = (teams || settings::pickInGame()) ? QString() : currentItemData(m_fighters);
    request.delay = m_ranked ? std::max(settings::delay(), 1) : settings::delay();
    // Ranked sends false. On the Plemo page a mode without traps sends true whatever its hidden
    // box holds, so an old unchecked box has no effect there; a mode with traps sends the box
    // itself.
    request.deathTraps = !m_ranked && (!mode->deathTraps || m_deathTraps->isChecked());
    QString error;
    // The controller has the last word. Its reason goes to the log and to a message box, which
    // holds this method until the player closes it.
    if (!m_matches->joinQueue(request, &error)) {
        appendLog(error);
        QMessageBox::warning(this, tr("Cannot search"), error, QMessageBox::Ok);
        return false;
    }
    const QString fighterText = teams                         ? tr("in-game team")
                                : request.character.isEmpty() ? tr("a fighter picked in the game")
                                                              : currentItemText(m_fighters);
    // The game pointer needs no check here, because a mode was found through it above.
    appendLog(tr("Searching: %1 %2 as %3 in %4, max ping %5")
                  .arg(game->shortTitle, mode->name, fighterText, regionName(request.region),
                       m_maxPing->currentText()));
    return true;
}

// Works like a press by the player, so it passes through pressSearch() and its question about
// leaving a set, and it cancels when the button currently offers that. It does nothing while the
// page or the button is hidden. animateClick() sends the click after a short delay, not before
// this returns.
void QueuePage::clickFindMatch() {
    if (m_search->isVisible() && m_search->isEnabled()) {
        m_search->animateClick();
    }
}

// Derives the button, the sign-in hint and the search clock from the controller's phase and the
// server's state alone, so calling it too often does no harm.
void QueuePage::updateButtons() {
    const MatchController::Phase phase = m_matches->phase();
    const bool mine = activityIsMine();
    const bool signedIn = m_server->state() == ServerClient::LoggedIn;
    bool searching = false;
    switch (phase) {
    case MatchController::Idle:
    case MatchController::Solo:
        m_search->setText(tr("FIND MATCH"));
        m_search->setEnabled(signedIn);
        if (!signedIn) {
            m_status->setText(tr("Sign in to search for matches."));
        } else if (m_status->text() == tr("Sign in to search for matches.")) {
            m_status->clear();
        }
        break;
    case MatchController::Searching:
    case MatchController::Found:
    case MatchController::Connecting:
        // A search begun on the other page shows as BUSY here and cannot be cancelled from this
        // one.
        searching = mine;
        m_search->setText(mine ? tr("CANCEL SEARCH") : tr("BUSY"));
        m_search->setEnabled(mine);
        break;
    case MatchController::Starting:
    case MatchController::Playing:
    case MatchController::Finishing:
        m_search->setText(tr("IN MATCH"));
        m_search->setEnabled(false);
        break;
    default:
        m_search->setText(tr("BUSY"));
        m_search->setEnabled(false);
        break;
    }
    if (searching) {
        // Starting a running timer would restart its interval, and frequent calls could then hold
        // back the next tick.
        if (!m_searchTick.isActive()) {
            m_searchTick.start();
        }
    } else {
        m_searchTick.stop();
        m_elapsed->clear();
    }
    // Between the games of a series its card holds the choice: no search beside it.
    m_search->setVisible(m_series.isEmpty());
    m_search->setProperty("searching", searching);
    // A style sheet does not look at a changed property by itself; removing and applying the style
    // again makes rules that depend on "searching" take effect.
    m_search->style()->unpolish(m_search);
    m_search->style()->polish(m_search);
}

void QueuePage::tickSearch() {
    const qint64 seconds = m_matches->searchSeconds();
    // Minutes are not padded and seconds take two digits: 125 seconds give 2:05.
    m_elapsed->setText(
        QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
    // The clock also runs while a match is found or connecting, but the status is rewritten only
    // while searching, so the text set by onPhaseChanged() survives in those later phases.
    if (m_matches->phase() == MatchController::Searching && activityIsMine()) {
        const int widened = m_matches->pingWidening();
        m_status->setText(widened > 0 ? tr("%1\nMax ping raised to %2 ms to find you a match")
                                            .arg(m_matches->phaseText())
                                            .arg(widened)
                                      : m_matches->phaseText());
    }
}

// The phase text goes in first because updateButtons() may replace it with the sign-in hint. The
// phase argument is unnamed since the methods called here ask the controller themselves.
void QueuePage::onPhaseChanged(MatchController::Phase, const QString& text) {
    if (activityIsMine()) {
        m_status->setText(text);
    }
    updateButtons();
    showSeries();
    showQueueStats();
}

void QueuePage::appendLog(const QString& line) {
    m_log->appendLine(line);
    // The launcher's log keeps what the page told the player.
    launcherLog((m_ranked ? QStringLiteral("ranked page: ") : QStringLiteral("casual page: ")) +
                line);
}

// These options are shared through the settings and may have changed while the page was hidden, so
// the boxes are loaded again at each showing. The blockers keep that from being stored as a new
// choice.
void QueuePage::showEvent(QShowEvent* event) {
    {
        const QSignalBlocker practice(m_practice);
        const QSignalBlocker again(m_searchAgain);
        m_practice->setChecked(settings::practiceWhileWaiting());
        m_searchAgain->setChecked(settings::searchAgain());
    }
    // Skipped in Ranked, where the box has to stay unchecked whatever the stored value is.
    if (!m_ranked) {
        const QSignalBlocker traps(m_deathTraps);
        m_deathTraps->setChecked(settings::deathTraps());
    }
    Page::showEvent(event);
}
