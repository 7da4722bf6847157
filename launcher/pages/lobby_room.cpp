// The lobby page's room view: members (in king-of-the-hill order), ready, role, fighter, the
// host's settings, the countdown and the status line.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/game_catalog.h"
#include "launcher/core/regions.h"
#include "launcher/core/settings.h"
#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/pages/tool_tips.h"
#include "launcher/rodado/protocol_requests.h"

namespace {

// Whole seconds left to an end time, rounded up; 0 once it has passed.
qint64 secondsLeft(qint64 endsAt, qint64 now) {
    // Adding 999 before the integer division rounds up: 1 ms left gives 1, 1000 ms gives 1 and
    // 1001 ms gives 2. A time long past gives a negative quotient, which the next line turns into
    // 0.
    const qint64 left = (endsAt - now + 999) / 1000;
    return left < 1 ? 0 : left;
}

} // namespace

// An empty id passes through unchanged, so callers need only test isEmpty(). The empty result is
// also the data stored with the "pick in the game" entry, which is how fillFighters finds that
// entry.
QString memberFighter(const protocol::LobbyMember& member) {
    const QString& id = member.character;
    return id == QLatin1String("-") || id == QLatin1String("@in_game") ? QString() : id;
}

// Builds the widgets once, with no lobby data in them; renderRoom fills them for each lobby
// object. Adding them to the layouts makes the returned widget their parent, so they are destroyed
// with it.
QWidget* LobbyPage::buildRoom() {
    auto* room = new QWidget;
    auto* column = new QVBoxLayout(room);
    column->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = makeLabel(QString(), "Big");
    // A QLabel guesses by default whether its text is markup. The title carries the lobby's name,
    // so plain text is forced to show it literally.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_infoLabel = makeLabel(QString(), "Muted");
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setWordWrap(true);
    m_deathTrapsBox = new QCheckBox(tr("Death traps"));
    m_memberTable = makeLobbyTable(
        {tr("Player"), tr("Fighter"), tr("Status"), tr("Connection"), tr("Respect")});
    m_memberTable->verticalHeader()->setDefaultSectionSize(32);
    for (int c = 1; c <= 4; ++c) {
        m_memberTable->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    m_memberTable->horizontalHeaderItem(4)->setToolTip(
        tr("Respect Points in this game and mode: what spectators gave each King of the Hill "
           "win, 1 to 10 each"));
    m_memberTable->setMaximumHeight(170);
    auto* controls = new QHBoxLayout;
    m_fighterCombo = new QComboBox;
    m_fighterCombo->setMinimumWidth(150);
    m_readyButton = new QPushButton(tr("Ready"));
    // A checkable button flips before clicked is emitted, so sendReady receives the state the
    // player has just asked for.
    m_readyButton->setCheckable(true);
    m_roleButton = new QPushButton(tr("Watch"));
    m_leaveButton = new QPushButton(tr("Leave"));
    controls->addWidget(m_fighterCombo, 1);
    controls->addWidget(m_readyButton);
    controls->addWidget(m_roleButton);
    controls->addWidget(m_leaveButton);
    m_countdownLabel = makeLabel(QString(), "Big");
    m_countdownLabel->setTextFormat(Qt::PlainText);
    m_countdownLabel->setAlignment(Qt::AlignCenter);
    m_hintLabel = makeLabel(QString(), "Muted");
    m_hintLabel->setTextFormat(Qt::PlainText); // carries account names
    m_hintLabel->setAlignment(Qt::AlignCenter);
    m_hintLabel->setWordWrap(true);
    column->addWidget(m_titleLabel);
    column->addWidget(m_infoLabel);
    column->addWidget(m_deathTrapsBox);
    column->addWidget(m_memberTable);
    column->addLayout(controls);
    column->addWidget(m_countdownLabel);
    column->addWidget(m_hintLabel);
    column->addWidget(buildRatingAndChat(), 1);

    // clicked and activated come from user action, so the setChecked and setCurrentIndex calls
    // made while drawing send nothing. The check box uses toggled, which also fires on setChecked,
    // and renderRoom has to block its signals for that reason.
    connect(m_readyButton, &QPushButton::clicked, this, &LobbyPage::sendReady);
    connect(m_roleButton, &QPushButton::clicked, this, &LobbyPage::sendRole);
    connect(m_fighterCombo, &QComboBox::activated, this, &LobbyPage::sendCharacter);
    connect(m_deathTrapsBox, &QCheckBox::toggled, this, &LobbyPage::sendSettings);
    connect(m_leaveButton, &QPushButton::clicked, this, &LobbyPage::leaveLobby);
    return room;
}

bool LobbyPage::isKingOfTheHill() const {
    return m_room.koth;
}

// Returns a copy, found by matching the account name. If the account is not in the member list the
// result is a default-constructed member, so callers can read its fields without a separate "not
// found" case.
protocol::LobbyMember LobbyPage::myMember() const {
    const QString me = m_server->accountName();
    for (const protocol::LobbyMember& member : m_room.members) {
        if (member.name == me) {
            return member;
        }
    }
    return {};
}

bool LobbyPage::isSpectator() const {
    return myMember().spectator;
}

// With king A, challenger C, B first in line and D only watching, the keys are A 0, C 1, B 2 and D
// 100. Places in line up to 98 therefore sort ahead of the watchers.
int LobbyPage::memberSortKey(const QString& king, const protocol::LobbyMember& member) {
    if (member.spectator) {
        return member.line > 0 ? member.line + 1 : 100;
    }
    return member.name == king ? 0 : 1;
}

// Null when there is no lobby, when the catalog does not know the game, or when the game does not
// have the mode. Callers test the pointer and then treat the mode's special rules as absent.
const GameMode* LobbyPage::lobbyMode() const {
    if (m_lobby.isEmpty()) {
        return nullptr;
    }
    const GameInfo* game = GameCatalog::instance().find(m_room.game);
    return game ? game->findMode(m_room.mode) : nullptr;
}

bool LobbyPage::gameBusy() const {
    return MatchController::isMatchPhase(m_match->phase());
}

// Redraws the whole room from one lobby object. The stored state is replaced first, because
// myMember, updateControls and showCountdown read m_room rather than taking the lobby as an
// argument.
void LobbyPage::renderRoom(const QJsonObject& message) {
    const auto lobby = protocol::fromJson<protocol::LobbyInfo>(message);
    // This has to be worked out before m_lobby and m_room are overwritten. It decides whether the
    // fighter list is rebuilt and the chat restarted, or both are kept as they are.
    const bool sameLobby = lobby.id == m_room.id && !m_lobby.isEmpty();
    m_lobby = message;
    m_room = lobby;
    m_roomStack->setCurrentIndex(1);
    const GameInfo* game = GameCatalog::instance().find(lobby.game);
    const GameMode* mode = game ? game->findMode(lobby.mode) : nullptr;
    const bool koth = isKingOfTheHill();
    m_titleLabel->setText(tr("%1   [%2]").arg(lobby.name, lobby.id));

    int inLine = 0;
    int watching = 0;
    for (const protocol::LobbyMember& member : lobby.members) {
        if (member.spectator) {
            // The conditional picks which counter to increment: a spectator with a place in line
            // counts as waiting, one without as watching. Players are in neither count.
            ++(member.line > 0 ? inLine : watching);
        }
    }
    QString extras;
    if (koth) {
        extras += tr("  |  King of the Hill");
    }
    // Mentioned just when the mode offers death traps and this lobby has them off, so a mode
    // without them does not show a pointless note.
    if (mode && mode->deathTraps && !lobby.deathTraps) {
        extras += tr("  |  no death traps");
    }
    if (inLine != 0) {
        extras += tr("  |  %1 in line").arg(inLine);
    }
    if (watching != 0) {
        extras += tr("  |  %1 watching").arg(watching);
    }
    QString state = lobby.state;
    state.replace(QLatin1Char('_'), QLatin1Char(' '));
    // The arguments fill the lowest remaining markers in order: game and mode take %1 and %2, the
    // rounds %3, and the last call %4 to %7. A game or mode the catalog lacks is shown by its raw
    // id.
    m_infoLabel->setText(
        tr("%1  |  %2  |  best of %3  |  %4%5  |  %6%7")
            .arg(game ? game->shortTitle : lobby.game, mode ? mode->name : lobby.mode)
            .arg(lobby.rounds)
            .arg(regionName(lobby.region), lobby.locked ? tr(", password") : QString(), state,
                 extras));

    fillMembers(lobby, game);
    fillFighters(game, mode, sameLobby);

    // A lobby object that still lists the account as a spectator ends the grace period for a
    // dropped connection. A player in an ordinary lobby stops watching here; in king of the hill
    // the watched match is left alone, in line with sendRole.
    m_wasSpectator = isSpectator();
    if (m_wasSpectator) {
        m_watchGraceTimer.stop();
    } else if (!koth) {
        m_match->stopWatching();
    }

    // The server sends seconds remaining, which become end times on the local clock, so the two
    // clocks need not agree. With now at 10000, a start in 5 s is stored as 15000. Zero means no
    // deadline, and a negative startsIn or readyBy gives that; a startsIn of 0 gives now, which
    // still counts as a start.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool inMatch = lobby.state == QLatin1String("in_match");
    m_startAt = !inMatch && lobby.startsIn >= 0 ? now + qint64(lobby.startsIn * 1000) : 0;
    m_ratingEndsAt = lobby.rating ? now + qint64(lobby.rating->seconds * 1000) : 0;
    m_readyEndsAt = koth && lobby.readyBy >= 0 ? now + qint64(lobby.readyBy * 1000) : 0;
    updateControls();
    // Comes after the three end times are set, since both the timer decision and the texts are
    // taken from them.
    showCountdown();

    const bool host = lobby.host == m_server->accountName();
    {
        // setChecked emits toggled when the value changes, and toggled is connected to
        // sendSettings. Without the blocker, drawing the server's value would send it straight
        // back as a request.
        const QSignalBlocker block(m_deathTrapsBox);
        m_deathTrapsBox->setChecked(lobby.deathTraps);
    }
    m_deathTrapsBox->setVisible(mode && mode->deathTraps);
    m_deathTrapsBox->setEnabled(host && !inMatch);
    m_deathTrapsBox->setToolTip(
        host ? tr("For this lobby's matches. Changing it between matches has both players press "
                  "Ready again.")
             : tr("The host chooses this for the lobby's matches."));
    // Updates for the same lobby arrive while people are talking, so the chat is restarted just on
    // entering a different one.
    if (!sameLobby) {
        restartChat();
    }
}

// Rebuilds the table from nothing on each update. Rows follow the server's order, except in king
// of the hill, where they are sorted by memberSortKey.
void LobbyPage::fillMembers(const protocol::LobbyInfo& lobby, const GameInfo* game) {
    const bool koth = lobby.koth;
    const QString& king = lobby.king;
    // While the lobby plays, its players are the ones in the match (the server clears Ready).
    const bool inMatch = lobby.state == QLatin1String("in_match");
    // Sorting works on a copy, so m_room keeps the order the server sent. The sort is stable
    // because keys can be equal: all plain watchers share 100 and must not swap places between
    // updates.
    QList<protocol::LobbyMember> members = lobby.members;
    if (koth) {
        std::stable_sort(members.begin(), members.end(),
                         [&king](const protocol::LobbyMember& a, const protocol::LobbyMember& b) {
                             return memberSortKey(king, a) < memberSortKey(king, b);
                         });
    }
    // Going to zero rows first deletes the old items, so no icon, tool tip or selection from the
    // previous member of a row carries over.
    m_memberTable->setRowCount(0);
    m_memberTable->setRowCount(int(members.size()));
    m_memberTable->setColumnHidden(4, !koth);
    m_memberTable->setMaximumHeight(koth ? 260 : 170);
    for (int row = 0; row < members.size(); ++row) {
        const protocol::LobbyMember& member = members[row];
        const QString& name = member.name;
        auto* player = new QTableWidgetItem(member.host ? tr("%1  (host)").arg(name) : name);
        const QString& title = member.title;
        // A title without a picture gives a null pixmap, and then the cell gets neither icon nor
        // tool tip.
        if (const QPixmap icon = rankIcon(title, 24); !icon.isNull()) {
            player->setData(Qt::DecorationRole, icon);
            player->setToolTip(escapedToolTip(tr("Rank: %1").arg(title)));
        }
        QString fighter;
        // People in line show a fighter too, since they will play with it; plain watchers get an
        // empty cell. An id is shown as it stands when the game is not in the catalog.
        if (!member.spectator || member.line >= 1) {
            const QString id = memberFighter(member);
            fighter = id.isEmpty() ? tr("picks in the game") : game ? game->fighterName(id) : id;
        }
        QString status = member.spectator ? tr("WATCHING")
                         : inMatch        ? tr("IN MATCH")
                         : member.ready   ? tr("READY")
                                          : tr("-");
        // King of the hill replaces the status for the king and for those in line. A challenger
        // matches neither branch and keeps IN MATCH, READY or "-" from above, and a plain watcher
        // keeps WATCHING.
        if (koth) {
            if (!member.spectator && name == king) {
                status = inMatch        ? tr("KING, IN MATCH")
                         : member.ready ? tr("KING, READY")
                                        : tr("KING");
            } else if (member.line == 1) {
                status = tr("NEXT");
            } else if (member.line >= 2) {
                status = tr("IN LINE, %1").arg(member.line);
            }
        }
        const int ping = member.ping;
        // A negative ping leaves the cell blank, while 0 is a real value and shows as "0 ms".
        auto* connection = new QTableWidgetItem(ping >= 0 ? tr("%1 ms").arg(ping) : QString());
        const QString& link = member.link;
        if (const QPixmap icon = connectionIcon(link, 16); !icon.isNull()) {
            connection->setIcon(icon);
            connection->setToolTip(connectionLabel(link));
        }
        auto* respect = new QTableWidgetItem(QString::number(member.respect));
        respect->setTextAlignment(Qt::AlignCenter);
        // setItem hands each item over to the table, which deletes it when the rows are next
        // cleared.
        m_memberTable->setItem(row, 0, player);
        m_memberTable->setItem(row, 1, new QTableWidgetItem(fighter));
        m_memberTable->setItem(row, 2, new QTableWidgetItem(status));
        m_memberTable->setItem(row, 3, connection);
        m_memberTable->setItem(row, 4, respect);
    }
}

// The entries are rebuilt for a new lobby or an empty list; other updates just move the selection
// to the fighter the server has for this account.
void LobbyPage::fillFighters(const GameInfo* game, const GameMode* mode, bool sameLobby) {
    const QSignalBlocker block(m_fighterCombo);
    if (game && (!sameLobby || m_fighterCombo->count() == 0)) {
        m_fighterCombo->clear();
        if (mode && mode->characterSelect == QLatin1String("in_game")) {
            // The empty string stored as data stands for picking in the game. sendCharacter reads
            // it back from currentData, so each entry that is not a fighter has to carry it.
            m_fighterCombo->addItem(tr("Your team: built in the game"), QString());
        } else {
            m_fighterCombo->addItem(tr("Pick in the game"), QString());
            // A lobby-only mode offers the single "Pick in the game" entry, and updateControls
            // disables the box for it.
            if (!(mode && mode->lobbyOnly)) {
                for (const Fighter& fighter : game->roster(m_room.mode)) {
                    m_fighterCombo->addItem(fighter.name, fighter.id);
                }
            }
        }
    }
    const int index = m_fighterCombo->findData(memberFighter(myMember()), Qt::UserRole,
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A fighter that is not in the list gives -1, and the current selection is then left where it
    // is instead of being cleared.
    if (index >= 0) {
        m_fighterCombo->setCurrentIndex(index);
    }
}

// Derives each control's state afresh from m_room and the match phase. It sends nothing, so it can
// be called again whenever either of them changes.
void LobbyPage::updateControls() {
    const protocol::LobbyMember my = myMember();
    const bool mySpectator = my.spectator;
    const bool ready = my.ready;
    const bool inMatch = m_room.state == QLatin1String("in_match");
    const bool koth = isKingOfTheHill();
    const GameMode* mode = lobbyMode();
    const bool lobbyOnly = mode && mode->lobbyOnly;
    const bool inGameSelect = mode && mode->characterSelect == QLatin1String("in_game");

    m_readyButton->setChecked(ready);
    // While the game is still busy, Ready can be withdrawn but not given: ready with a busy game
    // leaves the button enabled, not ready with a busy game disables it. During a lobby match it
    // is disabled either way.
    m_readyButton->setEnabled(!inMatch && (ready || !gameBusy()));
    m_readyButton->setVisible(!mySpectator);
    // Someone waiting in a king of the hill line may choose a fighter ahead of their turn, even
    // during a match, since they are not playing in it. A player's choice is locked until the
    // match ends.
    m_fighterCombo->setVisible(!mySpectator || (koth && my.line > 0));
    m_fighterCombo->setEnabled(!inGameSelect && !lobbyOnly && (mySpectator || !inMatch));

    m_roleButton->setVisible(!lobbyOnly);
    QString text;
    QString tip;
    // The default forbids changing role during a match. The two king of the hill spectator
    // branches override it, because joining or leaving the line does not disturb the players.
    bool enabled = !inMatch;
    if (koth && mySpectator && my.line < 1) {
        text = tr("Get in line");
        tip = tr("Wait in line for your turn to play the king (at once when a place is free and "
                 "nobody waits)");
        // The role is stored together with the label, so a click sends what the button says. In
        // king of the hill "player" can mean a place in line and not an immediate seat.
        m_roleToSend = QStringLiteral("player");
        enabled = true;
    } else if (koth && mySpectator) {
        text = tr("Leave line");
        tip = tr("Watch only: you will not be called up to play");
        m_roleToSend = QStringLiteral("spectator");
        enabled = true;
    } else if (koth) {
        text = tr("Watch");
        tip = tr("Step out of the fight and out of the line, and watch this lobby's matches");
        m_roleToSend = QStringLiteral("spectator");
    } else if (mySpectator) {
        // A lobby seats two players. With one player and three spectators the count is 1 and Play
        // is enabled; with two players it is disabled until one steps aside.
        int players = 0;
        for (const protocol::LobbyMember& member : m_room.members) {
            players += member.spectator ? 0 : 1;
        }
        text = tr("Play");
        tip = tr("Take a free place to play in this lobby's next match");
        m_roleToSend = QStringLiteral("player");
        enabled = players < 2 && !inMatch;
    } else {
        text = tr("Watch");
        tip = tr("Step aside and watch this lobby's matches in your game");
        m_roleToSend = QStringLiteral("spectator");
    }
    m_roleButton->setText(text);
    m_roleButton->setToolTip(tip);
    m_roleButton->setEnabled(enabled);
}

// Taking a seat in an ordinary lobby ends the watched match before the request goes out. In king
// of the hill the same request may only join the line, so watching goes on. The button itself
// changes when the next lobby object is drawn.
void LobbyPage::sendRole() {
    if (!isKingOfTheHill() && m_roleToSend == QLatin1String("player")) {
        m_match->stopWatching();
    }
    m_server->send(protocol::toJson(protocol::LobbyRole{m_roleToSend}));
}

void LobbyPage::sendReady(bool checked) {
    if (checked) {
        QString error;
        // Readying needs a usable game, so this is checked before anything is sent; withdrawing
        // Ready skips the check.
        if (!m_match->useGame(m_room.game, &error)) {
            // The click has already pressed the button in. It is released before the message box
            // opens, because the box runs its own event loop and the room stays on screen behind
            // it. setChecked does not emit clicked, so no request results.
            m_readyButton->setChecked(false);
            QMessageBox::warning(this, tr("Ready"), error);
            return;
        }
    }
    protocol::LobbyReady request;
    request.ready = checked;
    request.delay = settings::delay();
    request.relay = settings::hideIp();
    request.hideAlways = settings::hideIpAlways();
    addRouteFields(request.link, request.serverRtt);
    m_server->send(protocol::toJson(request));
}

// Picking in the game is remembered as one flag for all games, while a named fighter is saved per
// game and mode. Choosing the in-game entry leaves the saved fighter untouched, so it is still
// there later.
void LobbyPage::sendCharacter() {
    const QString choice = m_fighterCombo->currentData().toString();
    if (choice.isEmpty()) {
        settings::setValue(QStringLiteral("rodado/pick_in_game"), true);
    } else {
        settings::setValue(QStringLiteral("rodado/pick_in_game"), false);
        settings::setValue(QStringLiteral("ui/%1/%2/character").arg(m_room.game, m_room.mode),
                           choice);
    }
    m_server->send(protocol::toJson(protocol::LobbyCharacter{choice}));
}

void LobbyPage::sendSettings(bool deathTraps) {
    m_server->send(protocol::toJson(protocol::LobbySettings{deathTraps}));
}

// Updates the countdown, the hint and the timer from the stored end times. It reads the clock
// itself, so it can run between server messages.
void LobbyPage::showCountdown() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Comes first because kingStatusText, used further down, checks whether the rating row is on
    // show.
    showRating(now);
    const bool koth = isKingOfTheHill();
    // An end time of 0 counts as passed. A pending start keeps the timer running even once its
    // time is over, until a new lobby object resets m_startAt; the rating and ready deadlines
    // count in king of the hill alone.
    if (m_startAt == 0 && (!koth || (now >= m_ratingEndsAt && now >= m_readyEndsAt))) {
        // The isActive test in the next branch matters because starting a running timer begins its
        // interval again, and frequent updates could then keep delaying the tick.
        m_countdownTimer.stop();
    } else if (!m_countdownTimer.isActive()) {
        m_countdownTimer.start();
    }
    QString hint;
    if (m_room.state == QLatin1String("in_match")) {
        m_countdownLabel->setText(tr("MATCH IN PROGRESS"));
        m_countdownLabel->show();
        hint = koth ? kingStatusText(now) : QString();
    } else if (m_startAt != 0) {
        // Rounded up like secondsLeft: 4200 ms left shows 5 and 1 ms shows 1. At 0 or below the
        // text becomes STARTING... and stays until the server reports a new state.
        const qint64 left = m_startAt - now;
        m_countdownLabel->setText(left <= 0 ? tr("STARTING...")
                                            : tr("STARTING IN %1").arg((left + 999) / 1000));
        m_countdownLabel->show();
        m_hintLabel->hide();
        return;
    } else {
        m_countdownLabel->hide();
        const GameMode* mode = lobbyMode();
        if (koth) {
            hint = kingStatusText(now);
        } else if (isSpectator()) {
            hint = tr("The next match plays in your game once both players are ready.");
        } else if (mode && mode->lobbyOnly) {
            hint = tr("Practice starts by itself once both players are ready, and again each "
                      "time someone presses BACK in the game for character select.");
        } else {
            hint = tr("The match starts by itself once both players are ready.");
        }
    }
    m_hintLabel->setText(hint);
    m_hintLabel->setVisible(!hint.isEmpty());
}

// Collects the sentences that apply to this account and joins them with spaces. A player in a
// running match gets none, and the empty result makes showCountdown hide the hint.
QString LobbyPage::kingStatusText(qint64 now) const {
    const QString me = m_server->accountName();
    const protocol::LobbyMember my = myMember();
    const bool inMatch = m_room.state == QLatin1String("in_match");
    QStringList lines;
    // isVisibleTo asks whether the row would show if the page did, so the answer is right even
    // while another page is in front. The sentence is for those without the row, who are waiting
    // for the ratings of others.
    if (m_room.rating && !inMatch && !m_ratingRow->isVisibleTo(this)) {
        lines << tr("Spectators are rating %1's win: the next match starts once they have (%2 s "
                    "at most).")
                     .arg(m_room.rating->winner)
                     .arg(secondsLeft(m_ratingEndsAt, now));
    }
    if (my.spectator) {
        if (my.line == 1) {
            lines << (inMatch ? tr("You are next: you play the winner of this match.")
                              : tr("You are next in line."));
        } else if (my.line < 1) {
            lines << tr("You are watching: Get in line to play the king.");
        } else {
            lines << tr("You are number %1 in line.").arg(my.line);
        }
    } else if (!inMatch) {
        const int streak = m_room.streak;
        const QString streakText = streak == 1 ? tr("1 win") : tr("%1 wins in a row").arg(streak);
        QString opponent;
        // Finds the other seated player, if there is one. An empty name means the seat is free,
        // and the texts below then speak of waiting.
        for (const protocol::LobbyMember& member : m_room.members) {
            if (!member.spectator && member.name != me) {
                opponent = member.name;
            }
        }
        const QString& king = m_room.king;
        // For a king with a streak of 3 facing B this reads "You are the king (3 wins in a row):
        // press Ready to face B." With no king yet, the first match decides who it is.
        if (king == me) {
            lines << (opponent.isEmpty()
                          ? tr("You are the king (%1): waiting for a challenger.").arg(streakText)
                          : tr("You are the king (%1): press Ready to face %2.")
                                .arg(streakText, opponent));
        } else if (king.isEmpty()) {
            lines << (opponent.isEmpty()
                          ? tr("Waiting for an opponent.")
                          : tr("Press Ready to play %1: the winner is the king.").arg(opponent));
        } else {
            lines << tr("You are up against the king, %1: press Ready.").arg(king);
        }
        // A busy game is reported ahead of the ready deadline, because updateControls keeps Ready
        // disabled at that point and urging the player to press it would be no use.
        if (gameBusy()) {
            lines << tr("Your game is still showing the last match: Ready comes on once it is "
                        "done.");
        } else if (m_readyEndsAt != 0 && !my.ready) {
            lines << tr("%1 s left to ready, or the next in line plays instead.")
                         .arg(secondsLeft(m_readyEndsAt, now));
        }
    }
    return lines.join(QLatin1Char(' '));
}
