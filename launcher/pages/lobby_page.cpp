// The lobby page's layout, the lobby list, creating, joining and leaving, the server's lobby
// messages and the connection changes.
#include "launcher/pages/lobby_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "launcher/core/game_catalog.h"
#include "launcher/core/log_view.h"
#include "launcher/core/regions.h"
#include "launcher/core/settings.h"
#include "launcher/core/ui_kit.h"
#include "launcher/pages/lobby_create_dialog.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_session.h"

namespace {

// How long, 70 seconds, a spectator's match may play on after the connection went offline before
// the grace timer stops it.
constexpr int WATCH_GRACE_MS = 70000;
constexpr int COUNTDOWN_TICK_MS = 100;
// Assumed by joinByCode for a code that is not in the table. It only affects which default
// character is sent along.
const QString FALLBACK_MODE = QStringLiteral("quorl");

// What the list shows of a lobby the player is in: its places and its state.
QString listedShape(const protocol::LobbyInfo& lobby) {
    // Two players and one spectator give "<id> <state> 2 1". Anything not in this text, such as a
    // ready mark or a picked fighter, does not cause a new list request.
    int players = 0;
    int spectators = 0;
    for (const protocol::LobbyMember& member : lobby.members) {
        ++(member.spectator ? spectators : players);
    }
    return QStringLiteral("%1 %2 %3 %4").arg(lobby.id, lobby.state).arg(players).arg(spectators);
}

// Falls back to the raw mode id when the catalog does not know the game or the mode, so a lobby
// with an unknown mode is still listed.
QString modeText(const QString& gameId, const QString& modeId, bool koth) {
    QString name = modeId;
    if (const GameInfo* game = GameCatalog::instance().find(gameId)) {
        if (const GameMode* mode = game->findMode(modeId)) {
            name = mode->name;
        }
    }
    return koth ? LobbyPage::tr("%1, King of the Hill").arg(name) : name;
}

// The spectator count includes those waiting in line, so they are taken off before the watchers
// are shown: 2 players, 5 spectators and 3 in line give "2/2, 3 in line, 2 watching".
QString playersText(const protocol::LobbySummary& summary) {
    const int players = summary.players;
    const int inLine = summary.inLine;
    const int watching = summary.spectators - inLine;
    QString text = LobbyPage::tr("%1/2").arg(players);
    if (inLine > 0) {
        text += LobbyPage::tr(", %1 in line").arg(inLine);
    }
    if (watching > 0) {
        text += LobbyPage::tr(", %1 watching").arg(watching);
    }
    return text;
}

} // namespace

// Makes a read-only table without a parent, which the caller has to put into a layout. Selection
// is one whole row at a time, which suits joinSelected, as it works on the current row only.
QTableWidget* makeLobbyTable(const QStringList& labels) {
    auto* table = new QTableWidget(0, int(labels.size()));
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAlternatingRowColors(true);
    return table;
}

LobbyPage::LobbyPage(ServerClient* server, MatchController* match, QWidget* parent)
    : Page(parent), m_server(server), m_match(match) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 16);
    column->setSpacing(14);
    column->addWidget(makePageHeader(
        tr("Lobbies"),
        tr("Private or public rooms for two players and their spectators: pick fighters, chat, "
           "ready up, and the match starts; spectators watch each match in their own game. King "
           "of the Hill: the winner stays on, everyone else waits in line and rates each win. "
           "Lobby matches count as Plemo.")));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(buildListCard(), 1);
    QBoxLayout* roomCard = nullptr;
    row->addWidget(makeCard(tr("Your lobby"), &roomCard), 1);
    column->addLayout(row, 1);

    // Index 0 is the "not in a lobby" text, which clearLobby switches back to, and index 1 is the
    // room, so the order of the two addWidget calls matters.
    m_roomStack = new QStackedWidget;
    auto* none = makeLabel(
        tr("You are not in a lobby.\nCreate one, or join one from the list or by its code."),
        "Muted");
    none->setAlignment(Qt::AlignCenter);
    m_roomStack->addWidget(none);
    m_roomStack->addWidget(buildRoom());
    roomCard->addWidget(m_roomStack, 1);

    m_countdownTimer.setInterval(COUNTDOWN_TICK_MS);
    connect(&m_countdownTimer, &QTimer::timeout, this, &LobbyPage::showCountdown);
    m_watchGraceTimer.setSingleShot(true);
    m_watchGraceTimer.setInterval(WATCH_GRACE_MS);
    // The player may have entered a lobby again before the time is up; its match must not be
    // stopped by the timer of the earlier one.
    connect(&m_watchGraceTimer, &QTimer::timeout, this, [this] {
        if (m_lobby.isEmpty()) {
            m_match->stopWatching();
        }
    });
    // Connected after all widgets are built, because the handlers write to the list, the room and
    // the chat.
    connect(m_server, &ServerClient::message, this, &LobbyPage::onServerMessage);
    connect(m_server, &ServerClient::stateChanged, this, &LobbyPage::onStateChanged);
    // The controls and the countdown also depend on the match's phase, so they are refreshed here
    // without waiting for a lobby message.
    connect(m_match, &MatchController::phaseChanged, this, [this] {
        if (!m_lobby.isEmpty()) {
            updateControls();
            showCountdown();
        }
    });
}

LobbyPage::~LobbyPage() = default;

QWidget* LobbyPage::buildListCard() {
    QBoxLayout* card = nullptr;
    QFrame* frame = makeCard(tr("Open lobbies"), &card);
    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(tr("Refresh"));
    auto* create = new QPushButton(tr("Create lobby"));
    m_codeEdit = new QLineEdit;
    m_codeEdit->setPlaceholderText(tr("code"));
    // Five characters; blanks around a pasted code are let in and trimmed at the join.
    m_codeEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\s{0,8}\\S{0,5}\\s{0,8}")), m_codeEdit));
    m_codeEdit->setMaximumWidth(90);
    auto* joinCode = new QPushButton(tr("Join code"));
    buttons->addWidget(refresh);
    buttons->addWidget(create);
    buttons->addStretch();
    buttons->addWidget(m_codeEdit);
    buttons->addWidget(joinCode);
    card->addLayout(buttons);

    m_lobbyTable = makeLobbyTable(
        {tr("Code"), tr("Name"), tr("Host"), tr("Mode"), tr("Region"), tr("Players"), tr("Lock")});
    // This call sets the mode of all columns at once, so the exception for the name column has to
    // come after it.
    m_lobbyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_lobbyTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    card->addWidget(m_lobbyTable, 1);

    auto* bottom = new QHBoxLayout;
    m_listStatus = makeLabel(QString(), "Muted");
    m_listStatus->setTextFormat(Qt::PlainText); // server texts
    m_listStatus->setWordWrap(true);
    auto* watch = new QPushButton(tr("Watch selected"));
    watch->setToolTip(tr("Join as a spectator: each of the lobby's matches plays in your game, "
                         "as its players play it. A match under way is caught up from its "
                         "start."));
    auto* join = new QPushButton(tr("Join selected"));
    join->setToolTip(tr("Join to play. In a King of the Hill lobby whose two places are taken "
                        "you wait in line, watching, for your turn to play the king."));
    bottom->addWidget(m_listStatus, 1);
    bottom->addWidget(watch);
    bottom->addWidget(join);
    card->addLayout(bottom);

    connect(refresh, &QPushButton::clicked, this, &LobbyPage::requestList);
    connect(create, &QPushButton::clicked, this, &LobbyPage::createLobby);
    // Upper-cased because joinByCode compares codes with the table exactly, letter case included.
    connect(joinCode, &QPushButton::clicked, this,
            [this] { joinByCode(m_codeEdit->text().trimmed().toUpper(), false, false); });
    connect(join, &QPushButton::clicked, this, [this] { joinSelected(false); });
    connect(watch, &QPushButton::clicked, this, [this] { joinSelected(true); });
    // A double click joins as player or spectator according to the flag showLobbies stored in the
    // players cell. The row is made current first, since joinSelected takes no row but reads the
    // table's current one.
    connect(m_lobbyTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem* players = m_lobbyTable->item(row, 5);
        m_lobbyTable->setCurrentCell(row, 0);
        joinSelected(players && players->data(Qt::UserRole).toBool());
    });
    return frame;
}

void LobbyPage::setGameId(const QString& id) {
    m_gameId = id;
    requestList();
}

void LobbyPage::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    requestList();
}

// False as well when the lobby's mode is unknown.
bool LobbyPage::isLobbyOnlyMode() const {
    const GameMode* mode = lobbyMode();
    return mode && mode->lobbyOnly;
}

// An open rating prompt comes before the ready button. Index 4 is the button for 5 points, the
// middle of the scale, so keyboard or controller users start there.
void LobbyPage::focusInput() {
    if (m_lobby.isEmpty()) {
        return;
    }
    if (m_ratingRow->isVisibleTo(this)) {
        m_rateButtons[4]->setFocus(Qt::OtherFocusReason);
    } else if (m_readyButton->isVisibleTo(this) && m_readyButton->isEnabled()) {
        m_readyButton->setFocus(Qt::OtherFocusReason);
    }
}

// Goes through click(), so the button toggles and sends its signals just as with the mouse; a
// hidden or disabled button is left alone.
void LobbyPage::clickPrimary() {
    if (!m_lobby.isEmpty() && m_readyButton->isVisibleTo(this) && m_readyButton->isEnabled()) {
        m_readyButton->click();
    }
}

// Only asks: the answer comes later as a Lobbies message, and showLobbies then fills the table.
// When not signed in, the table is emptied so that no outdated lobby can be selected.
void LobbyPage::requestList() {
    if (m_server->state() != ServerClient::LoggedIn) {
        m_listStatus->setText(tr("Sign in to see lobbies."));
        m_lobbyTable->setRowCount(0);
        return;
    }
    m_server->send(protocol::toJson(protocol::LobbyList{m_gameId}));
}

// A negative round trip means there is no measurement, and the field then stays unset. 0 is a
// valid value and is sent.
void LobbyPage::addRouteFields(std::optional<QString>& link, std::optional<int>& serverRtt) const {
    link = m_server->linkType();
    if (const int rtt = m_match->serverRtt(); rtt >= 0) {
        serverRtt = rtt;
    }
}

// Finds the fighter to enter a lobby with. An empty result means none is chosen beforehand: the
// mode has its character select in the game, or the player's setting asks for that. Otherwise the
// saved choice for this game and mode counts, then the first fighter of the roster; without a
// known game or a roster it is empty too.
QString LobbyPage::defaultCharacter(const QString& gameId, const QString& modeId) const {
    const GameInfo* game = GameCatalog::instance().find(gameId);
    const GameMode* mode = game ? game->findMode(modeId) : nullptr;
    if (mode && mode->characterSelect == QLatin1String("in_game")) {
        return QString();
    }
    if (settings::pickInGame()) {
        return QString();
    }
    // For mode "quorl" of a game "abc" the key is "ui/abc/quorl/character", so each mode remembers
    // its own fighter.
    QString id =
        settings::value(QStringLiteral("ui/%1/%2/character").arg(gameId, modeId)).toString();
    if (id.isEmpty() && game) {
        const QList<Fighter> roster = game->roster(modeId);
        if (!roster.isEmpty()) {
            id = roster.first().id;
        }
    }
    return id;
}

// Sends the request and changes nothing on the page. The room appears when the server answers with
// a Lobby message.
void LobbyPage::createLobby() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    if (!game || m_server->state() != ServerClient::LoggedIn) {
        QMessageBox::information(this, tr("Lobby"), tr("Sign in first."));
        return;
    }
    // The feature flag only decides whether the King of the Hill box can be used; the rest of the
    // dialog is the same for every server.
    CreateLobbyDialog dialog(*game, tr("%1's lobby").arg(m_server->accountName()),
                             m_server->hasFeature(QStringLiteral("koth")), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    protocol::LobbyCreate request;
    request.name = dialog.name();
    request.game = m_gameId;
    request.mode = dialog.modeId();
    request.password = dialog.password();
    request.rounds = dialog.rounds();
    request.region = settings::region();
    request.character = defaultCharacter(m_gameId, dialog.modeId());
    request.deathTraps = dialog.deathTraps();
    // Set only when chosen; otherwise the field keeps the default of LobbyCreate.
    if (dialog.kingOfTheHill()) {
        request.koth = true;
    }
    addRouteFields(request.link, request.serverRtt);
    m_server->send(protocol::toJson(request));
}

// Does nothing without a current row, for example right after showLobbies has rebuilt the table.
void LobbyPage::joinSelected(bool spectate) {
    const int row = m_lobbyTable->currentRow();
    if (row < 0 || !m_lobbyTable->item(row, 0)) {
        return;
    }
    // Column 6 holds text only for a locked lobby, so any text there, in whatever language, means
    // that a password is needed.
    const QTableWidgetItem* lock = m_lobbyTable->item(row, 6);
    joinByCode(m_lobbyTable->item(row, 0)->text(), lock && !lock->text().isEmpty(), spectate);
}

// Joins as player or spectator. `code` must already be trimmed and in upper case. The length is
// checked first, so a mistyped code asks for no password and sends nothing.
void LobbyPage::joinByCode(const QString& code, bool locked, bool spectate) {
    if (code.size() != 5) {
        m_listStatus->setText(tr("Lobby codes have 5 characters."));
        return;
    }
    QString password;
    if (locked) {
        bool ok = false;
        password = QInputDialog::getText(this, tr("Lobby %1").arg(code), tr("Password"),
                                         QLineEdit::Password, QString(), &ok);
        // Cancel gives up the join, whereas OK with an empty field goes on with an empty password;
        // the text alone could not tell the two apart.
        if (!ok) {
            return;
        }
    }
    // The mode is needed to pick the default character and is looked up in the shown list, in the
    // data of its mode cell.
    QString mode = FALLBACK_MODE;
    for (int row = 0; row < m_lobbyTable->rowCount(); ++row) {
        const QTableWidgetItem* cell = m_lobbyTable->item(row, 0);
        const QTableWidgetItem* modeCell = m_lobbyTable->item(row, 3);
        if (cell && modeCell && cell->text() == code) {
            mode = modeCell->data(Qt::UserRole).toString();
        }
    }
    protocol::LobbyJoin request;
    request.lobby = code;
    request.password = password;
    request.character = defaultCharacter(m_gameId, mode);
    request.spectate = spectate;
    addRouteFields(request.link, request.serverRtt);
    m_server->send(protocol::toJson(request));
}

// The room stays on screen until the server confirms with LobbyLeft, and clearLobby runs then.
// Watching ends at once, without waiting for that.
void LobbyPage::leaveLobby() {
    m_match->stopWatching();
    m_server->send(protocol::toJson(protocol::LobbyLeave{}));
}

// Replaces the whole list. Setting the row count to 0 first deletes the old items, so no cell or
// selection of an earlier list carries over to another lobby.
void LobbyPage::showLobbies(const QList<protocol::LobbySummary>& lobbies) {
    m_lobbyTable->setRowCount(0);
    m_lobbyTable->setRowCount(int(lobbies.size()));
    for (int row = 0; row < lobbies.size(); ++row) {
        const protocol::LobbySummary& summary = lobbies.at(row);
        const bool koth = summary.koth;
        const QString& mode = summary.mode;
        auto* modeCell = new QTableWidgetItem(modeText(m_gameId, mode, koth));
        // The cell shows the mode's name; joinByCode needs the id and reads it from here.
        modeCell->setData(Qt::UserRole, mode);
        auto* players = new QTableWidgetItem(playersText(summary));
        // Tells a double click whether to watch. A normal lobby with one player that is not in a
        // match gives false, so the click joins to play; with two players it gives true. King of
        // the Hill is always false, because a full lobby there still has a line to join.
        players->setData(Qt::UserRole,
                         !koth && (summary.players >= 2 || summary.state == "in_match"));
        m_lobbyTable->setItem(row, 0, new QTableWidgetItem(summary.id));
        m_lobbyTable->setItem(row, 1, new QTableWidgetItem(summary.name));
        m_lobbyTable->setItem(row, 2, new QTableWidgetItem(summary.host));
        m_lobbyTable->setItem(row, 3, modeCell);
        m_lobbyTable->setItem(row, 4, new QTableWidgetItem(regionName(summary.region)));
        m_lobbyTable->setItem(row, 5, players);
        m_lobbyTable->setItem(row, 6,
                              new QTableWidgetItem(summary.locked ? tr("locked") : QString()));
    }
    m_listStatus->setText(lobbies.isEmpty() ? tr("No open lobbies for this game.")
                                            : tr("%1 lobbies").arg(lobbies.size()));
}

// Each branch handles one message type of the lobby; other types fall through without effect.
void LobbyPage::onServerMessage(const QJsonObject& msg) {
    const QString type = protocol::messageType(msg);
    if (type == QLatin1String(protocol::Lobbies::TYPE)) {
        showLobbies(protocol::fromJson<protocol::Lobbies>(msg).lobbies);
    } else if (type == QLatin1String(protocol::Lobby::TYPE)) {
        // The list shows this lobby too: asked again when its places or state change (entering
        // it by creating or joining included), not on every redraw.
        const QJsonObject lobby = msg.value(QLatin1String("lobby")).toObject();
        // Has to be worked out before renderRoom, while m_room still describes the lobby as last
        // drawn. After clearLobby m_room is empty, so entering a lobby counts as a change.
        const bool listed =
            listedShape(protocol::fromJson<protocol::LobbyInfo>(lobby)) != listedShape(m_room);
        renderRoom(lobby);
        if (listed) {
            requestList();
        }
    } else if (type == QLatin1String(protocol::LobbyLeft::TYPE)) {
        clearLobby(false);
        m_match->forgetMatchGame();
        requestList();
    } else if (type == QLatin1String(protocol::LobbyChat::TYPE)) {
        const auto chat = protocol::fromJson<protocol::LobbyChat>(msg);
        // Drops a line that arrives after leaving, or one that belongs to another lobby.
        if (!m_lobby.isEmpty() && chat.lobby == m_room.id) {
            appendChat(chat.from, chat.text, chat.ts);
        }
    } else if (type == QLatin1String(protocol::LobbyRated::TYPE)) {
        onRated(protocol::fromJson<protocol::LobbyRated>(msg));
    } else if (type == QLatin1String(protocol::Error::TYPE)) {
        const auto error = protocol::fromJson<protocol::Error>(msg);
        // An error names the request it answers in `re`; those for requests outside the lobby are
        // not shown here.
        if (!error.re.startsWith(QLatin1String("lobby_"))) {
            return;
        }
        // The message goes where the player is looking: below the list, or into the chat when in a
        // lobby.
        if (m_lobby.isEmpty()) {
            m_listStatus->setText(error.message);
        } else {
            m_chatLog->appendPlainText(tr("-- %1").arg(error.message));
        }
        // The server refused the ready request, so the button must not stay pressed as if the
        // player were ready.
        if (error.re == QLatin1String(protocol::LobbyReady::TYPE)) {
            m_readyButton->setChecked(false);
        }
    }
}

void LobbyPage::onStateChanged(ServerClient::State state) {
    if (state == ServerClient::LoggedIn) {
        requestList();
        return;
    }
    if (m_lobby.isEmpty()) {
        return;
    }
    // m_wasSpectator must be read before clearLobby, which resets it. For a player, or in a state
    // other than Offline, watching stops at once.
    if (state == ServerClient::Offline && m_wasSpectator) {
        // The watched match keeps playing in the player's game for a while.
        clearLobby(true);
        m_watchGraceTimer.start();
    } else {
        clearLobby(false);
    }
}

// Takes the page back to "not in a lobby". With `keepWatching` the running match is left alone,
// and the caller then has to see to its end, as onStateChanged does with the grace timer.
void LobbyPage::clearLobby(bool keepWatching) {
    if (!keepWatching) {
        m_match->stopWatching();
    }
    m_wasSpectator = false;
    m_countdownTimer.stop();
    m_readyEndsAt = 0;
    m_ratingEndsAt = 0;
    m_startAt = 0;
    m_ratedMatch.clear();
    m_ratingRow->hide();
    // An empty m_lobby is the page's mark for being in no lobby, which nearly every handler tests;
    // m_room is reset with it so that the two do not disagree.
    m_lobby = QJsonObject();
    m_room = {};
    m_roomStack->setCurrentIndex(0);
    m_fighterCombo->clear();
    m_chatLog->clear();
}
