/*
 * Starts and stops games played on this PC and shows what they are doing. The match controller
 * does the actual work: buttons call it, and its signals come back to update the buttons, the
 * status line and the log. The chosen game arrives through setGameId, which refills everything
 * that depends on it. The second player's controller lives in the controls file, not in the
 * launcher settings, so it is read from there and written back there. The local test card exists
 * only without a games folder, so code that can run without it checks for its widgets.
 */
#include "launcher/pages/single_player_page.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/log_view.h"
#include "launcher/core/settings.h"
#include "launcher/core/ui_kit.h"
#include "launcher/games/controls_file.h"
#include "launcher/rodado/match_controller.h"

namespace {

// The local test's preferred fighters; any roster falls back to its first fighter.
const QString PLAYER1_FIGHTER = QStringLiteral("Kesselt");
// Both constants are matched against fighter ids, not the displayed names.
const QString PLAYER2_FIGHTER = QStringLiteral("b02");

QLabel* mutedText(const QString& text) {
    QLabel* label = makeLabel(text, "Muted");
    label->setWordWrap(true);
    return label;
}

} // namespace

// Refills the list without emitting index changes, so handlers do not run on half-filled contents.
// Each entry shows the name and carries the id, which callers read back with currentData. An empty
// roster leaves the list empty with nothing selected.
void fillFighterCombo(QComboBox* combo, const QList<Fighter>& roster, const QString& preferredId,
                      int fallbackIndex) {
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const Fighter& fighter : roster) {
        combo->addItem(fighter.name, fighter.id);
    }
    if (combo->count() == 0) {
        return;
    }
    // A preferred id missing from the roster gives -1 and the fallback is used, cut to the last
    // entry: fallback 1 with a single fighter selects 0.
    const int preferred = combo->findData(preferredId);
    combo->setCurrentIndex(preferred >= 0 ? preferred
                                          : std::min(fallbackIndex, combo->count() - 1));
}

SinglePlayerPage::SinglePlayerPage(MatchController* controller, QWidget* parent)
    : Page(parent), m_controller(controller) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 16);
    column->setSpacing(14);
    column->addWidget(makePageHeader(
        tr("Single player"),
        tr("The whole game on this PC with its own menus, as on the console: arcade, practice, "
           "its other modes. What you unlock and set is saved in the game's folder.")));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    cards->addWidget(buildPlayCard(), 1);
    // Decided once at construction. The test button and mode list are connected inside that card,
    // so their slots cannot be triggered from widgets that were not built.
    if (!settings::hasGamesFolder()) {
        cards->addWidget(buildLocalTestCard(), 1);
    }
    column->addLayout(cards);
    m_status = makeLabel(tr("Idle."), "Muted");
    // The status text comes from the controller and is shown literally, without being read as rich
    // text.
    m_status->setTextFormat(Qt::PlainText);
    column->addWidget(m_status);
    m_log = new LogView;
    column->addWidget(m_log, 1);

    // Connected once the log and status label exist, because the slots write to them.
    connect(m_controller, &MatchController::logLine, this, &SinglePlayerPage::onLogLine);
    connect(m_controller, &MatchController::gameStatusChanged, this,
            &SinglePlayerPage::onGameStatus);
    connect(m_controller, &MatchController::phaseChanged, this, &SinglePlayerPage::updateStatus);
    // The first fill and the first update both need the play card's widgets, and the controller
    // signals changes only, so the starting state has to be read here.
    fillPlayer2Controllers();
    updateStatus();
}

SinglePlayerPage::~SinglePlayerPage() = default;

QWidget* SinglePlayerPage::buildPlayCard() {
    // makeCard hands back the card's inner layout through this pointer, and the rows below are
    // added to it.
    QBoxLayout* layout = nullptr;
    QFrame* card = makeCard(tr("Play"), &layout);
    m_gameTitle = makeLabel(QString(), "Big");
    m_gameTitle->setWordWrap(true);
    layout->addWidget(m_gameTitle);
    auto* buttons = new QHBoxLayout;
    m_play = new QPushButton(tr("PLAY"));
    m_practice = new QPushButton(tr("PRACTICE"));
    m_versus = new QPushButton(tr("VERSUS"));
    for (QPushButton* button : {m_play, m_practice, m_versus}) {
        button->setObjectName(QStringLiteral("Primary"));
        buttons->addWidget(button, 1);
    }
    m_close = new QPushButton(tr("Close the game"));
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    layout->addWidget(mutedText(
        tr("PRACTICE goes straight to practice's select screen with every fighter unlocked: pick "
           "yours, then the dummy, with one controller. VERSUS goes straight to the two-player "
           "select screen with every fighter, costume and stage unlocked: player 1 on the first "
           "controller (and the keyboard), player 2 on the controller chosen below. What your "
           "profile has unlocked stays as it is.")));
    auto* padRow = new QHBoxLayout;
    padRow->addWidget(makeLabel(tr("Player 2's controller"), "Muted"));
    m_player2 = new QComboBox;
    m_player2->setMinimumWidth(260);
    m_player2->setToolTip(tr("Which controller plays as player 2 in VERSUS (and on the second "
                             "port anywhere). Saved in the controls file; a running game follows "
                             "it within a second."));
    padRow->addWidget(m_player2, 1);
    auto* refresh = new QPushButton(tr("Refresh"));
    padRow->addWidget(refresh);
    layout->addLayout(padRow);
    m_gameLine = mutedText(QString());
    m_gameLine->setTextFormat(Qt::PlainText);
    layout->addWidget(m_gameLine);
    layout->addWidget(mutedText(
        tr("You can search for an online match while you play: when one is found, accept it over "
           "your game. Single player waits frozen through the match and the rematches after it, "
           "then carries on where you left it; practice closes.")));
    layout->addStretch(1);

    // The two flags are practice and versus. Neither set means the plain game, and no button sets
    // both.
    connect(m_play, &QPushButton::clicked, this, [this] { startGame(false, false); });
    connect(m_practice, &QPushButton::clicked, this, [this] { startGame(true, false); });
    connect(m_versus, &QPushButton::clicked, this, [this] { startGame(false, true); });
    connect(m_close, &QPushButton::clicked, m_controller, &MatchController::stopSolo);
    connect(refresh, &QPushButton::clicked, this, &SinglePlayerPage::fillPlayer2Controllers);
    // Connected before the list is first filled. That is harmless because the fill blocks the
    // list's signals, so only a later change reaches the save.
    connect(m_player2, &QComboBox::currentIndexChanged, this,
            &SinglePlayerPage::savePlayer2Controller);
    return card;
}

QWidget* SinglePlayerPage::buildLocalTestCard() {
    QBoxLayout* layout = nullptr;
    QFrame* card = makeCard(tr("Local test (development)"), &layout);
    layout->addWidget(
        mutedText(tr("Starts two game instances on this PC connected over loopback (UDP %1 and "
                     "%2) with matching start lines. No server involved.")
                      .arg(settings::devLocalPort(1))
                      .arg(settings::devLocalPort(2))));
    auto* form = new QFormLayout;
    m_testMode = new QComboBox;
    m_testP1 = new QComboBox;
    m_testP2 = new QComboBox;
    form->addRow(tr("Mode"), m_testMode);
    form->addRow(tr("Player 1"), m_testP1);
    form->addRow(tr("Player 2"), m_testP2);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    auto* start = new QPushButton(tr("Local test"));
    auto* stop = new QPushButton(tr("Stop both"));
    row->addWidget(start, 1);
    row->addWidget(stop);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(start, &QPushButton::clicked, this, &SinglePlayerPage::startLocalTest);
    connect(stop, &QPushButton::clicked, m_controller, &MatchController::stopLocalTest);
    // Rosters depend on the mode, so choosing another one refills both fighter lists.
    connect(m_testMode, &QComboBox::currentIndexChanged, this,
            &SinglePlayerPage::fillLocalTestFighters);
    return card;
}

// Updates the title, the test modes and the path line for a game. An id that the catalog does not
// know is remembered, but the display keeps its previous contents.
void SinglePlayerPage::setGameId(const QString& id) {
    m_gameId = id;
    const GameInfo* game = GameCatalog::instance().find(id);
    if (!game) {
        return;
    }
    m_gameTitle->setText(game->title);
    if (m_testMode) {
        {
            // Clearing and adding entries moves the current index, which would refill the fighters
            // in between. The block ends with the inner scope, and one explicit refill follows
            // when the mode list is complete.
            const QSignalBlocker blocker(m_testMode);
            m_testMode->clear();
            for (const GameMode& mode : game->rodadoModes()) {
                // Modes marked for lobbies only are not offered in the local test.
                if (!mode.lobbyOnly) {
                    m_testMode->addItem(mode.name, mode.id);
                }
            }
        }
        fillLocalTestFighters();
    }
    // The native form is for display; the existence check uses the path as the settings give it.
    // The line is computed here and so reflects the moment the game was chosen.
    const QString exe = QDir::toNativeSeparators(settings::gameExe(id));
    m_gameLine->setText(QFileInfo::exists(settings::gameExe(id))
                            ? tr("Game: %1").arg(exe)
                            : tr("Game not built yet: %1 (see Build game)").arg(exe));
}

// Runs on a change of mode and from setGameId. It does nothing without a known game or without the
// test card. If neither preferred fighter is in the roster, both lists start on the first one.
void SinglePlayerPage::fillLocalTestFighters() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    if (!game || !m_testMode) {
        return;
    }
    const QList<Fighter> roster = game->roster(m_testMode->currentData().toString());
    fillFighterCombo(m_testP1, roster, PLAYER1_FIGHTER, 0);
    fillFighterCombo(m_testP2, roster, PLAYER2_FIGHTER, 0);
}

// A successful start needs nothing more here, since the controller's signals update the page. On
// failure the controller fills in the error, which goes to the log so it can still be read after
// the warning is closed.
void SinglePlayerPage::startGame(bool practice, bool versus) {
    QString error;
    if (m_controller->startSolo(m_gameId, &error, practice, versus)) {
        return;
    }
    m_log->appendLine(error);
    QMessageBox::warning(this,
                         practice ? tr("Practice")
                         : versus ? tr("Versus")
                                  : tr("Single player"),
                         error, QMessageBox::Ok);
}

// Hands over the ids stored as item data, not the displayed names. Failures are reported as in
// startGame.
void SinglePlayerPage::startLocalTest() {
    QString error;
    if (m_controller->startLocalTest(m_gameId, m_testMode->currentData().toString(),
                                     m_testP1->currentData().toString(),
                                     m_testP2->currentData().toString(), &error)) {
        return;
    }
    m_log->appendLine(error);
    QMessageBox::warning(this, tr("Local test"), error, QMessageBox::Ok);
}

// Rebuilds the list from the controls file and the controllers connected now; the Refresh button
// calls it again. Signals are blocked throughout, so refilling does not save a passing selection
// over the user's choice.
void SinglePlayerPage::fillPlayer2Controllers() {
    const QSignalBlocker blocker(m_player2);
    const QString saved = readControlsFile().player2;
    m_player2->clear();
    m_player2->addItem(tr("The second controller plugged in"), QString());
    const QStringList pads = gamepadNames();
    // A saved controller that is unplugged keeps an entry with its real name as data. Without it
    // the list would fall back to the first entry and hide what the file still says.
    if (!saved.isEmpty() && !pads.contains(saved)) {
        m_player2->addItem(tr("%1 (not plugged in)").arg(saved), saved);
    }
    for (const QString& pad : pads) {
        m_player2->addItem(pad, pad);
    }
    const int index = m_player2->findData(saved);
    m_player2->setCurrentIndex(index >= 0 ? index : 0);
}

// Reads the file again before changing one field, so the other controls in it are kept as they are
// on disk now. Choosing the controller already saved writes nothing, and a failed write is
// reported in the log only.
void SinglePlayerPage::savePlayer2Controller() {
    if (m_player2->signalsBlocked()) {
        return;
    }
    const QString chosen = m_player2->currentData().toString();
    ControlsConfig config = readControlsFile();
    if (config.player2 == chosen) {
        return;
    }
    config.player2 = chosen;
    QString error;
    if (!writeControlsFile(config, &error)) {
        m_log->appendLine(error);
        return;
    }
    // Empty data belongs to the first entry, which stands for whichever controller is second and
    // not for a named one.
    m_log->appendLine(chosen.isEmpty() ? tr("Player 2: the second controller plugged in")
                                       : tr("Player 2: %1").arg(chosen));
}

// Derives the buttons from the controller's present state, so it can be called after any signal in
// any order.
void SinglePlayerPage::updateStatus() {
    const bool solo = m_controller->soloRuntime() != nullptr;
    const bool practice = m_controller->soloIsPractice();
    const bool versus = m_controller->soloIsVersus();
    const MatchController::Phase phase = m_controller->phase();
    // Searching counts as idle because a game may be started while the search for an opponent
    // runs.
    const bool idle = phase == MatchController::Idle || phase == MatchController::Searching;
    // Explains greyed buttons when something other than single player is running. During a local
    // test, for instance, solo and idle are both false, so the start buttons are disabled with
    // this text as tooltip. In other cases it is empty, which removes the tooltip.
    const QString busy =
        (!solo && !idle) ? tr("Busy: %1").arg(m_controller->phaseText()) : QString();
    m_play->setText(solo && !practice && !versus ? tr("PLAYING") : tr("PLAY"));
    m_practice->setText(solo && practice ? tr("PRACTICING") : tr("PRACTICE"));
    m_versus->setText(solo && versus ? tr("PLAYING VERSUS") : tr("VERSUS"));
    for (QPushButton* button : {m_play, m_practice, m_versus}) {
        button->setEnabled(!solo && idle);
        // Qt shows a tooltip as rich text when it looks like markup, so special characters in the
        // phase text are escaped.
        button->setToolTip(busy.toHtmlEscaped());
    }
    m_close->setEnabled(solo);
}

// Keeps lines about other activities, such as online matches, out of this page's log. During
// single player or a local test every line passes; in other phases a line must start with one of
// the listed words, so a closing message that arrives after the phase has changed is still shown.
// The comparison is case-sensitive and the words are not translated.
void SinglePlayerPage::onLogLine(const QString& text) {
    const MatchController::Phase phase = m_controller->phase();
    static const QStringList OWN_STORY = {QStringLiteral("Local test"),
                                          QStringLiteral("Single player"),
                                          QStringLiteral("Practice"), QStringLiteral("Standby")};
    if (phase == MatchController::Solo || phase == MatchController::LocalTest ||
        std::any_of(OWN_STORY.begin(), OWN_STORY.end(),
                    [&](const QString& start) { return text.startsWith(start); })) {
        m_log->appendLine(text);
    }
}

// A new status may mean that a game has started or ended, so the buttons are brought up to date as
// well.
void SinglePlayerPage::onGameStatus(const QString& status) {
    m_status->setText(tr("Game: %1").arg(status));
    updateStatus();
}
