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
#include "launcher/core/settings.h"
#include "launcher/core/sound_cache.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/core/window_helpers.h"
#include "launcher/games/game_process.h"
#include "launcher/pages/leaderboard_page.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/pages/match_found_dialog.h"
#include "launcher/pages/queue_page.h"
#include "launcher/pages/rematch_dialog.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"

namespace {

constexpr int NOTICE_MS = 20000;
constexpr int RAISE_MS = 400;
constexpr int RAISE_LOGGED = 3;
constexpr int SOLO_RAISE_TICKS = 75; // 30 s

const QString PLAIN_NOTICE = QStringLiteral(
    "background:#1C1C22; color:#F0E6D8; padding:8px 24px; border-bottom:1px solid #8E0E1C;");
const QString WARNING_NOTICE =
    QStringLiteral("background:#5A0911; color:#FFFFFF; padding:8px 24px; font-weight:600;");

QString frontWord(bool inFront) {
    return inFront ? QStringLiteral("in front") : QStringLiteral("not in front");
}

} // namespace

// Brings the window (normal again when minimised) or one of its dialogs to the front.
void MainWindow::popUp(QWidget* window, QWidget* widget) {
    if (window->isMinimized()) {
        window->showNormal();
    }
    const bool inFront = raiseWidget(widget);
    launcherLog(QStringLiteral("popup: %1 %2").arg(widget->windowTitle(), frontWord(inFront)));
}

void MainWindow::showNotice(const QString& text, bool warning) {
    noticeLabel->setText(text);
    noticeLabel->setStyleSheet(warning ? WARNING_NOTICE : PLAIN_NOTICE);
    noticeLabel->show();
    noticeTimer.start(NOTICE_MS);
}

void MainWindow::onMatchCancelled(const QString& reason, bool requeued) {
    if (!requeued && reason != QLatin1String("declined")) {
        showNotice(tr("Match cancelled (%1).").arg(reason), false);
    }
}

void MainWindow::onMatchFound(const QJsonObject& message) {
    const auto found = protocol::fromJson<protocol::MatchFound>(message);
    if (!found.acceptRequired) {
        const QString& opponent = found.opponent.name;
        // The server leaves out the series of a match outside one.
        const bool inSeries = !found.series.isEmpty();
        const QString notice = inSeries ? tr("Next match against %1 starting.").arg(opponent)
                                        : tr("Lobby match starting against %1.").arg(opponent);
        seriesNotice = inSeries ? notice : QString();
        showNotice(notice, false);
        if (rematchDialog) {
            rematchDialog->close();
            onGameShown();
        }
        return;
    }
    const GameInfo* game = GameCatalog::instance().find(found.game);
    const GameMode* mode = game ? game->findMode(found.mode) : nullptr;
    if (matchFoundDialog) {
        matchFoundDialog->done(2);
    }
    QString rankLine;
    const auto queued = protocol::fromJson<protocol::Queued>(match->lastQueued());
    if (found.ranked && !queued.title.isEmpty()) {
        rankLine = tr("Your rank: %1 (%2 Elo)").arg(queued.title).arg(queued.elo);
    }
    const QString character = match->searchCharacter();
    auto* dialog =
        new MatchFoundDialog(message, game ? game->title : QString(), mode ? mode->name : QString(),
                             game ? game->fighterName(character) : character, rankLine, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProperty("padKeepsFromBack", true);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    matchFoundDialog = dialog;
    matchFoundRaises = 0;
    auto* raiseTimer = new QTimer(dialog);
    raiseTimer->setInterval(RAISE_MS);
    connect(raiseTimer, &QTimer::timeout, this, &MainWindow::raiseMatchFoundDialog);
    raiseTimer->start();
    connect(dialog, &QDialog::finished, this, [this](int result) {
        if (match->phase() != MatchController::Found) {
            return;
        }
        if (result == 1) {
            match->acceptMatch();
            onGameShown();
        } else if (result == 0) {
            match->declineMatch();
        }
    });
    if (options.autoAcceptSeconds >= 0) {
        QTimer::singleShot(options.autoAcceptSeconds * 1000, dialog, &QDialog::accept);
    }
    dialog->show();
    if (settings::matchSound()) {
        launcherLog(playCachedSound(QStringLiteral(":/sounds/match-found.wav"))
                        ? QStringLiteral("sound: match found chime")
                        : QStringLiteral("sound: the match found chime could not play"));
    }
    popUp(this, dialog);
    QApplication::alert(this, 0);
}

void MainWindow::onSeriesCard(const QJsonObject& message, const QString& title,
                              const QString& score, const QString& info, bool canChoose) {
    const auto series = protocol::fromJson<protocol::Series>(message);
    if (series.state == QLatin1String("between")) {
        const QString key = series.series + QLatin1Char('/') + QString::number(series.played);
        if (!rematchDialog && key != lastSeriesKey && match->phase() == MatchController::Idle) {
            lastSeriesKey = key;
            auto* dialog = new RematchDialog(this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setProperty("padKeepsFromBack", true);
            rematchDialog = dialog;
            connect(dialog, &RematchDialog::chose, this, [this](const QString& choice) {
                if (choice == QLatin1String("leave")) {
                    pageAs<QueuePage>(pages::CASUAL)->leaveSeries();
                    if (rematchDialog) {
                        rematchDialog->close();
                    }
                } else {
                    pageAs<QueuePage>(pages::CASUAL)->chooseSeriesOption(choice);
                }
            });
            dialog->setCard(title, score, info, canChoose);
            dialog->show();
            popUp(this, dialog);
            QApplication::alert(this, 0);
        } else if (rematchDialog) {
            rematchDialog->setCard(title, score, info, canChoose);
        }
        return;
    }
    if (rematchDialog) {
        rematchDialog->close();
    }
    if (message.isEmpty() && !match->soloRuntime()) {
        popUp(this, this);
    }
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
            raisedDialogs.append(dialog);
            const bool inFront = forceForeground(dialog);
            launcherLog(QStringLiteral("popup: a dialog of the game %1")
                            .arg(inFront ? QStringLiteral("brought to the front")
                                         : QStringLiteral("not brought to the front")));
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

void MainWindow::onPhaseChanged(MatchController::Phase phase, const QString& text) {
    phaseLabel->setText(text);
    // The server's counters and leaderboard follow each search, game and its end.
    if (server->state() == ServerClient::LoggedIn &&
        (phase == MatchController::Searching || phase == MatchController::Playing ||
         phase == MatchController::Idle)) {
        server->send(protocol::toJson(protocol::RodadoRequest{}));
        if (phase == MatchController::Idle) {
            if (auto* board = qobject_cast<LeaderboardPage*>(pages.value(pages::LEADERBOARD))) {
                board->request();
            }
        }
    }
    if (phase != MatchController::Found && matchFoundDialog) {
        matchFoundDialog->done(2);
    }
    if (phase == MatchController::Starting) {
        QApplication::alert(this, 0);
    } else if (phase == MatchController::Idle) {
        if (!options.lobby.isEmpty() && !lastLobbyMessage.isEmpty()) {
            cliOnLobbyMessage(lastLobbyMessage);
        }
        auto* lobby = qobject_cast<LobbyPage*>(page(pages::LOBBY));
        if (gameBusy && lobby && !lobby->currentLobby().isEmpty() && !lobby->isLobbyOnlyMode()) {
            showPage(pages::LOBBY);
            popUp(this, this);
            lobby->focusInput();
        }
    }
    gameBusy = MatchController::isMatchPhase(phase);
}

void MainWindow::raiseMatchFoundDialog() {
    MatchFoundDialog* dialog = matchFoundDialog;
    if (!dialog || !dialog->isVisible() || isForegroundWidget(dialog)) {
        return;
    }
    const bool inFront = raiseWidget(dialog);
    if (++matchFoundRaises <= RAISE_LOGGED) {
        launcherLog(QStringLiteral("popup: Match found %1 again").arg(frontWord(inFront)));
    }
}

void MainWindow::onSoloResumed() {
    GameProcess* solo = match->soloRuntime();
    const bool inFront = solo && bringProcessToFront(solo->processId());
    launcherLog(QStringLiteral("popup: single player %1")
                    .arg(inFront ? QStringLiteral("in front again")
                                 : QStringLiteral("not brought to the front")));
}

void MainWindow::raiseSoloGame() {
    GameProcess* solo = match->soloRuntime();
    const MatchController::Phase phase = match->phase();
    if (!solo || (phase != MatchController::Searching && phase != MatchController::Solo)) {
        soloRaiseTimer.stop();
        return;
    }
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
    const bool saved = grab(rect()).save(path);
    launcherLog(QStringLiteral("snap: %1 %2")
                    .arg(QDir::toNativeSeparators(path),
                         saved ? QStringLiteral("saved") : QStringLiteral("failed")));
}
