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

namespace {

QString str(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

int line(const QJsonObject& member) {
    return member.value("line").toInt();
}

bool spectator(const QJsonObject& member) {
    return member.value("spectator").toBool();
}

// Whole seconds left to an end time, rounded up; 0 once it has passed.
qint64 secondsLeft(qint64 endsAt, qint64 now) {
    const qint64 left = (endsAt - now + 999) / 1000;
    return left < 1 ? 0 : left;
}

} // namespace

QString memberFighter(const QJsonObject& member) {
    const QString id = member.value("character").toString();
    return id == QLatin1String("-") || id == QLatin1String("@in_game") ? QString() : id;
}

QWidget* LobbyPage::buildRoom() {
    auto* room = new QWidget;
    auto* column = new QVBoxLayout(room);
    column->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = makeLabel(QString(), "Big");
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

    connect(m_readyButton, &QPushButton::clicked, this, &LobbyPage::sendReady);
    connect(m_roleButton, &QPushButton::clicked, this, &LobbyPage::sendRole);
    connect(m_fighterCombo, &QComboBox::activated, this, &LobbyPage::sendCharacter);
    connect(m_deathTrapsBox, &QCheckBox::toggled, this, &LobbyPage::sendSettings);
    connect(m_leaveButton, &QPushButton::clicked, this, &LobbyPage::leaveLobby);
    return room;
}

bool LobbyPage::isKingOfTheHill() const {
    return m_lobby.value("koth").toBool();
}

QJsonObject LobbyPage::myMember() const {
    const QString me = m_server->accountName();
    for (const QJsonValue& value : m_lobby.value("members").toArray()) {
        const QJsonObject member = value.toObject();
        if (str(member, "name") == me) {
            return member;
        }
    }
    return QJsonObject();
}

bool LobbyPage::isSpectator() const {
    return spectator(myMember());
}

int LobbyPage::memberSortKey(const QString& king, const QJsonObject& member) {
    if (spectator(member)) {
        return line(member) > 0 ? line(member) + 1 : 100;
    }
    return str(member, "name") == king ? 0 : 1;
}

const GameMode* LobbyPage::lobbyMode() const {
    if (m_lobby.isEmpty()) {
        return nullptr;
    }
    const GameInfo* game = GameCatalog::instance().find(str(m_lobby, "game"));
    return game ? game->findMode(str(m_lobby, "mode")) : nullptr;
}

bool LobbyPage::gameBusy() const {
    return MatchController::isMatchPhase(m_match->phase());
}

void LobbyPage::renderRoom(const QJsonObject& lobby) {
    const bool sameLobby = str(lobby, "id") == str(m_lobby, "id") && !m_lobby.isEmpty();
    m_lobby = lobby;
    m_roomStack->setCurrentIndex(1);
    const GameInfo* game = GameCatalog::instance().find(str(lobby, "game"));
    const GameMode* mode = game ? game->findMode(str(lobby, "mode")) : nullptr;
    const bool koth = isKingOfTheHill();
    m_titleLabel->setText(tr("%1   [%2]").arg(str(lobby, "name"), str(lobby, "id")));

    int inLine = 0;
    int watching = 0;
    for (const QJsonValue& value : lobby.value("members").toArray()) {
        const QJsonObject member = value.toObject();
        if (spectator(member)) {
            ++(line(member) > 0 ? inLine : watching);
        }
    }
    QString extras;
    if (koth) {
        extras += tr("  |  King of the Hill");
    }
    if (mode && mode->deathTraps && !lobby.value("death_traps").toBool(true)) {
        extras += tr("  |  no death traps");
    }
    if (inLine != 0) {
        extras += tr("  |  %1 in line").arg(inLine);
    }
    if (watching != 0) {
        extras += tr("  |  %1 watching").arg(watching);
    }
    QString state = str(lobby, "state");
    state.replace(QLatin1Char('_'), QLatin1Char(' '));
    m_infoLabel->setText(tr("%1  |  %2  |  best of %3  |  %4%5  |  %6%7")
                             .arg(game ? game->shortTitle : str(lobby, "game"),
                                  mode ? mode->name : str(lobby, "mode"))
                             .arg(lobby.value("rounds").toInt())
                             .arg(regionName(str(lobby, "region")),
                                  lobby.value("locked").toBool() ? tr(", password") : QString(),
                                  state, extras));

    fillMembers(lobby, game);
    fillFighters(game, mode, sameLobby);

    m_wasSpectator = isSpectator();
    if (m_wasSpectator) {
        m_watchGraceTimer.stop();
    } else if (!koth) {
        m_match->stopWatching();
    }

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool inMatch = str(lobby, "state") == QLatin1String("in_match");
    const double startsIn = lobby.value("starts_in").toDouble(-1);
    m_startAt = !inMatch && startsIn >= 0 ? now + qint64(startsIn * 1000) : 0;
    const QJsonObject rating = lobby.value("rating").toObject();
    m_ratingEndsAt =
        rating.isEmpty() ? 0 : now + qint64(rating.value("seconds").toDouble(0) * 1000);
    const double readyBy = lobby.value("ready_by").toDouble(-1);
    m_readyEndsAt = koth && readyBy >= 0 ? now + qint64(readyBy * 1000) : 0;
    updateControls();
    showCountdown();

    const bool host = str(lobby, "host") == m_server->accountName();
    {
        const QSignalBlocker block(m_deathTrapsBox);
        m_deathTrapsBox->setChecked(lobby.value("death_traps").toBool(true));
    }
    m_deathTrapsBox->setVisible(mode && mode->deathTraps);
    m_deathTrapsBox->setEnabled(host && !inMatch);
    m_deathTrapsBox->setToolTip(
        host ? tr("For this lobby's matches. Changing it between matches has both players press "
                  "Ready again.")
             : tr("The host chooses this for the lobby's matches."));
    if (!sameLobby) {
        restartChat();
    }
}

void LobbyPage::fillMembers(const QJsonObject& lobby, const GameInfo* game) {
    const bool koth = lobby.value("koth").toBool();
    const QString king = str(lobby, "king");
    // While the lobby plays, its players are the ones in the match (the server clears Ready).
    const bool inMatch = str(lobby, "state") == QLatin1String("in_match");
    QList<QJsonObject> members;
    for (const QJsonValue& value : lobby.value("members").toArray()) {
        members.append(value.toObject());
    }
    if (koth) {
        std::stable_sort(members.begin(), members.end(),
                         [&king](const QJsonObject& a, const QJsonObject& b) {
                             return memberSortKey(king, a) < memberSortKey(king, b);
                         });
    }
    m_memberTable->setRowCount(0);
    m_memberTable->setRowCount(int(members.size()));
    m_memberTable->setColumnHidden(4, !koth);
    m_memberTable->setMaximumHeight(koth ? 260 : 170);
    for (int row = 0; row < members.size(); ++row) {
        const QJsonObject& member = members[row];
        const QString name = str(member, "name");
        auto* player =
            new QTableWidgetItem(member.value("host").toBool() ? tr("%1  (host)").arg(name) : name);
        const QString title = str(member, "title");
        if (const QPixmap icon = rankIcon(title, 24); !icon.isNull()) {
            player->setData(Qt::DecorationRole, icon);
            player->setToolTip(escapedToolTip(tr("Rank: %1").arg(title)));
        }
        QString fighter;
        if (!spectator(member) || line(member) >= 1) {
            const QString id = memberFighter(member);
            fighter = id.isEmpty() ? tr("picks in the game") : game ? game->fighterName(id) : id;
        }
        QString status = spectator(member)                ? tr("WATCHING")
                         : inMatch                        ? tr("IN MATCH")
                         : member.value("ready").toBool() ? tr("READY")
                                                          : tr("-");
        if (koth) {
            if (!spectator(member) && name == king) {
                status = inMatch                          ? tr("KING, IN MATCH")
                         : member.value("ready").toBool() ? tr("KING, READY")
                                                          : tr("KING");
            } else if (line(member) == 1) {
                status = tr("NEXT");
            } else if (line(member) >= 2) {
                status = tr("IN LINE, %1").arg(line(member));
            }
        }
        const int ping = member.value("ping").toInt(-1);
        auto* connection = new QTableWidgetItem(ping >= 0 ? tr("%1 ms").arg(ping) : QString());
        const QString link = str(member, "link");
        if (const QPixmap icon = connectionIcon(link, 16); !icon.isNull()) {
            connection->setIcon(icon);
            connection->setToolTip(connectionLabel(link));
        }
        auto* respect = new QTableWidgetItem(QString::number(member.value("respect").toInt()));
        respect->setTextAlignment(Qt::AlignCenter);
        m_memberTable->setItem(row, 0, player);
        m_memberTable->setItem(row, 1, new QTableWidgetItem(fighter));
        m_memberTable->setItem(row, 2, new QTableWidgetItem(status));
        m_memberTable->setItem(row, 3, connection);
        m_memberTable->setItem(row, 4, respect);
    }
}

void LobbyPage::fillFighters(const GameInfo* game, const GameMode* mode, bool sameLobby) {
    const QSignalBlocker block(m_fighterCombo);
    if (game && (!sameLobby || m_fighterCombo->count() == 0)) {
        m_fighterCombo->clear();
        if (mode && mode->characterSelect == QLatin1String("in_game")) {
            m_fighterCombo->addItem(tr("Your team: built in the game"), QString());
        } else {
            m_fighterCombo->addItem(tr("Pick in the game"), QString());
            if (!(mode && mode->lobbyOnly)) {
                for (const Fighter& fighter : game->roster(str(m_lobby, "mode"))) {
                    m_fighterCombo->addItem(fighter.name, fighter.id);
                }
            }
        }
    }
    const int index = m_fighterCombo->findData(memberFighter(myMember()), Qt::UserRole,
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        m_fighterCombo->setCurrentIndex(index);
    }
}

void LobbyPage::updateControls() {
    const QJsonObject my = myMember();
    const bool mySpectator = spectator(my);
    const bool ready = my.value("ready").toBool();
    const bool inMatch = str(m_lobby, "state") == QLatin1String("in_match");
    const bool koth = isKingOfTheHill();
    const GameMode* mode = lobbyMode();
    const bool lobbyOnly = mode && mode->lobbyOnly;
    const bool inGameSelect = mode && mode->characterSelect == QLatin1String("in_game");

    m_readyButton->setChecked(ready);
    m_readyButton->setEnabled(!inMatch && (ready || !gameBusy()));
    m_readyButton->setVisible(!mySpectator);
    m_fighterCombo->setVisible(!mySpectator || (koth && line(my) > 0));
    m_fighterCombo->setEnabled(!inGameSelect && !lobbyOnly && (mySpectator || !inMatch));

    m_roleButton->setVisible(!lobbyOnly);
    QString text;
    QString tip;
    bool enabled = !inMatch;
    if (koth && mySpectator && line(my) < 1) {
        text = tr("Get in line");
        tip = tr("Wait in line for your turn to play the king (at once when a place is free and "
                 "nobody waits)");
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
        int players = 0;
        for (const QJsonValue& value : m_lobby.value("members").toArray()) {
            players += spectator(value.toObject()) ? 0 : 1;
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

void LobbyPage::sendRole() {
    if (!isKingOfTheHill() && m_roleToSend == QLatin1String("player")) {
        m_match->stopWatching();
    }
    m_server->send({{"type", "lobby_role"}, {"role", m_roleToSend}});
}

void LobbyPage::sendReady(bool checked) {
    if (checked) {
        QString error;
        if (!m_match->useGame(str(m_lobby, "game"), &error)) {
            m_readyButton->setChecked(false);
            QMessageBox::warning(this, tr("Ready"), error);
            return;
        }
    }
    QJsonObject request{{"type", "lobby_ready"},
                        {"ready", checked},
                        {"delay", settings::delay()},
                        {"relay", settings::hideIp()},
                        {"hide_always", settings::hideIpAlways()}};
    addRouteFields(request);
    m_server->send(request);
}

void LobbyPage::sendCharacter() {
    const QString choice = m_fighterCombo->currentData().toString();
    if (choice.isEmpty()) {
        settings::setValue(QStringLiteral("rodado/pick_in_game"), true);
    } else {
        settings::setValue(QStringLiteral("rodado/pick_in_game"), false);
        settings::setValue(
            QStringLiteral("ui/%1/%2/character").arg(str(m_lobby, "game"), str(m_lobby, "mode")),
            choice);
    }
    m_server->send({{"type", "lobby_character"}, {"character", choice}});
}

void LobbyPage::sendSettings(bool deathTraps) {
    m_server->send({{"type", "lobby_settings"}, {"death_traps", deathTraps}});
}

void LobbyPage::showCountdown() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    showRating(now);
    const bool koth = isKingOfTheHill();
    if (m_startAt == 0 && (!koth || (now >= m_ratingEndsAt && now >= m_readyEndsAt))) {
        m_countdownTimer.stop();
    } else if (!m_countdownTimer.isActive()) {
        m_countdownTimer.start();
    }
    QString hint;
    if (str(m_lobby, "state") == QLatin1String("in_match")) {
        m_countdownLabel->setText(tr("MATCH IN PROGRESS"));
        m_countdownLabel->show();
        hint = koth ? kingStatusText(now) : QString();
    } else if (m_startAt != 0) {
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

QString LobbyPage::kingStatusText(qint64 now) const {
    const QString me = m_server->accountName();
    const QJsonObject my = myMember();
    const bool inMatch = str(m_lobby, "state") == QLatin1String("in_match");
    const QJsonObject rating = m_lobby.value("rating").toObject();
    QStringList lines;
    if (!rating.isEmpty() && !inMatch && !m_ratingRow->isVisibleTo(this)) {
        lines << tr("Spectators are rating %1's win: the next match starts once they have (%2 s "
                    "at most).")
                     .arg(str(rating, "winner"))
                     .arg(secondsLeft(m_ratingEndsAt, now));
    }
    if (spectator(my)) {
        if (line(my) == 1) {
            lines << (inMatch ? tr("You are next: you play the winner of this match.")
                              : tr("You are next in line."));
        } else if (line(my) < 1) {
            lines << tr("You are watching: Get in line to play the king.");
        } else {
            lines << tr("You are number %1 in line.").arg(line(my));
        }
    } else if (!inMatch) {
        const int streak = m_lobby.value("streak").toInt();
        const QString streakText = streak == 1 ? tr("1 win") : tr("%1 wins in a row").arg(streak);
        QString opponent;
        for (const QJsonValue& value : m_lobby.value("members").toArray()) {
            const QJsonObject member = value.toObject();
            if (!spectator(member) && str(member, "name") != me) {
                opponent = str(member, "name");
            }
        }
        const QString king = str(m_lobby, "king");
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
        if (gameBusy()) {
            lines << tr("Your game is still showing the last match: Ready comes on once it is "
                        "done.");
        } else if (m_readyEndsAt != 0 && !my.value("ready").toBool()) {
            lines << tr("%1 s left to ready, or the next in line plays instead.")
                         .arg(secondsLeft(m_readyEndsAt, now));
        }
    }
    return lines.join(QLatin1Char(' '));
}
