/*
 * Builds a fixed sample of the launcher's main page from the widget kit and the game catalog. The
 * constructor settles the game id first, because the header and the page both read it, then stacks
 * header, navigation, page and footer in one vertical layout. Each make function returns a widget
 * without a parent, and adding it to that layout hands its ownership to the window. Some controls
 * start from saved settings and others show fixed sample text; no signal is connected here, so a
 * click changes only the look of a control.
 */
#include "bench/launcher/stand_in_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/character_picker.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_version.h"
#include "launcher/core/log_view.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"

namespace {

constexpr int LOGO_HEIGHT = 56;
constexpr int RANK_HEIGHT = 40;
constexpr int CONNECTION_ICON = 20;

} // namespace

StandInWindow::StandInWindow(const LaunchOptions& options, QWidget* parent)
    : QWidget(parent), m_options(options) {
    setObjectName(QStringLiteral("Root"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // Qt draw it.
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("BRUX Rodado"));
    setWindowIcon(appIcon());
    m_gameId = m_options.game;
    // An id the catalog does not know is replaced by the saved ui/game value, with "tqb" passed as
    // the default. The saved id is not looked up here, so m_gameId may still name no game and
    // makePage has to cope with a null result.
    if (!GameCatalog::instance().find(m_gameId)) {
        m_gameId = settings::value(QStringLiteral("ui/game"), QStringLiteral("tqb")).toString();
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(makeNavigation());
    // Only the page has a stretch factor, so extra window height goes to it and not to the bars
    // around it.
    layout->addWidget(makePage(), 1);
    layout->addWidget(makeFooter());
    resize(1180, 700);
}

StandInWindow::~StandInWindow() = default;

// The row reads m_gameId to mark the selected game, so the id must be set before this runs. If no
// catalog entry has that id, no game button is checked.
QWidget* StandInWindow::makeHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("Header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 10, 20, 10);
    QLabel* emblem = makeLabel(QString(), "Emblem");
    emblem->setPixmap(logoPixmap(LOGO_HEIGHT));
    row->addWidget(emblem);
    row->addWidget(makeLabel(QStringLiteral("BRUX"), "TitleMain"));
    row->addWidget(makeLabel(QStringLiteral("RODADO"), "TitleSub"));
    row->addSpacing(16);
    row->addWidget(
        makeLabel(QStringLiteral("Rollback netplay for the Tessik Quorl games"), "Tagline"));
    // Takes the spare width, which pushes the game buttons and the account button to the right
    // edge.
    row->addStretch(1);
    for (const GameInfo& game : GameCatalog::instance().games) {
        auto* button = new QPushButton(game.shortTitle.toUpper());
        button->setObjectName(QStringLiteral("GameButton"));
        // Must come before setChecked, which Qt ignores on a button that is not checkable.
        button->setCheckable(true);
        button->setChecked(game.id == m_gameId);
        row->addWidget(button);
    }
    row->addSpacing(12);
    auto* account = new QPushButton(QStringLiteral("Sign in"));
    account->setObjectName(QStringLiteral("AccountButton"));
    row->addWidget(account);
    return header;
}

QWidget* StandInWindow::makeNavigation() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("NavBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    const char* const pages[] = {"RANKED",        "PLEMO",    "LOBBY",
                                 "SINGLE PLAYER", "JUKEBOX",  "LEADERBOARD",
                                 "BUILD GAME",    "CONTROLS", "SETTINGS"};
    for (const char* page : pages) {
        auto* button = new QPushButton(QString::fromLatin1(page));
        button->setObjectName(QStringLiteral("NavButton"));
        button->setCheckable(true);
        // Compares pointers, not text: page is a copy of an array element, so it equals pages[0]
        // on the first pass alone and RANKED starts checked.
        button->setChecked(page == pages[0]);
        row->addWidget(button);
    }
    row->addStretch(1);
    return bar;
}

// Stacks a heading, a row of two cards and a log. A null game is allowed: the heading then falls
// back to the launcher's name and the picker is left without a roster.
QWidget* StandInWindow::makePage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 18, 24, 12);
    column->setSpacing(14);
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    const QString title = game ? game->title : QStringLiteral("BRUX Rodado");
    column->addWidget(makePageHeader(QStringLiteral("Ranked"),
                                     title + QStringLiteral(": search a ranked set against a "
                                                            "player of your level.")));

    auto* cards = new QHBoxLayout;
    cards->setSpacing(14);

    // makeCard returns the card and hands back its inner layout through the pointer. The content
    // goes into that layout, while the card itself goes into the row.
    QBoxLayout* fighterLayout = nullptr;
    QFrame* fighterCard = makeCard(QStringLiteral("Your fighter"), &fighterLayout);
    auto* picker = new CharacterPicker;
    if (game) {
        picker->setRoster(game->roster(QStringLiteral("quorl")), QString());
    }
    fighterLayout->addWidget(picker);
    // The factors 3 and 2 share the row's width. At the initial 1180 pixels, margins of 24 on each
    // side and a gap of 14 leave 1118, so the cards get about 671 and 447 if their minimum widths
    // allow it.
    cards->addWidget(fighterCard, 3);

    QBoxLayout* searchLayout = nullptr;
    QFrame* searchCard = makeCard(QStringLiteral("Search"), &searchLayout);
    auto* stats = new QHBoxLayout;
    // makeStat stores the address of its value label here, so it has to run before setText uses
    // the pointer.
    QLabel* rating = nullptr;
    stats->addWidget(makeStat(QStringLiteral("Rating"), &rating));
    rating->setText(QStringLiteral("1500"));
    QLabel* online = nullptr;
    stats->addWidget(makeStat(QStringLiteral("Online"), &online));
    online->setText(QStringLiteral("12"));
    // No pointer is passed, so this value keeps whatever text makeStat gave it.
    stats->addWidget(makeStat(QStringLiteral("Searching")));
    searchLayout->addLayout(stats);
    auto* rankRow = new QHBoxLayout;
    QLabel* badge = makeLabel(QString());
    badge->setPixmap(rankIcon(QStringLiteral("Gladiator"), RANK_HEIGHT));
    rankRow->addWidget(badge);
    rankRow->addWidget(makeLabel(QStringLiteral("Gladiator"), "Rank"));
    rankRow->addStretch(1);
    searchLayout->addLayout(rankRow);
    auto* region = new QComboBox;
    // The region and ping boxes are filled and set to the saved choice in one call each; a new
    // selection is not written back from here.
    fillRegionCombo(region, settings::region());
    searchLayout->addWidget(region);
    auto* ping = new QComboBox;
    fillMaxPingCombo(ping, settings::maxPing());
    searchLayout->addWidget(ping);
    auto* practice = new QCheckBox(QStringLiteral("Practice while the search waits"));
    practice->setChecked(settings::practiceWhileWaiting());
    searchLayout->addWidget(practice);
    auto* connection = new QHBoxLayout;
    // The same key selects both the icon and its text, so the two cannot drift apart.
    for (const char* type : {"wifi", "ethernet"}) {
        QLabel* icon = makeLabel(QString());
        icon->setPixmap(connectionIcon(QString::fromLatin1(type), CONNECTION_ICON));
        connection->addWidget(icon);
        connection->addWidget(makeLabel(connectionLabel(QString::fromLatin1(type)), "Muted"));
    }
    connection->addStretch(1);
    searchLayout->addLayout(connection);
    searchLayout->addWidget(makeLabel(QStringLiteral("The game's own window opens when a match "
                                                     "is found."),
                                      "Warning"));
    auto* find = new QPushButton(QStringLiteral("FIND MATCH"));
    find->setObjectName(QStringLiteral("Primary"));
    searchLayout->addWidget(find);
    // Absorbs the height left under the button, so the controls stay packed at the top of the
    // card.
    searchLayout->addStretch(1);
    cards->addWidget(searchCard, 2);
    // With a stretch of 1 the cards take the spare height ahead of the log below them.
    column->addLayout(cards, 1);

    auto* log = new LogView;
    log->appendLine(QStringLiteral("launcher %1 ready").arg(LAUNCHER_VERSION));
    log->appendLine(QStringLiteral("settings %1").arg(settings::iniPath()));
    column->addWidget(log);
    return page;
}

// The connection state is fixed text. The stretch between it and the version keeps one at the left
// edge and the other at the right.
QWidget* StandInWindow::makeFooter() {
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("Footer"));
    footer->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 6, 16, 6);
    QLabel* dot = makeLabel(QStringLiteral("●"), "Dot");
    row->addWidget(dot);
    row->addWidget(makeLabel(QStringLiteral("Offline")));
    row->addStretch(1);
    row->addWidget(makeLabel(QStringLiteral("BRUX Rodado %1").arg(LAUNCHER_VERSION)));
    return footer;
}
