#pragma once

// The launcher's one top-level window: header with the game selector and the account button,
// the navigation bar, the notice bar, the nine pages and the footer. It owns the server
// connection, the match controller and the other components, and wires them to the pages.
// GUI thread only.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "launcher/core/launch_options.h"
#include "launcher/rodado/match_controller.h"

class BuildPage;
class GamepadNav;
class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class Page;
class QueuePage;
class PopupPresenter;
class ServerClient;
class ServerSession;
class SettingsPage;
class UpnpMapper;
class Updater;

class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(const LaunchOptions& options, QWidget* parent = nullptr);
    ~MainWindow() override;

    void showPage(int index);
    // The page at a navigation index, built on first use (the first page is built before the
    // first paint, the others right after it or when something needs them earlier); null for an
    // index out of range.
    Page* page(int index);
    template <typename T>
    T* pageAs(int index) {
        return static_cast<T*>(page(index));
    }
    void setGame(const QString& id);
    void refreshGameButtons();

    void showNotice(const QString& text, bool warning);
    void saveSnapshot(const QString& name);
    // Brings the window, or one of its dialogs, to the front.
    void popUp(QWidget* window, QWidget* widget);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Layout (main_window.cpp).
    QWidget* buildHeader();
    QWidget* buildNavBar();
    QWidget* buildFooter();
    void buildPages();
    Page* createPage(int index);
    void wirePage(int index, Page* page);
    // Builds every page not built yet, one per turn of the event loop, then makes the connection
    // the start asked for.
    void finishStartUp();
    void buildNextPage();
    // The page shown; the stack holds each page inside its scroll area.
    Page* currentPage() const;
    void startPortMapper();
    void connectSignals();
    // The footer's game line: the Build page's first start while it runs, else the match's game.
    void showGameStatus();

    // Page switching and the gamepad's page hooks (main_window_pages.cpp).
    void setUpGamepad();

    // Update offers and the command line's sign-in (main_window_server.cpp); the session line
    // and the account are the session's.
    void onServerMessage(const QJsonObject& msg);
    void onSignedIn();

    // Notices and the match phases (main_window_popups.cpp); the dialogs are the presenter's.
    void onMatchFound(const QJsonObject& message);
    void onMatchCancelled(const QString& reason, bool requeued);
    void onGameShown();
    void onPhaseChanged(MatchController::Phase phase, const QString& text);
    void onSoloResumed();
    void raiseSoloGame();
    // While the launcher is in front, a dialog a runtime opens (its first-start question, an
    // error, a crash) comes up in front of it, once.
    void raiseRuntimeDialogs();

    // The development automation of the command line (cli_automation.cpp).
    void cliTakePassword();
    void cliSignIn();
    void cliStartQueue();
    void cliStartLocalTest();
    void cliOnSeriesChanged(const QJsonObject& series);
    // Schedules the --snap-dir pictures of lobby and leaderboard messages.
    void cliSnapOnMessage(const QJsonObject& msg);
    void snapWidget(QWidget* widget, const QString& name);
    void snapCreateLobbyDialog();

    // Lobby host, join and watch of the command line (cli_lobby.cpp).
    void cliStartLobby();
    void cliPollLobby();
    void cliOnLobbyMessage(const QJsonObject& message);
    void cliJoinListedLobby(const QJsonObject& message);
    void cliOnLobbyState(const QJsonObject& message);
    void cliSendLobbyJoin(const QString& lobby);
    void cliLeaveLobbyInMatch(const QString& lobbyId);

    // Update offers, their dialog and the install (main_window_update.cpp).
    void connectUpdater();
    void onUpdateOffer(const QJsonValue& offer, bool required);
    void showUpdateDialog(bool required);
    void startUpdate();
    QString updateBlocker() const;
    void onUpdateReady();
    void checkPendingUpdate();
    void onUpdateInstalled(const QString& version, bool started);

    bool gameBusy = false;
    LaunchOptions options;
    ServerClient* server;
    MatchController* match;
    PopupPresenter* popups;
    ServerSession* session;
    QStackedWidget* stack = nullptr;
    QList<Page*> pages;              // null until built
    QList<QScrollArea*> pageScrolls; // one per page, in navigation order
    bool startUpRunning = false;
    bool startUpFinished = false;
    bool connectAfterStartUp = false;
    UpnpMapper* upnp = nullptr;
    QButtonGroup* navGroup = nullptr;
    QButtonGroup* gameGroup = nullptr;
    QLabel* noticeLabel = nullptr;
    QLabel* gameStatusLabel = nullptr;
    QString matchGameStatus;
    QString firstLaunchStatus;
    QLabel* phaseLabel = nullptr;
    QTimer noticeTimer;
    // The notice about a series' next game: it goes when the series is over.
    QString seriesNotice;
    GamepadNav* gamepad = nullptr;
    QTimer soloRaiseTimer;
    QTimer dialogRaiseTimer;
    QList<quint64> raisedDialogs;
    int soloRaiseTicks = 0;
    QString currentGame;
    Updater* updater = nullptr;
    QPushButton* updateButton = nullptr;
    QJsonObject updateOffer;
    QString dismissedVersion;
    bool installWaiting = false;
    bool offerWaiting = false;
    bool offerRequired = false;
    int cliLoginRequest = -1;
    bool cliLoginIsLogin = false;
    QString cliPassword;
    bool cliQueued = false;
    int cliRematchesDone = 0;
    bool cliLobbyStarted = false;
    bool cliLobbyJoined = false;
    bool cliLobbyInMatch = false;
    bool cliLobbyLeft = false;
    bool cliCodeWritten = false;
    int cliLobbyMatchesOver = 0;
    int cliLastReady = -1;
    int cliHostCountdowns = 0;
    QTimer* cliLobbyPoll = nullptr;
    QString cliLastRatedMatch;
    QJsonObject lastLobbyMessage;
    QString lastLobbySignature;
    int snapCount = 0;
    bool shownOnce = false;
};
