/*
 * Builds the launcher's window and ties the server client, the match controller, the session, the
 * popups and the pages together by signals. The constructor lays out the frame with empty scroll
 * areas, chooses the game and shows one page; the remaining pages are built one per event-loop
 * turn, and the server connection is asked for after the last of them. Pages are reached by an
 * index that the navigation buttons, the stack and the page list share. The current game is held
 * here and passed to the pages, both when it changes and when a page is built.
 */
#include "launcher/core/main_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/eliding_label.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/gamepad_nav.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/launcher_version.h"
#include "launcher/core/page_names.h"
#include "launcher/core/popup_presenter.h"
#include "launcher/core/process_helpers.h"
#include "launcher/core/server_session.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"
#include "launcher/core/widget_helpers.h"
#include "launcher/games/build_page.h"
#include "launcher/games/controls_page.h"
#include "launcher/games/title_image.h"
#include "launcher/games/updater.h"
#include "launcher/jukebox/jukebox_page.h"
#include "launcher/pages/leaderboard_page.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/pages/queue_page.h"
#include "launcher/pages/settings_page.h"
#include "launcher/pages/single_player_page.h"
#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/report_sender.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/upnp_mapper.h"

namespace {

constexpr int LOGO_HEIGHT = 76;
constexpr int GAME_ICON = 22;
constexpr int SOLO_RAISE_MS = 400;
// How often the launcher in front looks for a new dialog of its runtimes.
constexpr int DIALOG_RAISE_MS = 500;
constexpr int DELAYED_START_MS = 500;
// The latest the other pages are built when no first paint has come (a platform that paints late).
constexpr int FINISH_START_UP_MS = 1000;
constexpr int EXECUTABLES_CHECK_MS = 1500;
constexpr int EXECUTABLES_CHECK_AFTER_UPDATE_MS = 6000;
// Seconds after the window's construction, not gaps between tries; they come on top of the
// clean-up the constructor runs at once.
constexpr int CLEANUP_AFTER_UPDATE_S[] = {2, 5, 10, 20};

// Any value but exactly "off" switches the option on.
void storeSwitch(const QString& value, const char* key) {
    // An empty value means the option was not given, so the stored setting stays as it was.
    if (!value.isEmpty()) {
        settings::setValue(QString::fromLatin1(key), value != QLatin1String("off"));
    }
}

} // namespace

// Members are initialised in the order the class declares them, whatever this list says. The
// server must therefore be declared before match, match before popups, and options before session,
// since each is passed to the next.
MainWindow::MainWindow(const LaunchOptions& launchOptions, QWidget* parent)
    : QMainWindow(parent), options(launchOptions), server(new ServerClient(this)),
      match(new MatchController(server, this)), popups(new PopupPresenter(this, match)),
      session(new ServerSession(server, match, options, this)), noticeTimer(this),
      soloRaiseTimer(this) {
    noticeTimer.setObjectName(QStringLiteral("NoticeTimer"));
    cliTakePassword();
    setWindowTitle(tr("BRUX Rodado"));
    setWindowIcon(appIcon());
    setMinimumSize(1120, 720);
    resize(1320, 820);
    fitToScreen(this);

    // Values from the command line are written into the settings, so they replace the stored ones
    // and still hold on later runs that do not give the option. This comes before the session is
    // asked to connect.
    if (!options.server.isEmpty()) {
        settings::setValue(QStringLiteral("server/address"), options.server);
    }
    if (!options.fingerprint.isEmpty()) {
        settings::setValue(QStringLiteral("server/fingerprint"),
                           normalizeFingerprint(options.fingerprint));
    }
    storeSwitch(options.practice, "rodado/practice_while_waiting");
    storeSwitch(options.searchAgain, "rodado/search_again");
    storeSwitch(options.deathTraps, "rodado/death_traps");

    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("Root"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header creates the game buttons and the navigation bar the page buttons; setGame() walks
    // the former, so these must be built before the game is chosen further down.
    column->addWidget(buildHeader());
    column->addWidget(buildNavBar());
    noticeLabel = new QLabel;
    noticeLabel->setObjectName(QStringLiteral("Notice"));
    // Notices carry the server's text: never read as markup.
    noticeLabel->setTextFormat(Qt::PlainText);
    noticeLabel->setWordWrap(true);
    noticeLabel->hide();
    column->addWidget(noticeLabel);

    auto* reports = new ReportSender(
        server,
        [this] {
            // The runtimes are asked for on each call instead of being captured once, so the
            // sender gets what the match controller holds at that moment.
            return QList<GameProcess*>{match->matchRuntime(), match->soloRuntime(),
                                       match->localRuntime(0), match->localRuntime(1)};
        },
        this);
    connect(reports, &ReportSender::logLine, this, [this](const QString& text) {
        launcherLog(QStringLiteral("report: ") + text);
        showNotice(text, false);
    });

    // Creates the stack and the empty page list. It has to run before setGame() and showPage(),
    // and before startPortMapper(), which looks into the list.
    buildPages();
    column->addWidget(stack, 1);
    // The root is watched for its first paint, which eventFilter() takes as the sign that the
    // window is on the screen and the other pages can be built.
    root->installEventFilter(this);
    column->addWidget(buildFooter());
    setCentralWidget(root);

    startPortMapper();

    connectSignals();
    setUpGamepad();
    soloRaiseTimer.setInterval(SOLO_RAISE_MS);
    // This timer runs from here on, while the solo timer only gets its interval and is started by
    // soloStarted.
    dialogRaiseTimer.setInterval(DIALOG_RAISE_MS);
    dialogRaiseTimer.start();
    updater = new Updater(this);
    connectUpdater();
    noticeTimer.setSingleShot(true);
    connect(&noticeTimer, &QTimer::timeout, noticeLabel, &QWidget::hide);

    updater->cleanupOldFiles();
    if (!options.updatedFrom.isEmpty()) {
        for (const int seconds : CLEANUP_AFTER_UPDATE_S) {
            // The updater is the timer's context object, so a try still pending when the updater
            // is destroyed is dropped.
            QTimer::singleShot(seconds * 1000, updater, &Updater::cleanupOldFiles);
        }
    }

    // The command line wins over the stored choice, and an id the catalogue does not know falls
    // back to "tqb". setGame() then stores the result, so an unknown stored id is replaced as
    // well.
    QString game =
        options.game.isEmpty()
            ? settings::value(QStringLiteral("ui/game"), QStringLiteral("tqb")).toString()
            : options.game;
    if (!GameCatalog::instance().find(game)) {
        game = QStringLiteral("tqb");
    }
    // The game is set before the first page is shown, so that page is built with the chosen id and
    // not with the fallback in page().
    setGame(game);

    showPage(pages::initialIndex(
        options, settings::value(QStringLiteral("ui/page"), QStringLiteral("ranked")).toString()));

    if (options.localTest) {
        QTimer::singleShot(DELAYED_START_MS, this, [this] { cliStartLocalTest(); });
    }
    if (!options.extractImage.isEmpty()) {
        QTimer::singleShot(DELAYED_START_MS, this, [this] {
            pageAs<BuildPage>(pages::BUILD)->extractImage(options.extractImage);
        });
    }

    // With a user on the command line the stored token is held back, so that the run does not
    // start with the token of an earlier sign-in.
    server->setToken(options.user.isEmpty()
                         ? settings::value(QStringLiteral("account/token")).toString()
                         : QString());

    session->refreshStatus();
    session->refreshAccountButton();

    // Only a decision at this point: buildNextPage() acts on it after the last page. A server on
    // the command line connects even when server/auto_connect is false.
    connectAfterStartUp = settings::value(QStringLiteral("server/auto_connect"), true).toBool() ||
                          !options.server.isEmpty();
    // A window on the screen finishes after its first paint (eventFilter); one that is not shown
    // by then finishes at once.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) {
            finishStartUp();
        }
    });
    QTimer::singleShot(FINISH_START_UP_MS, this, &MainWindow::finishStartUp);

    // The policy does not exist on this system: the state is logged and no notice is shown.
    launcherLog(QStringLiteral("Smart App Control: %1").arg(smartAppControlState()));

    if (!options.updatedFrom.isEmpty()) {
        launcherLog(
            QStringLiteral("update: now %1, from %2").arg(LAUNCHER_VERSION, options.updatedFrom));
        showNotice(tr("BRUX Rodado is now %1 (it was %2). The games you have played prepare "
                      "their code for it next, one at a time: a minute or two each.")
                       .arg(LAUNCHER_VERSION, options.updatedFrom),
                   false);
    }

    connect(match, &MatchController::codePrepChanged, this,
            [this](const QString& text, bool) { showNotice(text, false); });

    QTimer::singleShot(options.updatedFrom.isEmpty() ? EXECUTABLES_CHECK_MS
                                                     : EXECUTABLES_CHECK_AFTER_UPDATE_MS,
                       match, &MatchController::checkNewExecutables);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildPages() {
    // Each page index gets a scroll area in the stack at once and a null entry in the list. Stack
    // index and page index are therefore equal from the start, even though page() fills the areas
    // later and in any order.
    stack = new QStackedWidget;
    pages = QList<Page*>(pages::COUNT, nullptr);
    // Below a page's own minimum height (the window's minimum leaves some pages short) the page
    // scrolls instead of squeezing its cards over each other.
    for (int i = 0; i < pages::COUNT; ++i) {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("PageScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pageScrolls.append(scroll);
        stack->addWidget(scroll);
    }
}

// Returns the page, building it on first use, or null for an index outside the list. The first
// page shown and the start-up loop can both ask for the same index without making it twice.
Page* MainWindow::page(int index) {
    if (index < 0 || index >= pages.size()) {
        return nullptr;
    }
    if (!pages[index]) {
        pages[index] = createPage(index);
        wirePage(index, pages[index]);
        // Before the first setGame() there is no current game and "tqb" stands in. Later setGame()
        // calls reach this page through the list.
        pages[index]->setGameId(currentGame.isEmpty() ? QStringLiteral("tqb") : currentGame);
        // The scroll area takes ownership of the page here; the list keeps a plain pointer.
        pageScrolls[index]->setWidget(pages[index]);
    }
    return pages[index];
}

Page* MainWindow::createPage(int index) {
    switch (index) {
    case pages::RANKED:
        return new QueuePage(true, server, match);
    case pages::CASUAL:
        return new QueuePage(false, server, match);
    case pages::LOBBY:
        return new LobbyPage(server, match);
    case pages::SINGLE:
        return new SinglePlayerPage(match);
    case pages::JUKEBOX:
        return new JukeboxPage;
    case pages::LEADERBOARD:
        return new LeaderboardPage(server);
    case pages::BUILD:
        return new BuildPage;
    case pages::CONTROLS:
        return new ControlsPage;
    // Settings has no case of its own and lands here, as would a new index without a case.
    // wirePage() casts by index without a check, so the type made here must match its cast.
    default:
        return new SettingsPage(server);
    }
}

// The window's own connections to a page, made when the page is built.
void MainWindow::wirePage(int index, Page* built) {
    if (index == pages::CASUAL) {
        connect(static_cast<QueuePage*>(built), &QueuePage::seriesCard, popups,
                &PopupPresenter::showSeriesCard);
    } else if (index == pages::SETTINGS) {
        auto* settingsPage = static_cast<SettingsPage*>(built);
        connect(settingsPage, &SettingsPage::reconnectRequested, session,
                &ServerSession::connectToServer);
        // The mapper is null if this page is built before startPortMapper() has run. In that case
        // startPortMapper() hands it over itself, so either order leaves the page with its mapper.
        if (upnp) {
            settingsPage->setUpnpMapper(upnp);
        }
    } else if (index == pages::BUILD) {
        auto* buildPage = static_cast<BuildPage*>(built);
        // Checked one event-loop turn later, after the other handlers of this signal have run, so
        // the check sees the state they leave behind.
        connect(buildPage, &BuildPage::busyChanged, this,
                [this] { QTimer::singleShot(0, this, [this] { checkPendingUpdate(); }); });
        connect(buildPage, &BuildPage::busyChanged, this, [this](bool busy) {
            // The end of a build is when a title image may have become readable, so the icons of
            // the game buttons are read again.
            if (!busy) {
                refreshGameButtons();
            }
        });
        connect(buildPage, &BuildPage::firstLaunchStatus, this, [this](const QString& words) {
            // Kept apart from the match's own status text, because showGameStatus() prefers it for
            // as long as it is not empty.
            firstLaunchStatus = words;
            showGameStatus();
        });
    }
}

void MainWindow::finishStartUp() {
    // The first paint, the zero timer for a hidden window and the fallback timer can each call
    // this. The first call wins; without the guard, several build chains would run side by side.
    if (startUpFinished || startUpRunning) {
        return;
    }
    startUpRunning = true;
    buildNextPage();
}

// One page per turn of the event loop, so the window answers input while the rest is built.
void MainWindow::buildNextPage() {
    // The first null entry is the next page to build, so pages already opened by the user are
    // skipped. page() must fill that entry, or the same index would be found again on each turn
    // and the chain would not end.
    const auto missing = std::find(pages.begin(), pages.end(), nullptr);
    if (missing != pages.end()) {
        page(static_cast<int>(missing - pages.begin()));
        QTimer::singleShot(0, this, &MainWindow::buildNextPage);
        return;
    }
    startUpFinished = true;
    // Connecting waits for the last page, so the pages that were given the server client exist
    // before connectToServer() is called.
    if (connectAfterStartUp) {
        session->connectToServer();
    }
}

Page* MainWindow::currentPage() const {
    // Reads the list without building: the result is null while the shown index has no page yet,
    // so callers have to allow for that.
    return pages.value(stack->currentIndex());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Further paints before that turn queue more calls, which finishStartUp() turns away. The
    // event itself is passed on below, so the root still paints.
    if (event->type() == QEvent::Paint && !startUpRunning) {
        // The rest once this paint is on the screen.
        QTimer::singleShot(0, this, &MainWindow::finishStartUp);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::startPortMapper() {
    upnp = new UpnpMapper(this);
    // The stored location is handed over before start(), so the mapper has it when it begins.
    if (const QString location = settings::upnpLocation(); !location.isEmpty()) {
        upnp->setStoredLocation(QUrl(location));
    }
    // The cast keeps the low 16 bits, so the setting has to lie between 0 and 65535; 65537 would
    // become 1.
    const auto port = static_cast<quint16>(settings::gamePort());
    // A probe asked for on the command line starts whatever the settings say. A normal start needs
    // UPnP switched on and the game not bound to loopback, where a port mapping would be of no
    // use.
    if (options.upnpProbe) {
        upnp->start(port, true);
    } else if (settings::upnp() && !settings::udpLoopback()) {
        upnp->start(port, false);
    }
    // Looks the page up without page(), which would build the settings page just for this. A page
    // built later gets the mapper in wirePage().
    if (auto* settingsPage = static_cast<SettingsPage*>(pages.value(pages::SETTINGS))) {
        settingsPage->setUpnpMapper(upnp);
    }
}

QWidget* MainWindow::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("Header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(16);
    QLabel* emblem = makeLabel(QString(), "Emblem");
    emblem->setPixmap(logoPixmap(LOGO_HEIGHT));
    row->addWidget(emblem);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    QLabel* brux = makeLabel(QStringLiteral("BRUX"), "TitleMain");
    setLetterSpacing(brux, 3);
    QLabel* rodado = makeLabel(QStringLiteral("RODADO"), "TitleSub");
    setLetterSpacing(rodado, 8);
    titleRow->addWidget(brux);
    titleRow->addWidget(rodado);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    QLabel* tagline = makeLabel(
        tr("NATIVE PC QUORL  ·  ROLLBACK NETPLAY  ·  BUILT FROM YOUR OWN DISC"), "Tagline");
    setLetterSpacing(tagline, 3);
    titles->addWidget(tagline);
    row->addLayout(titles);
    row->addStretch(1);

    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    auto* accountRow = new QHBoxLayout;
    accountRow->addStretch(1);
    auto* accountButton = new QPushButton;
    accountButton->setObjectName(QStringLiteral("AccountButton"));
    accountButton->setCursor(Qt::PointingHandCursor);
    // The session is given the button here and keeps it up to date; refreshAccountButton() in the
    // constructor has to come after this.
    session->setAccountButton(accountButton);
    accountRow->addWidget(accountButton);
    right->addLayout(accountRow);
    auto* gameRow = new QHBoxLayout;
    gameRow->setSpacing(0);
    gameGroup = new QButtonGroup(this);
    gameGroup->setExclusive(true);
    for (const GameInfo& game : GameCatalog::instance().games) {
        auto* button = new QPushButton(game.shortTitle.toUpper());
        button->setObjectName(QStringLiteral("GameButton"));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        setLetterSpacing(button, 1);
        button->setToolTip(QStringLiteral("%1 (%2)").arg(game.title, game.edition));
        // The id on the button is the link back to the catalogue: the click handler, setGame() and
        // refreshGameButtons() read it, so it must be set before any of them runs.
        button->setProperty("gameId", game.id);
        gameGroup->addButton(button);
        gameRow->addWidget(button);
    }
    connect(gameGroup, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* button) { setGame(button->property("gameId").toString()); });
    right->addLayout(gameRow);
    row->addLayout(right);
    // Comes after the loop because it walks the group's buttons to give them their icons.
    refreshGameButtons();
    return header;
}

QWidget* MainWindow::buildNavBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("NavBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(2);
    navGroup = new QButtonGroup(this);
    navGroup->setExclusive(true);
    // The texts stand in the order of the page indices, since the loop uses one counter for both.
    // A page added or moved there needs its label moved here too.
    const QString labels[pages::COUNT] = {tr("RANKED"),        tr("PLEMO"),    tr("LOBBY"),
                                          tr("SINGLE PLAYER"), tr("JUKEBOX"),  tr("LEADERBOARD"),
                                          tr("BUILD GAME"),    tr("CONTROLS"), tr("SETTINGS")};
    for (int i = 0; i < pages::COUNT; ++i) {
        // The stretch goes in just before the build page's button, which pushes it and the buttons
        // after it to the right end of the bar.
        if (i == pages::BUILD) {
            row->addStretch(1);
        }
        auto* button = new QPushButton(labels[i]);
        button->setObjectName(QStringLiteral("NavButton"));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        setLetterSpacing(button, 2);
        // The button's id is its page index, so idClicked can be connected to showPage() with no
        // mapping between them.
        navGroup->addButton(button, i);
        row->addWidget(button);
    }
    connect(navGroup, &QButtonGroup::idClicked, this, &MainWindow::showPage);
    return bar;
}

QWidget* MainWindow::buildFooter() {
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("Footer"));
    footer->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(14);
    auto* statusDot = makeLabel(QStringLiteral("\u25CF"), "Dot");
    // Texts from the server, the controller and the game are shown as they are; a long one is
    // cut to the room there is and whole in its tool tip.
    const auto footerLabel = [](const char* name, const QString& text) {
        auto* label = new ElidingLabel;
        label->setObjectName(QString::fromLatin1(name));
        label->setText(text);
        return label;
    };
    auto* statusLabel = footerLabel("StatusLabel", QString());
    auto* rodadoLabel = footerLabel("RodadoLabel", QString());
    // These labels belong to the session from here on. The constructor calls refreshStatus() only
    // after the footer is built, when they are in place.
    session->setStatusLabels(statusDot, statusLabel, rodadoLabel);
    phaseLabel = footerLabel("PhaseLabel", QString());
    gameStatusLabel = footerLabel("GameStatusLabel", tr("Game: not running"));
    updateButton = new QPushButton;
    updateButton->setObjectName(QStringLiteral("Primary"));
    updateButton->setProperty("compact", true);
    updateButton->hide();
    row->addWidget(statusDot);
    row->addWidget(statusLabel);
    row->addWidget(rodadoLabel);
    row->addStretch(1);
    row->addWidget(phaseLabel);
    row->addWidget(gameStatusLabel);
    row->addWidget(updateButton);
    row->addWidget(makeLabel(QStringLiteral("v") + LAUNCHER_VERSION));
    return footer;
}

void MainWindow::connectSignals() {
    connect(match, &MatchController::gameShown, this, &MainWindow::onGameShown);
    connect(match, &MatchController::soloResumed, this, &MainWindow::onSoloResumed);
    connect(match, &MatchController::soloStarted, this, [this] {
        // The count starts again with each solo game, so ticks from an earlier one do not shorten
        // the time this one gets.
        soloRaiseTicks = 0;
        soloRaiseTimer.start();
    });
    connect(&soloRaiseTimer, &QTimer::timeout, this, &MainWindow::raiseSoloGame);
    connect(&dialogRaiseTimer, &QTimer::timeout, this, &MainWindow::raiseRuntimeDialogs);
    session->listen();
    connect(session, &ServerSession::reached, this, &MainWindow::cliSignIn);
    connect(session, &ServerSession::signedIn, this, &MainWindow::onSignedIn);
    connect(session, &ServerSession::notice, this, &MainWindow::showNotice);
    connect(session, &ServerSession::settingsWanted, this, [this] { showPage(pages::SETTINGS); });
    const auto pendingUpdate = [this] {
        // The zero timer puts the check behind the direct handlers of the same signal. For
        // phaseChanged that includes onPhaseChanged, which is connected further down and so would
        // otherwise run after it.
        QTimer::singleShot(0, this, [this] { checkPendingUpdate(); });
    };
    connect(match, &MatchController::phaseChanged, this, pendingUpdate);
    connect(match, &MatchController::gameStatusChanged, this, pendingUpdate);
    connect(server, &ServerClient::message, this, &MainWindow::onServerMessage);
    connect(match, &MatchController::matchFound, this, &MainWindow::onMatchFound);
    connect(popups, &PopupPresenter::matchAccepted, this, &MainWindow::onGameShown);
    connect(popups, &PopupPresenter::seriesChoice, this, [this](const QString& choice) {
        // Leaving also closes the rematch popup; any other choice goes to the casual queue page as
        // it is, and the popup is not closed here.
        if (choice == QLatin1String("leave")) {
            pageAs<QueuePage>(pages::CASUAL)->leaveSeries();
            popups->closeRematch();
        } else {
            pageAs<QueuePage>(pages::CASUAL)->chooseSeriesOption(choice);
        }
    });
    connect(match, &MatchController::phaseChanged, this, &MainWindow::onPhaseChanged);
    connect(match, &MatchController::seriesChanged, this, [this](const QJsonObject& series) {
        // The next game's notice stands only until that game is over: then the rematch
        // question (or the end of the series) is what there is to say.
        const QString state = protocol::fromJson<protocol::Series>(series).state;
        // The label's text is compared with the series notice, so a newer notice that has replaced
        // it stays up for its own time. The timer is stopped along with it, since its only task is
        // to hide the label.
        if ((state == QLatin1String("over") || state == QLatin1String("between")) &&
            !seriesNotice.isEmpty() && noticeLabel->text() == seriesNotice) {
            noticeTimer.stop();
            noticeLabel->hide();
        }
        cliOnSeriesChanged(series);
    });
    connect(match, &MatchController::gameStatusChanged, this, [this](const QString& text) {
        matchGameStatus = text;
        showGameStatus();
    });
    connect(match, &MatchController::matchCancelled, this, &MainWindow::onMatchCancelled);
}

void MainWindow::showGameStatus() {
    // The first-launch text covers the match's text without erasing it. With "preparing" and
    // "running" stored, the footer reads "Game: preparing"; once the first is empty again it reads
    // "Game: running" without a new signal.
    const QString& text = firstLaunchStatus.isEmpty() ? matchGameStatus : firstLaunchStatus;
    gameStatusLabel->setText(text.isEmpty() ? tr("Game: not running") : tr("Game: %1").arg(text));
}

void MainWindow::setGame(const QString& id) {
    // Set before the pages are told, so that a page built from now on also starts with this id.
    currentGame = id;
    settings::setValue(QStringLiteral("ui/game"), id);
    for (QAbstractButton* button : gameGroup->buttons()) {
        // setChecked() does not emit buttonClicked, so this cannot call setGame() again. In an
        // exclusive group the checked button cannot be unchecked directly; it gives way when the
        // matching one is checked. An id without a button would therefore leave the old one
        // marked.
        button->setChecked(button->property("gameId").toString() == id);
    }
    for (Page* built : pages) {
        // Pages not built yet are null here and get the id from currentGame in page().
        if (built) {
            built->setGameId(id);
        }
    }
    const GameInfo* game = GameCatalog::instance().find(id);
    setWindowTitle(game ? tr("BRUX Rodado - %1").arg(game->title) : tr("BRUX Rodado"));
}

void MainWindow::refreshGameButtons() {
    for (QAbstractButton* button : gameGroup->buttons()) {
        const QString id = button->property("gameId").toString();
        const QImage image = readTitleImage(id);
        const GameInfo* game = GameCatalog::instance().find(id);
        // Without a catalogue entry the button's own text is used. Trimming removes the space an
        // earlier call put in front: " ABC" becomes "ABC" and then " ABC" again, so repeated calls
        // do not widen it.
        const QString label = game ? game->shortTitle.toUpper() : button->text().trimmed();
        // An empty icon is set on purpose when there is no image, so that one from an earlier call
        // does not stay.
        button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
        button->setIconSize(QSize(GAME_ICON, GAME_ICON));
        button->setText(image.isNull() ? label : QStringLiteral(" ") + label);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The match controller works through the server client, so it is shut down first, before the
    // connection is closed under it.
    match->shutdown();
    server->disconnectFrom();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events come again whenever a hidden window is shown, while the title bar needs its
    // colour once. It is done here and not in the constructor, because the window is being shown
    // by now.
    if (!shownOnce) {
        shownOnce = true;
        useDarkTitleBar(this);
    }
}
