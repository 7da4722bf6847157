// The main window's popups: notices, bringing windows to the front, the match-found and rematch
// dialogs, the match phases and pictures of the window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>

#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/core/popup_presenter.h"
#include "launcher/core/settings.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/core/window_helpers.h"
#include "launcher/games/game_process.h"
#include "launcher/pages/leaderboard_page.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/pages/queue_page.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"

namespace {

constexpr int NOTICE_MS = 20000;
constexpr int SOLO_RAISE_TICKS = 75; // 30 s

const QString PLAIN_NOTICE = QStringLiteral(
    "background:#1C1C22; color:#F0E6D8; padding:8px 24px; border-bottom:1px solid #8E0E1C;");
const QString WARNING_NOTICE =
    QStringLiteral("background:#5A0911; color:#FFFFFF; padding:8px 24px; font-weight:600;");

} // namespace

// The leading :: picks the free function; without it this method would call itself without end.
void MainWindow::popUp(QWidget* window, QWidget* widget) {
    ::popUp(window, widget);
}

// One label and one timer serve every notice: a new text replaces the old one, and start()
// restarts a running timer, so the new text gets its full 20 s.
void MainWindow::showNotice(const QString& text, bool warning) {
    noticeLabel->setText(text);
    noticeLabel->setStyleSheet(warning ? WARNING_NOTICE : PLAIN_NOTICE);
    noticeLabel->show();
    noticeTimer.start(NOTICE_MS);
}

// Silent when the player is back in the queue or the reason is exactly "declined"; other reasons
// go into the notice as they come.
void MainWindow::onMatchCancelled(const QString& reason, bool requeued) {
    if (!requeued && reason != QLatin1String("declined")) {
        showNotice(tr("Match cancelled (%1).").arg(reason), false);
    }
}

// Splits on acceptRequired: without it the match is just announced in the notice bar, with it the
// match-found dialog opens, filled from the game catalog and the last queue message.
void MainWindow::onMatchFound(const QJsonObject& message) {
    const auto found = protocol::fromJson<protocol::MatchFound>(message);
    if (!found.acceptRequired) {
        const QString& opponent = found.opponent.name;
        // The server leaves out the series of a match outside one.
        const bool inSeries = !found.series.isEmpty();
        const QString notice = inSeries ? tr("Next match against %1 starting.").arg(opponent)
                                        : tr("Lobby match starting against %1.").arg(opponent);
        // A match outside a series empties this, so no text of an earlier series is kept.
        seriesNotice = inSeries ? notice : QString();
        showNotice(notice, false);
        // The next match is already starting, so an open rematch dialog is closed and the running
        // game put in front again.
        if (popups->rematchOpen()) {
            popups->closeRematch();
            onGameShown();
        }
        return;
    }
    // A game or mode the catalog doesn't know gives null here; the dialog still opens, with an
    // empty title or mode name and, without a game, the character as the controller holds it.
    const GameInfo* game = GameCatalog::instance().find(found.game);
    const GameMode* mode = game ? game->findMode(found.mode) : nullptr;
    QString rankLine;
    const auto queued = protocol::fromJson<protocol::Queued>(match->lastQueued());
    if (found.ranked && !queued.title.isEmpty()) {
        rankLine = tr("Your rank: %1 (%2 Elo)").arg(queued.title).arg(queued.elo);
    }
    const QString character = match->searchCharacter();
    popups->showMatchFound(message, game ? game->title : QString(), mode ? mode->name : QString(),
                           game ? game->fighterName(character) : character, rankLine,
                           options.autoAcceptSeconds);
}

void MainWindow::raiseRuntimeDialogs() {
    if (!isActiveWindow()) {
        return;
    }
    const GameProcess* runtimes[] = {match->matchRuntime(), match->soloRuntime(),
                                     match->localRuntime(1), match->localRuntime(2)};
    for (const GameProcess* runtime : runtimes) {
        if (!runtime || !runtime->isRunning()) {
            continue;
        }
        for (const WindowHandle dialog : dialogWindows(runtime->processId())) {
            if (raisedDialogs.contains(dialog)) {
                continue;
            }
            // Noted before the attempt, so a dialog that could not be brought up is not tried
            // again on the next call.
            raisedDialogs.append(dialog);
            const bool inFront = forceForeground(dialog);
            launcherLog(QStringLiteral("popup: a dialog of the game %1")
                            .arg(inFront ? QStringLiteral("brought to the front")
                                         : QStringLiteral("not brought to the front")));
            // One dialog per call, whether or not it came up; others wait for a later call that
            // finds the launcher active.
            return;
        }
    }
}

void MainWindow::onGameShown() {
    GameProcess* runtime = match->matchRuntime();
    if (!runtime || runtime->processId() == 0) {
        return;
    }
    const bool inFront = bringProcessToFront(runtime->processId());
    launcherLog(QStringLiteral("popup: the game %1")
                    .arg(inFront ? QStringLiteral("in front again")
                                 : QStringLiteral("not brought to the front")));
}

// gameBusy keeps the previous phase's answer until the last line. The Idle branch relies on that
// to tell the end of a match from other ways to become idle, so the assignment must stay last.
void MainWindow::onPhaseChanged(MatchController::Phase phase, const QString& text) {
    phaseLabel->setText(text);
    // The server's counters and leaderboard follow each search, game and its end.
    if (server->state() == ServerClient::LoggedIn &&
        (phase == MatchController::Searching || phase == MatchController::Playing ||
         phase == MatchController::Idle)) {
        server->send(protocol::toJson(protocol::RodadoRequest{}));
        if (phase == MatchController::Idle) {
            // Read from the list because page() would build the leaderboard just to refresh it; an
            // entry still null fails the cast and is skipped.
            if (auto* board = qobject_cast<LeaderboardPage*>(pages.value(pages::LEADERBOARD))) {
                board->request();
            }
        }
    }
    if (phase != MatchController::Found) {
        popups->closeMatchFound();
    }
    if (phase == MatchController::Starting) {
        // A duration of 0 keeps the alert going until the window becomes active.
        QApplication::alert(this, 0);
    } else if (phase == MatchController::Idle) {
        if (!options.lobby.isEmpty() && !lastLobbyMessage.isEmpty()) {
            // Gives the command line's lobby code the last lobby message again, so it can act on
            // the match's end without waiting for a new one.
            cliOnLobbyMessage(lastLobbyMessage);
        }
        auto* lobby = qobject_cast<LobbyPage*>(page(pages::LOBBY));
        // After a match, a player who is still in a lobby is taken back to its page with the input
        // focused, except in lobby-only mode.
        if (gameBusy && lobby && !lobby->currentLobby().isEmpty() && !lobby->isLobbyOnlyMode()) {
            showPage(pages::LOBBY);
            popUp(this, this);
            lobby->focusInput();
        }
    }
    gameBusy = MatchController::isMatchPhase(phase);
}

void MainWindow::onSoloResumed() {
    GameProcess* solo = match->soloRuntime();
    const bool inFront = solo && bringProcessToFront(solo->processId());
    launcherLog(QStringLiteral("popup: single player %1")
                    .arg(inFront ? QStringLiteral("in front again")
                                 : QStringLiteral("not brought to the front")));
}

// One try at bringing the solo game to the front. The timer stops once that works, when the game
// is gone or the phase is neither Searching nor Solo, or when the ticks run out.
void MainWindow::raiseSoloGame() {
    GameProcess* solo = match->soloRuntime();
    const MatchController::Phase phase = match->phase();
    if (!solo || (phase != MatchController::Searching && phase != MatchController::Solo)) {
        soloRaiseTimer.stop();
        return;
    }
    // There is no return here: counting from 0, the 75th tick stops the timer but still makes a
    // last attempt.
    if (++soloRaiseTicks >= SOLO_RAISE_TICKS) {
        soloRaiseTimer.stop();
    }
    if (bringProcessToFront(solo->processId())) {
        soloRaiseTimer.stop();
        launcherLog(QStringLiteral("popup: %1 in front")
                        .arg(match->soloIsPractice() ? QStringLiteral("practice")
                                                     : QStringLiteral("single player")));
    }
}

void MainWindow::saveSnapshot(const QString& name) {
    QDir().mkpath(options.snapDir);
    const QString path = QDir(options.snapDir).filePath(name + QStringLiteral(".png"));
    // grab() renders the window itself, so other windows lying over it are not in the picture. A
    // failed save is just logged.
    const bool saved = grab(rect()).save(path);
    launcherLog(QStringLiteral("snap: %1 %2")
                    .arg(QDir::toNativeSeparators(path),
                         saved ? QStringLiteral("saved") : QStringLiteral("failed")));
}
