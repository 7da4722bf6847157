// The lobby page's rating prompt for king-of-the-hill wins and the lobby chat.
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/game_catalog.h"
#include "launcher/core/log_view.h"
#include "launcher/core/ui_kit.h"
#include "launcher/pages/lobby_page.h"
#include "launcher/rodado/protocol_requests.h"

namespace {

// The input field's length limit and the cut in sendChat share this number, so a message that fits
// the field is sent whole.
constexpr int CHAT_MAX = 200;

} // namespace

// Creates the rating row and the chat as one widget without a parent, so the caller has to place
// it in a layout. It sets the members that showRating, rateWin, appendChat and clearLobby use, and
// so must run before any of them.
QWidget* LobbyPage::buildRatingAndChat() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    m_ratingRow = new QWidget;
    auto* rating = new QHBoxLayout(m_ratingRow);
    rating->setContentsMargins(0, 2, 0, 2);
    rating->setSpacing(3);
    m_ratingLabel = makeLabel(QString(), "Rank");
    // The label shows the winner's name, which comes from the server, so markup in it must not be
    // interpreted.
    m_ratingLabel->setTextFormat(Qt::PlainText);
    m_ratingLabel->setWordWrap(true);
    rating->addWidget(m_ratingLabel, 1);
    for (int score = 1; score <= 10; ++score) {
        auto* button = new QPushButton(QString::number(score));
        button->setMinimumWidth(34);
        button->setMaximumWidth(44);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 7px 2px; }"));
        button->setToolTip(score == 1 ? tr("Give the winner 1 Respect Point")
                                      : tr("Give the winner %1 Respect Points").arg(score));
        connect(button, &QPushButton::clicked, this, [this, score] { rateWin(score); });
        rating->addWidget(button);
        // The buttons are kept in score order, index = score - 1; focusInput counts on that when
        // it picks index 4 for a score of 5.
        m_rateButtons.append(button);
    }
    m_ratingRow->hide();
    column->addWidget(m_ratingRow);
    m_chatLog = new LogView;
    column->addWidget(m_chatLog, 1);
    auto* row = new QHBoxLayout;
    m_chatEdit = new QLineEdit;
    m_chatEdit->setMaxLength(CHAT_MAX);
    m_chatEdit->setPlaceholderText(tr("Say something..."));
    auto* send = new QPushButton(tr("Send"));
    row->addWidget(m_chatEdit, 1);
    row->addWidget(send);
    column->addLayout(row);
    connect(send, &QPushButton::clicked, this, &LobbyPage::sendChat);
    connect(m_chatEdit, &QLineEdit::returnPressed, this, &LobbyPage::sendChat);
    return box;
}

// isVisibleTo(this) asks whether the button is hidden within the page, so the answer does not
// depend on the page itself being on screen.
void LobbyPage::focusReadyIfUsable() {
    if (!m_lobby.isEmpty() && m_readyButton->isVisibleTo(this) && m_readyButton->isEnabled()) {
        m_readyButton->setFocus(Qt::OtherFocusReason);
    }
}

// Shows, updates or hides the prompt for the time `now`, in milliseconds on the same clock as
// m_ratingEndsAt. The prompt needs a running rating with time left, for a match not yet rated
// here, with this account among the raters and not among those who have rated.
void LobbyPage::showRating(qint64 now) {
    const QString me = m_server->accountName();
    const std::optional<protocol::LobbyRating>& rating = m_room.rating;
    const bool wanted = rating && now < m_ratingEndsAt && rating->match != m_ratedMatch &&
                        rating->raters.contains(me) && !rating->rated.contains(me);
    if (wanted) {
        // Rounds up to whole seconds: 4200 ms left gives 5199 / 1000 = 5, and the last millisecond
        // still reads 1.
        const qint64 left = (m_ratingEndsAt - now + 999) / 1000;
        m_ratingLabel->setText(
            tr("Rate %1's win, 1 to 10 (%2 s)").arg(rating->winner).arg(left < 1 ? 0 : left));
    }
    const bool shown = m_ratingRow->isVisibleTo(this);
    if (shown == wanted) {
        return;
    }
    // The focus is looked up before the row is hidden, because Qt takes the focus away from a
    // widget that gets hidden. It goes to the ready button only if it was on a rating button, so
    // someone typing in the chat is not interrupted.
    QWidget* focus = focusWidget();
    const bool hadFocus = focus && m_ratingRow->isAncestorOf(focus);
    m_ratingRow->setVisible(wanted);
    if (!wanted && hadFocus) {
        focusReadyIfUsable();
    }
}

void LobbyPage::rateWin(int score) {
    if (!m_room.rating || m_server->state() != ServerClient::LoggedIn) {
        return;
    }
    // Remembered at once, so that showRating keeps the prompt away even while m_room.rating does
    // not yet list this account as having rated.
    m_ratedMatch = m_room.rating->match;
    m_server->send(protocol::toJson(protocol::LobbyRate{m_ratedMatch, score}));
    m_ratingRow->hide();
    focusReadyIfUsable();
}

void LobbyPage::onRated(const protocol::LobbyRated& rated) {
    const int score = rated.score;
    const QString& winner = rated.winner;
    m_chatLog->appendPlainText(
        score == 1 ? tr("-- You gave %1 1 Respect Point.").arg(winner)
                   : tr("-- You gave %1 %2 Respect Points.").arg(winner).arg(score));
}

// Adds nothing to the log itself: lines get there through appendChat, from a LobbyChat message or
// the lobby's stored chat. Outside a lobby the typed text stays in the field.
void LobbyPage::sendChat() {
    const QString text = m_chatEdit->text().trimmed();
    if (text.isEmpty() || m_lobby.isEmpty()) {
        return;
    }
    m_server->send(protocol::toJson(protocol::LobbyChatRequest{text.left(CHAT_MAX)}));
    m_chatEdit->clear();
}

// `ts` is in seconds and may have a fraction: 1.5 becomes 1500 ms. A line without a sender is a
// notice and gets dashes instead of a name. The texts go into one arg() call, which fills the
// places in a single pass, so a "%1" typed in a message stays as it is.
void LobbyPage::appendChat(const QString& from, const QString& text, double ts) {
    const QString time =
        QDateTime::fromMSecsSinceEpoch(qint64(ts * 1000)).toLocalTime().toString("hh:mm");
    // Plain text: markup in a message is shown as typed.
    m_chatLog->appendPlainText(from.isEmpty() ? tr("%1  -- %2").arg(time, text)
                                              : tr("%1  %2: %3").arg(time, from, text));
}

// Rebuilds the log from m_room, which must already hold the lobby being entered: stored lines
// first, then one greeting for the player's role.
void LobbyPage::restartChat() {
    m_chatLog->clear();
    m_ratedMatch.clear();
    for (const protocol::ChatLine& entry : m_room.chat) {
        appendChat(entry.from, entry.text, entry.ts);
    }
    const QString& id = m_room.id;
    const protocol::LobbyMember my = myMember();
    const int myLine = my.line;
    const GameMode* mode = lobbyMode();
    QString greeting;
    // Tested before the spectator case, because people waiting in line are also counted as
    // spectators (see playersText) and should read their place instead.
    if (isKingOfTheHill() && myLine > 0) {
        greeting = tr("-- Joined King of the Hill lobby %1: you are number %2 in line, and watch "
                      "until your turn.")
                       .arg(id)
                       .arg(myLine);
    } else if (my.spectator) {
        greeting = tr("-- Watching lobby %1: each of its matches plays in your game.").arg(id);
    } else if (mode && mode->lobbyOnly) {
        greeting = tr("-- Rodado Practice, lobby %1: share the code with one friend (two players, "
                      "nobody watching). No timer, health refills, nobody is knocked out. Press "
                      "BACK in the game (Backspace on a keyboard) to go back to character select.")
                       .arg(id);
    } else if (isKingOfTheHill()) {
        greeting = tr("-- Joined King of the Hill lobby %1: the winner stays on, the loser goes "
                      "to the back of the line. Share the code.")
                       .arg(id);
    } else {
        greeting = tr("-- Joined lobby %1. Share the code with your opponent.").arg(id);
    }
    m_chatLog->appendPlainText(greeting);
}
