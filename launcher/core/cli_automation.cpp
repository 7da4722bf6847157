// The development automation driven by the command line: sign-in, queueing, series choices and
// the local test. Every step logs one "cli: " line so a run can be followed in the log.
#include <QJsonObject>
#include <QTimer>

#include <QComboBox>
#include <QDir>
#include <QStackedWidget>

#include "launcher/core/game_catalog.h"
#include "launcher/pages/lobby_create_dialog.h"

#include "launcher/core/cli_snapshot_names.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/main_window.h"
#include "launcher/core/page_names.h"
#include "launcher/pages/leaderboard_page.h"
#include "launcher/pages/queue_page.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"

namespace {

constexpr int SERIES_CHOICE_DELAY_MS = 2000;
constexpr int SNAPSHOT_DELAY_MS = 400;
constexpr int SET_OVER_SNAPSHOT_DELAY_MS = 1500;
const QString LOCAL_TEST_MODE = QStringLiteral("quorl");

} // namespace

void MainWindow::cliTakePassword() {
    // Read once and dropped from the environment, so no child process inherits it.
    const QByteArray name = options.passwordEnv.toLocal8Bit();
    cliPassword = qEnvironmentVariable(name.constData());
    if (!name.isEmpty()) {
        qunsetenv(name.constData());
    }
}

// Can be called repeatedly: it sends only while signed out and while cliLoginRequest is -1, the
// value that stands for no request made.
void MainWindow::cliSignIn() {
    if (options.user.isEmpty() || server->state() == ServerClient::LoggedIn ||
        cliLoginRequest != -1) {
        return;
    }
    if (cliPassword.isEmpty()) {
        launcherLog(QStringLiteral("cli: %1 is not set; not signing in").arg(options.passwordEnv));
        return;
    }
    // Records which kind of request cliLoginRequest belongs to, since registering and logging in
    // share that one id.
    cliLoginIsLogin = !options.registerAccount;
    cliLoginRequest = options.registerAccount ? server->registerAccount(options.user, cliPassword)
                                              : server->login(options.user, cliPassword);
    launcherLog(QStringLiteral("cli: signing in as %1").arg(options.user));
}

// Queues once per run: cliQueued is set before the search starts, so later calls return at the
// guard.
void MainWindow::cliStartQueue() {
    if (options.queue.isEmpty() || cliQueued || server->state() != ServerClient::LoggedIn) {
        return;
    }
    // Single player is started before the search so that it is there to wait in. A failure is only
    // logged and the queueing goes on without it.
    if (options.solo && !match->soloRuntime()) {
        QString error;
        if (!match->startSolo(currentGame, &error, false, false)) {
            launcherLog(QStringLiteral("cli: single player: %1").arg(error));
        }
    }
    cliQueued = true;
    // Any queue name other than "ranked" lands on the casual page.
    const int index = options.queue == QLatin1String("ranked") ? pages::RANKED : pages::CASUAL;
    auto* queue = pageAs<QueuePage>(index);
    showPage(index);
    launcherLog(
        QStringLiteral("cli: queueing %1 %2 %3").arg(options.queue, currentGame, options.mode));
    queue->startSearch(options.mode, options.character);
    // Zero is a real value here and cancels as soon as the event loop runs; a negative one leaves
    // the search alone.
    if (options.cancelSearchSeconds >= 0) {
        QTimer::singleShot(options.cancelSearchSeconds * 1000, this, [this] {
            launcherLog(QStringLiteral("cli: cancelling the search"));
            match->leaveQueue();
        });
    }
}

// Answers the pause between two sets for a run that came through the queue. An "over" state is
// logged and pictured, then falls out at the next guard because it is not "between".
void MainWindow::cliOnSeriesChanged(const QJsonObject& series) {
    if (options.queue.isEmpty()) {
        return;
    }
    // The end of a set or series, so a run can tell when its play is over.
    if (series.value(QLatin1String("state")).toString() == QLatin1String("over")) {
        launcherLog(QStringLiteral("cli: series over (%1)")
                        .arg(series.value(QLatin1String("outcome")).toString()));
        // The page at the set's end, once the new record has come.
        if (!options.snapDir.isEmpty()) {
            QTimer::singleShot(SET_OVER_SNAPSHOT_DELAY_MS, this,
                               [this] { saveSnapshot(QStringLiteral("set-over")); });
        }
    }
    // Ranked series are never answered from here, and you_ready stops a second answer once the
    // server has recorded the first.
    if (series.value(QLatin1String("ranked")).toBool() ||
        series.value(QLatin1String("state")).toString() != QLatin1String("between") ||
        series.value(QLatin1String("you_ready")).toBool()) {
        return;
    }
    if (cliRematchesDone < options.rematches) {
        const QStringList& choices = options.rematchChoices;
        // Choices are used in order and the last one repeats: with two choices and four rematches
        // the indexes are 0, 1, 1, 1. The index is taken before the counter goes up, and the timer
        // keeps its own copy of the word.
        const QString choice =
            choices.isEmpty()
                ? QStringLiteral("rematch")
                : choices.at(qMin(cliRematchesDone, static_cast<int>(choices.size()) - 1));
        ++cliRematchesDone;
        launcherLog(QStringLiteral("cli: rematch %1 of %2 (%3)")
                        .arg(cliRematchesDone)
                        .arg(options.rematches)
                        .arg(choice));
        QTimer::singleShot(SERIES_CHOICE_DELAY_MS, this,
                           [this, choice] { match->seriesReady(true, choice); });
    } else if (options.leaveSeries) {
        // Reached once the rematches are used up; without leaveSeries the pause is left
        // unanswered.
        launcherLog(QStringLiteral("cli: leaving the series"));
        QTimer::singleShot(SERIES_CHOICE_DELAY_MS, this,
                           [this] { match->seriesReady(false, QStringLiteral("rematch")); });
    }
}

void MainWindow::cliStartLocalTest() {
    // The first two fighters of the game's roster for the mode (the first against itself when
    // there is only one); "-" leaves the pick to the game.
    QString fighters[2] = {QStringLiteral("-"), QStringLiteral("-")};
    // A game the catalog does not know, or an empty roster, keeps both "-" entries. The roster is
    // asked for the same mode the test starts in, so the fighters belong to it.
    if (const GameInfo* game = GameCatalog::instance().find(currentGame)) {
        const QList<Fighter> roster = game->roster(LOCAL_TEST_MODE);
        if (!roster.isEmpty()) {
            fighters[0] = roster.first().id;
            fighters[1] = roster.value(1, roster.first()).id;
        }
    }
    QString error;
    if (!match->startLocalTest(currentGame, LOCAL_TEST_MODE, fighters[0], fighters[1], &error)) {
        launcherLog(QStringLiteral("cli: local test failed: %1").arg(error));
    }
}

// Schedules pictures of lobby and leaderboard messages. snapCount rises when a picture is
// scheduled, not when it is saved, so the cap also covers those still waiting on their timers.
void MainWindow::cliSnapOnMessage(const QJsonObject& msg) {
    if (options.snapDir.isEmpty() || snapCount >= cli::SNAPSHOT_CAP) {
        return;
    }
    const QString type = msg.value(QLatin1String("type")).toString();
    if (type == QLatin1String("lobby")) {
        // The server may repeat a lobby without a visible change; comparing signatures keeps such
        // repeats from using up the cap.
        const QString signature = cli::lobbySignature(msg.value(QLatin1String("lobby")).toObject());
        if (signature == lastLobbySignature) {
            return;
        }
        lastLobbySignature = signature;
        // Both kinds of picture share the counter, so lobby numbers can skip: lobby-01, a
        // leaderboard, then lobby-03.
        const QString name = cli::lobbySnapshotName(++snapCount);
        // The name is captured by value because the timer fires after this method has returned.
        QTimer::singleShot(SNAPSHOT_DELAY_MS, this, [this, name] { saveSnapshot(name); });
    } else if (type == QLatin1String("leaderboard") &&
               stack->currentIndex() == pages::LEADERBOARD) {
        ++snapCount;
        const QString name = cli::leaderboardSnapshotName(msg);
        QTimer::singleShot(SNAPSHOT_DELAY_MS, this, [this, name] {
            saveSnapshot(name);
            // Both orders are pictured: the second is asked for once the first is saved.
            if (name == QLatin1String("leaderboard-elo")) {
                if (auto* board = qobject_cast<LeaderboardPage*>(page(pages::LEADERBOARD))) {
                    board->selectOrder(QStringLiteral("respect"));
                }
            }
        });
    }
}

// Renders the widget itself rather than the screen, so other windows on top do not matter. A
// failed save shows only in the log.
void MainWindow::snapWidget(QWidget* widget, const QString& name) {
    QDir().mkpath(options.snapDir);
    const QString path = QDir(options.snapDir).filePath(name + QStringLiteral(".png"));
    const bool saved = widget->grab().save(path);
    launcherLog(QStringLiteral("snap: %1 %2")
                    .arg(QDir::toNativeSeparators(path),
                         saved ? QStringLiteral("saved") : QStringLiteral("failed")));
}

// Pictures the dialog twice, as opened and with "sparring" chosen, then moves on to the
// leaderboard. Each step starts from the timer of the one before, so the event loop can paint in
// between.
void MainWindow::snapCreateLobbyDialog() {
    const GameInfo* game = GameCatalog::instance().find(currentGame);
    if (!game) {
        return;
    }
    auto* dialog = new CreateLobbyDialog(*game, tr("%1's lobby").arg(server->accountName()),
                                         server->hasFeature(QStringLiteral("koth")), this);
    // The dialog frees itself on close. It is also the context of both timers, so closing it early
    // drops the remaining steps instead of running them on a dead pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QTimer::singleShot(SNAPSHOT_DELAY_MS, dialog, [this, dialog] {
        snapWidget(dialog, QStringLiteral("create-lobby"));
        // Every combo box is tried because the mode box is not known here; findData gives -1 for
        // those without the entry.
        for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
            const int practice = combo->findData(QStringLiteral("sparring"));
            if (practice >= 0) {
                combo->setCurrentIndex(practice);
            }
        }
        QTimer::singleShot(SNAPSHOT_DELAY_MS, dialog, [this, dialog] {
            snapWidget(dialog, QStringLiteral("create-lobby-practice"));
            // Deletion is deferred to the event loop, so the dialog outlives this callback, which
            // runs in its context.
            dialog->close();
            // The page has to be in front before the request: cliSnapOnMessage ignores leaderboard
            // answers while another page is showing.
            showPage(pages::LEADERBOARD);
            if (auto* board = qobject_cast<LeaderboardPage*>(page(pages::LEADERBOARD))) {
                board->request();
            }
        });
    });
}
