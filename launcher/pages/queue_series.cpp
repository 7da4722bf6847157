// The queue page's series card and queue statistics.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "launcher/core/game_catalog.h"
#include "launcher/core/log_view.h"
#include "launcher/core/ui_kit.h"
#include "launcher/pages/queue_page.h"
#include "launcher/pages/queue_texts.h"

namespace {

const QString DOT_SEPARATOR = QStringLiteral("  \u00b7  ");

} // namespace

// Builds the card hidden. onSeriesChanged swaps it with the matchmaking card, so that one of the
// two shows at a time.
QWidget* QueuePage::buildSeriesCard() {
    QBoxLayout* layout = nullptr;
    QFrame* card = makeCard(QString(), &layout);
    m_seriesTitle = makeLabel(QString(), "CardTitle");
    m_seriesScore = makeLabel(QString(), "Big");
    m_seriesScore->setAlignment(Qt::AlignCenter);
    m_seriesScore->setMinimumHeight(m_seriesScore->sizeHint().height() + 4);
    m_seriesInfo = makeLabel(QString(), "Muted");
    m_seriesInfo->setWordWrap(true);
    // Keeps room for one line of text while the label is empty; a wrapped text can still grow past
    // it.
    m_seriesInfo->setMinimumHeight(m_seriesInfo->fontMetrics().lineSpacing() + 4);
    // Opponent names and titles come from the server.
    for (QLabel* label : {m_seriesTitle, m_seriesScore, m_seriesInfo}) {
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    m_rematch = new QPushButton(tr("REMATCH"));
    m_rematch->setObjectName(QStringLiteral("Primary"));
    m_rematch->setProperty("compact", true);
    m_rematch->setMinimumHeight(36);
    // m_ranked decides this once, at build time: a ranked set goes on without a rematch choice, so
    // its card offers leaving only.
    m_rematch->setVisible(!m_ranked);
    m_rematch->setToolTip(tr("Fight again: you both go back to character select and pick (when "
                             "you both choose it)"));
    m_leave = new QPushButton(m_ranked ? tr("LEAVE SET") : tr("LEAVE"));
    m_leave->setMinimumHeight(36);
    buttons->addWidget(m_rematch, 1);
    buttons->addWidget(m_leave, 1);
    layout->addLayout(buttons);
    card->hide();
    return card;
}

// Drives the card from the series messages. "over" logs the result, forgets the series and brings
// matchmaking back; any other state stores the message and shows the card. Messages for the other
// kind of page are ignored.
void QueuePage::onSeriesChanged(const QJsonObject& series) {
    if (series.value(QLatin1String("ranked")).toBool() != m_ranked) {
        return;
    }
    const QString state = series.value(QLatin1String("state")).toString();
    if (state == QLatin1String("over")) {
        appendLog(seriesResultText(series));
        // An empty m_series is what marks "no series": showSeries and chooseSeriesOption both
        // return on it, so a late tick or click does nothing.
        m_series = {};
        m_seriesChoice.clear();
        m_seriesTick.stop();
        m_seriesCard->hide();
        m_matchmakingCard->show();
        updateButtons();
        sendProfileRequest();
        // The empty object tells listeners that there is no card to show any more.
        emit seriesCard(QJsonObject(), QString(), QString(), QString(), false);
        return;
    }
    // A repeated "between" for the same series, for example when the opponent becomes ready, must
    // keep the choice already sent, or the buttons would open again. Any other state clears it, so
    // the next pause starts with a fresh choice. The comparison needs the old m_series and so has
    // to come before the assignment below.
    const bool sameDecision =
        state == QLatin1String("between") &&
        series.value(QLatin1String("series")) == m_series.value(QLatin1String("series"));
    if (!sameDecision) {
        m_seriesChoice.clear();
    }
    m_series = series;
    // "seconds_left" counts from the message's arrival, so the clock restarts with each one. With
    // 20 seconds left and 3400 ms elapsed, showSeries passes 3 and the card shows 17.
    m_seriesClock.restart();
    m_matchmakingCard->hide();
    m_seriesCard->show();
    m_seriesTick.start();
    updateButtons();
    showSeries();
}

// Redraws from the stored message and the time since it arrived, so the countdown moves without
// new messages. The same texts go out through the seriesCard signal, which keeps other views in
// step with this card.
void QueuePage::showSeries() {
    if (m_series.isEmpty()) {
        return;
    }
    const qint64 elapsed = m_seriesClock.isValid() ? m_seriesClock.elapsed() / 1000 : 0;
    const SeriesCardText card = seriesCardText(m_series, m_ranked, !m_seriesChoice.isEmpty(),
                                               elapsed, m_server->accountName());
    m_seriesTitle->setText(card.title);
    m_seriesScore->setText(card.score);
    m_seriesInfo->setText(card.info);
    const bool between =
        m_series.value(QLatin1String("state")).toString() == QLatin1String("between");
    m_rematch->setEnabled(card.rematchEnabled);
    // Leaving is possible between matches only, even after a rematch was chosen; the rematch
    // button also closes once a choice is made.
    m_leave->setEnabled(between);
    emit seriesCard(m_series, card.title, card.score, card.info, card.canChoose);
}

// The first choice counts: further calls return until onSeriesChanged clears m_seriesChoice.
// Redrawing at once closes the rematch button without waiting for the server.
void QueuePage::chooseSeriesOption(const QString& choice) {
    if (m_series.isEmpty() || !m_seriesChoice.isEmpty()) {
        return;
    }
    m_seriesChoice = choice;
    m_matches->seriesReady(true, choice);
    showSeries();
}

// Only reports that the player is not ready. The card stays as it is until a series message with
// the state "over" reaches onSeriesChanged.
void QueuePage::leaveSeries() {
    if (confirmLeaveSet()) {
        m_matches->seriesReady(false, QStringLiteral("rematch"));
    }
}

// Returns true at once when leaving needs no question: no series, a casual one, or a ranked set
// still at 0-0. At 1-0 or 0-1 the dialog opens and blocks until it is answered.
bool QueuePage::confirmLeaveSet() {
    const QJsonObject series = m_matches->seriesMessage();
    const int you = series.value(QLatin1String("you")).toInt();
    const int them = series.value(QLatin1String("them")).toInt();
    if (series.isEmpty() || !series.value(QLatin1String("ranked")).toBool() || you + them == 0) {
        return true;
    }
    const QString text = tr("You are in a ranked set against %1 (%2-%3, first to %4). Leaving it "
                            "now counts as losing the set, with its Elo. Leave anyway?")
                             .arg(series.value(QLatin1String("opponent")).toString())
                             .arg(you)
                             .arg(them)
                             .arg(series.value(QLatin1String("need")).toInt());
    QMessageBox box(QMessageBox::Question, tr("Leave the set?"), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    // The text contains the opponent's name, which must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    // Pressing Enter by reflex keeps the set, since leaving costs Elo.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString QueuePage::seriesResultText(const QJsonObject& series) const {
    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // free function.
    return ::seriesResultText(series, m_ranked, m_server->accountName());
}

// Fills the statistics from the last snapshot. Without a known game, an entry for it in the
// snapshot or a suitable connection state, the labels are hidden and the old texts stay unseen.
void QueuePage::showQueueStats() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    const QJsonObject entry =
        m_snapshot.value(QLatin1String("games")).toObject().value(m_gameId).toObject();
    const ServerClient::State state = m_server->state();
    const bool shown = game && !entry.isEmpty() &&
                       (state == ServerClient::Rodado || state == ServerClient::LoggedIn);
    // Hidden first and shown again only at the end, so both the early return and an empty list of
    // searchers leave it hidden.
    m_searchersLabel->hide();
    m_playingLabel->setVisible(shown);
    m_countsLabel->setVisible(shown);
    if (!shown) {
        return;
    }
    const QString key = queueKey(m_gameId, currentModeId(), m_ranked);
    const MatchController::QueueRequest search = m_matches->searchRequest();
    // True only when the running search is for the very queue on display; a search in another mode
    // is not taken out of the numbers.
    const bool mine = m_matches->phase() == MatchController::Searching &&
                      queueKey(search.game, search.mode, search.ranked) == key;
    const QJsonObject queues = m_snapshot.value(QLatin1String("queues")).toObject();
    qint64 total = entry.value(QLatin1String("searching")).toInteger();
    qint64 inQueue = queues.value(key).toInteger();
    // Casual searches that exclude death traps are counted under a key of their own. With 2 under
    // "g/m/casual" and 1 under "g/m/casual/no-traps", the page shows 3.
    if (!m_ranked) {
        inQueue += queues.value(key + QStringLiteral("/no-traps")).toInteger();
    }
    // searchingLine says "you and N more", so the player is taken out of both counts: 3 searching
    // with 2 in this queue become 2 and 1. The floor of 0 covers a snapshot taken before the own
    // search was counted.
    if (mine) {
        total = std::max<qint64>(total - 1, 0);
        inQueue = std::max<qint64>(inQueue - 1, 0);
    }
    const QString what =
        QStringLiteral("%1 %2").arg(m_ranked ? tr("Ranked") : tr("Plemo"), m_modes->currentText());
    m_playingLabel->setText(tr("%1 playing %2 right now")
                                .arg(entry.value(QLatin1String("playing")).toInteger())
                                .arg(game->shortTitle));
    m_countsLabel->setText(QStringLiteral("%1\n%2").arg(
        searchingLine(total, inQueue, mine, what),
        tr("%1 in matches").arg(entry.value(QLatin1String("matches")).toInteger()) + DOT_SEPARATOR +
            tr("%1 in lobbies").arg(entry.value(QLatin1String("lobbies")).toInteger())));
    const SearchersText searchers = searchersText(
        m_snapshot.value(QLatin1String("searchers")).toArray(), m_server->accountName(), m_gameId);
    if (!searchers.text.isEmpty()) {
        m_searchersLabel->setText(searchers.text);
        m_searchersLabel->setToolTip(searchers.toolTip);
        m_searchersLabel->show();
    }
}
