/*
 * Shows one game's ranked players for a chosen mode and order, with the user's own place beside
 * the controls. Picking a game, mode or order, pressing Refresh, or reaching a usable connection
 * state leads to request, which sends the current choice to the server. The answer arrives later
 * through the client's message signal, and showLeaderboard fills the table if it still matches
 * that choice. The two combo boxes hold the choice, so code that changes them must decide whether
 * their signals may trigger a request.
 */
#include "launcher/pages/leaderboard_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"
#include "launcher/pages/rank_ladder.h"
#include "launcher/pages/tool_tips.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_stats.h"
#include "launcher/rodado/server_client.h"

namespace {

// The order is that of the header labels and of the cells built in showLeaderboard; a new column
// has to go into all three at the same place. COLUMNS stays last, as it serves as the count.
enum Column { RANK, PLAYER, TITLE, ELO, WINS, LOSSES, WIN_RATE, RESPECT, COLUMNS };
constexpr int ROW_HEIGHT = 34;
constexpr int LIMIT = 100;
constexpr int ICON_SIZE = 26;
constexpr int OWN_EMBLEM_SIZE = 36;
constexpr int LOGGED_ROWS = 5;
const QColor OWN_ROW_COLOUR(255, 90, 102);

QTableWidgetItem* cell(const QString& text, bool centred) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignVCenter | (centred ? Qt::AlignHCenter : Qt::AlignLeft));
    return item;
}

} // namespace

LeaderboardPage::LeaderboardPage(ServerClient* client, QWidget* parent)
    : Page(parent), m_client(client) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 16);
    column->setSpacing(12);
    column->addWidget(makePageHeader(
        tr("Leaderboard"),
        tr("Top ranked players per game and mode, by Elo, with the rank it gives (hover over Rank "
           "for every rank's Elo), or by the Respect Points King of the Hill spectators gave "
           "them.")));
    auto* row = new QHBoxLayout;
    m_modes = new QComboBox;
    m_modes->setMinimumWidth(200);
    m_order = new QComboBox;
    // The item data, not the translated text, is what goes to the server and is compared with its
    // answer. Elo must stay at index 0, to which request falls back.
    m_order->addItem(tr("By Elo"), QStringLiteral("elo"));
    m_order->addItem(tr("By Respect Points"), QStringLiteral("respect"));
    m_order->setToolTip(tr("Respect Points: after each King of the Hill match its spectators rate "
                           "the winner from 1 to 10, and every rating adds to the winner's points "
                           "in that game and mode."));
    auto* refresh = new QPushButton(tr("Refresh"));
    m_emblem = new QLabel;
    m_emblem->hide();
    m_ownPlace = makeLabel(QString(), "Big");
    // The line includes a rank title from the server; plain text keeps a label from interpreting
    // it as markup.
    m_ownPlace->setTextFormat(Qt::PlainText);
    row->addWidget(m_modes);
    row->addWidget(m_order);
    row->addWidget(refresh);
    row->addStretch(1);
    row->addWidget(m_emblem);
    row->addWidget(m_ownPlace);
    column->addLayout(row);

    m_table = new QTableWidget(0, COLUMNS);
    m_table->setHorizontalHeaderLabels({tr("#"), tr("Player"), tr("Rank"), tr("Elo"), tr("Wins"),
                                        tr("Losses"), tr("Win %"), tr("Respect")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Has to follow the call that stretches all sections, since that one would override it.
    m_table->horizontalHeader()->setSectionResizeMode(TITLE, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    // Rows are filled by index in the order the server sent. With sorting on, the table could move
    // a row while its cells are still being set.
    m_table->setSortingEnabled(false);
    m_table->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    column->addWidget(m_table, 1);
    m_footer = makeLabel(QString(), "Muted");
    column->addWidget(m_footer);

    connect(refresh, &QPushButton::clicked, this, &LeaderboardPage::request);
    connect(m_modes, &QComboBox::currentIndexChanged, this, &LeaderboardPage::request);
    connect(m_order, &QComboBox::currentIndexChanged, this, &LeaderboardPage::request);
    connect(m_client, &ServerClient::message, this, &LeaderboardPage::showLeaderboard);
    // A request made while offline is not queued, so the page asks again once the connection
    // reaches either state that permits it. Other states leave the rows on display.
    connect(m_client, &ServerClient::stateChanged, this, [this](ServerClient::State state) {
        if (state == ServerClient::Rodado || state == ServerClient::LoggedIn) {
            request();
        }
    });
}

LeaderboardPage::~LeaderboardPage() = default;

void LeaderboardPage::setGameId(const QString& id) {
    m_gameId = id;
    const GameInfo* game = GameCatalog::instance().find(id);
    if (!game) {
        return;
    }
    {
        // Clearing and refilling the list changes its current index, and each change would send a
        // request. The block ends with this scope, and the single request below covers the new
        // game.
        const QSignalBlocker blocker(m_modes);
        m_modes->clear();
        for (const GameMode& mode : game->rodadoModes()) {
            // Unranked modes are not offered, as they have no ladder to show.
            if (mode.ranked) {
                m_modes->addItem(mode.name, mode.id);
            }
        }
    }
    request();
}

// Empty when the list holds no mode, since an invalid variant converts to an empty string.
QString LeaderboardPage::selectedMode() const {
    return m_modes->currentData().toString();
}

QString LeaderboardPage::selectedOrder() const {
    return m_order->currentData().toString();
}

// Changing the index makes the combo box signal, which sends the request. An unknown order, or the
// one already selected, does nothing.
void LeaderboardPage::selectOrder(const QString& by) {
    const int index = m_order->findData(by);
    if (index >= 0 && index != m_order->currentIndex()) {
        m_order->setCurrentIndex(index);
    }
}

// Sends the request and returns without waiting; the table keeps its old rows until a matching
// answer arrives.
void LeaderboardPage::request() {
    const ServerClient::State state = m_client->state();
    if (state != ServerClient::Rodado && state != ServerClient::LoggedIn) {
        m_footer->setText(tr("Offline."));
        return;
    }
    // Checked at every request because the feature depends on the server connected at the time.
    // Without it, both the order choice and the Respect column disappear.
    const bool koth = m_client->hasFeature(QStringLiteral("koth"));
    m_order->setVisible(koth);
    m_table->setColumnHidden(RESPECT, !koth);
    if (!koth && m_order->currentIndex() != 0) {
        // The index change would otherwise call this method again from within itself and send the
        // request twice. The order read below is already the new one.
        const QSignalBlocker blocker(m_order);
        m_order->setCurrentIndex(0);
    }
    protocol::LeaderboardRequest request;
    request.game = m_gameId;
    request.mode = selectedMode();
    request.by = selectedOrder();
    request.limit = LIMIT;
    m_client->send(protocol::toJson(request));
}

// Receives every message of the client, so it first sorts out other types, then answers to an
// earlier choice.
void LeaderboardPage::showLeaderboard(const QJsonObject& message) {
    if (protocol::messageType(message) != QLatin1String(protocol::Leaderboard::TYPE)) {
        return;
    }
    const auto board = protocol::fromJson<protocol::Leaderboard>(message);
    const QString& by = board.by;
    // Answers can arrive after the user has moved on. If Elo is requested and the order is then
    // switched to Respect, the late Elo answer is dropped here instead of replacing the Respect
    // rows.
    if (board.game != m_gameId || board.mode != selectedMode() || by != selectedOrder()) {
        return;
    }
    const bool byRespect = by == QLatin1String("respect");
    const QList<protocol::LeaderboardRow>& rows = board.rows;
    const QString me = m_client->accountName();
    // Holds back repainting until all cells are set, so a half-filled table is not drawn.
    m_table->setUpdatesEnabled(false);
    // Also removes the surplus rows of a longer previous board.
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const protocol::LeaderboardRow& row = rows.at(i);
        // 64-bit values keep the sum and the multiplication by 100 below from overflowing.
        const qint64 wins = row.wins;
        const qint64 losses = row.losses;
        const qint64 games = wins + losses;
        // One item per Column value, in that order, as the icon, the tooltip and the table
        // position are all found by index. The win rate is cut to a whole percent: 2 wins and 1
        // loss give 200 / 3 = 66%. A player without games gets a dash, which avoids dividing by
        // zero.
        QTableWidgetItem* items[COLUMNS] = {
            cell(QString::number(row.rank), true),
            cell(row.name, false),
            cell(row.title, false),
            cell(QString::number(row.elo), true),
            cell(QString::number(wins), true),
            cell(QString::number(losses), true),
            cell(games > 0 ? QStringLiteral("%1%").arg(wins * 100 / games) : QStringLiteral("-"),
                 true),
            cell(QString::number(row.respect), true),
        };
        if (const QPixmap icon = rankIcon(row.title, ICON_SIZE); !icon.isNull()) {
            items[TITLE]->setIcon(icon);
        }
        // The count is optional; a row without it has no tooltip.
        if (row.ratings) {
            const int ratings = *row.ratings;
            items[RESPECT]->setToolTip(ratings == 1 ? tr("From 1 rating")
                                                    : tr("From %1 ratings").arg(ratings));
        }
        // Without an account name no row is marked, not even one whose name is empty.
        const bool own = !me.isEmpty() && row.name == me;
        for (int c = 0; c < COLUMNS; ++c) {
            if (own) {
                items[c]->setForeground(OWN_ROW_COLOUR);
            }
            // The table takes ownership of the item and deletes the one it replaces, so refreshing
            // doesn't pile up items.
            m_table->setItem(i, c, items[c]);
        }
    }
    m_table->setUpdatesEnabled(true);

    // The ladder comes from the server's welcome message, not from this answer. When it has none,
    // the empty string clears a tooltip left from before.
    const QJsonArray ladder = m_client->welcome().value(QLatin1String("ranks")).toArray();
    m_table->horizontalHeaderItem(TITLE)->setToolTip(
        ladder.isEmpty() ? QString()
                         : escapedToolTip(tr("Ranks by Elo:\n%1").arg(rankThresholdsText(ladder))));
    m_table->horizontalHeaderItem(RESPECT)->setToolTip(
        tr("Respect Points in this game and mode: what King of the Hill spectators gave each win, "
           "1 to 10 each"));

    // An unranked player has no own place (and no rank in it).
    const protocol::LeaderboardMe& own = board.me;
    if (own.rank <= 0) {
        m_ownPlace->clear();
        m_emblem->hide();
    } else {
        m_ownPlace->setText(
            byRespect ? tr("You: #%1  |  %2 Respect").arg(own.rank).arg(own.respect)
                      : tr("You: #%1  |  %2  |  %3").arg(own.rank).arg(own.elo).arg(own.title));
        // The emblem depends on the title alone; a title without a picture hides the label, so no
        // gap is left beside the text.
        const QPixmap emblem = rankIcon(own.title, OWN_EMBLEM_SIZE);
        m_emblem->setPixmap(emblem);
        m_emblem->setVisible(!emblem.isNull());
    }
    const qint64 total = board.total;
    if (byRespect) {
        m_footer->setText(total == 1 ? tr("1 player with Respect Points")
                                     : tr("%1 players with Respect Points").arg(total));
    } else {
        m_footer->setText(tr("%1 ranked players").arg(total));
    }
    // The top of what the page shows, for a run to follow.
    QStringList top;
    // Reads the texts back from the table, so the log holds what is displayed. At most five rows
    // are taken, fewer when the board is shorter.
    for (int row = 0; row < std::min(m_table->rowCount(), LOGGED_ROWS); ++row) {
        const auto text = [&](int column) { return m_table->item(row, column)->text(); };
        // Passing all the texts in one arg call replaces the markers in a single step. In a chain
        // of calls, a player name containing %3 would be taken for a marker.
        top << QStringLiteral("#%1 %2 %3 Elo %4 %5-%6 respect %7")
                   .arg(text(RANK), text(PLAYER), text(TITLE), text(ELO), text(WINS), text(LOSSES),
                        text(RESPECT));
    }
    launcherLog(QStringLiteral("leaderboard page: %1 %2 by %3, %4%5")
                    .arg(m_gameId, selectedMode(), by, m_footer->text(),
                         top.isEmpty() ? QString()
                                       : QStringLiteral(": ") + top.join(QStringLiteral("; "))));
}
