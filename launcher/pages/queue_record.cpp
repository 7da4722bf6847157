// The queue page's record card and match result lines.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"
#include "launcher/pages/queue_page.h"
#include "launcher/pages/queue_texts.h"
#include "launcher/pages/rank_ladder.h"
#include "launcher/pages/tool_tips.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_session.h"

namespace {

// Used on a casual page only, where updateRecord returns before this value could reach a label.
constexpr int DEFAULT_ELO = 1500;
constexpr int EMBLEM_SIZE = 64;

} // namespace

// Builds empty widgets only; updateRecord fills them in. The Elo figure, emblem and rank label are
// created on a ranked page alone, so code touching m_eloValue, m_emblem or m_rankLabel has to test
// the pointer or m_ranked first.
QWidget* QueuePage::buildRecordCard() {
    QBoxLayout* layout = nullptr;
    QFrame* card = makeCard(QString(), &layout);
    m_recordTitle = makeLabel(QString(), "CardTitle");
    m_recordTitle->setTextFormat(Qt::PlainText);
    layout->addWidget(m_recordTitle);
    auto* stats = new QHBoxLayout;
    if (m_ranked) {
        stats->addWidget(makeStat(tr("Elo"), &m_eloValue));
    }
    stats->addWidget(makeStat(tr("Wins"), &m_winsValue));
    stats->addWidget(makeStat(tr("Losses"), &m_lossesValue));
    layout->addLayout(stats);
    if (m_ranked) {
        auto* rankRow = new QHBoxLayout;
        rankRow->setSpacing(14);
        m_emblem = new QLabel;
        m_emblem->setFixedHeight(EMBLEM_SIZE);
        // Stays hidden until updateRecord gets a pixmap that is not null, so a rank without an
        // icon leaves no gap in the row.
        m_emblem->hide();
        m_rankLabel = makeLabel(QString(), "Rank");
        m_rankLabel->setTextFormat(Qt::PlainText);
        m_rankLabel->setWordWrap(true);
        rankRow->addWidget(m_emblem);
        rankRow->addWidget(m_rankLabel, 1);
        layout->addLayout(rankRow);
    }
    return card;
}

// Redraws the whole card from m_stats, the selected mode and the connection state. It has to run
// again whenever one of these changes, because nothing here is cached between calls.
void QueuePage::updateRecord() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    m_recordTitle->setText(
        tr("YOUR RECORD  |  %1 %2")
            .arg(game ? game->shortTitle.toUpper() : QString(), m_modes->currentText().toUpper()));
    const protocol::ModeStats record = protocol::modeStats(m_stats, m_gameId, currentModeId());
    const bool signedIn = m_server->state() == ServerClient::LoggedIn;
    const int elo = m_ranked ? record.ranked.elo : DEFAULT_ELO;
    const int wins = m_ranked ? record.ranked.wins : record.casual.wins;
    const int losses = m_ranked ? record.ranked.losses : record.casual.losses;
    // Signed out, each figure becomes "-", whatever m_stats still holds, so old numbers do not
    // pass for current ones.
    const auto number = [signedIn](const QString& value) {
        return signedIn ? value : QStringLiteral("-");
    };
    if (m_eloValue) {
        m_eloValue->setText(number(QString::number(elo)));
    }
    m_winsValue->setText(number(QString::number(wins)));
    m_lossesValue->setText(number(QString::number(losses)));
    // The rank row does not exist on a casual page, so the code below must not run there.
    if (!m_ranked) {
        return;
    }
    const QJsonArray ladder = m_server->welcome().value(QLatin1String("ranks")).toArray();
    // An empty title is no title: the server's records write the key either way.
    const QString& stored = record.ranked.title;
    // A title stored in the record wins over the one derived from the ladder. With ranks A (no
    // "from"), B from 1200 and C from 1400, an Elo of 1250 and no stored title give "B", and the
    // next rank reads "C at 1400".
    const QString title = stored.isEmpty() ? rankTitleFor(ladder, elo) : stored;
    const QString next = nextRankText(ladder, elo);
    if (!signedIn || title.isEmpty()) {
        m_rankLabel->clear();
    } else if (next.isEmpty()) {
        // No next rank means the player is at the top or the ladder is empty, so the second line
        // is dropped.
        m_rankLabel->setText(tr("RANK: %1").arg(title.toUpper()));
    } else {
        m_rankLabel->setText(tr("RANK: %1\nnext: %2").arg(title.toUpper(), next));
    }
    const QString toolTip =
        ladder.isEmpty() ? QString()
                         : escapedToolTip(tr("Ranks by Elo:\n%1").arg(rankThresholdsText(ladder)));
    m_rankLabel->setToolTip(toolTip);
    const QPixmap emblem = signedIn ? rankIcon(title, EMBLEM_SIZE) : QPixmap();
    m_emblem->setPixmap(emblem);
    m_emblem->setVisible(!emblem.isNull());
    m_emblem->setToolTip(toolTip);
}

// The stats have to be replaced before updateRecord, which reads them from m_stats.
void QueuePage::onLoggedIn(const QJsonObject& account) {
    m_stats = protocol::fromJson<protocol::Account>(account).profile.stats;
    updateRecord();
    updateButtons();
}

void QueuePage::onServerMessage(const QJsonObject& message) {
    const QString type = protocol::messageType(message);
    if (type == QLatin1String(protocol::Profile::TYPE)) {
        const QString me = m_server->accountName();
        const auto profile = protocol::fromJson<protocol::Profile>(message);
        // A profile can belong to another player, and only the own one may replace m_stats. The
        // empty check keeps a profile without a name from matching while no account name is known.
        if (!me.isEmpty() && profile.name == me) {
            m_stats = profile.stats;
            updateRecord();
            // The figures the page shows, for a run to follow.
            launcherLog(QStringLiteral("%1 record: Elo %2, %3 wins, %4 losses")
                            .arg(m_ranked ? QStringLiteral("ranked") : QStringLiteral("casual"),
                                 m_eloValue ? m_eloValue->text() : QStringLiteral("-"),
                                 m_winsValue->text(), m_lossesValue->text()));
        }
    } else if (type == QLatin1String(protocol::RodadoStatus::TYPE) &&
               message.contains(QLatin1String("games"))) {
        // The whole message is kept, since showQueueStats reads several of its objects and runs
        // again later from it. A status without "games" leaves the previous snapshot in place.
        m_snapshot = message;
        showQueueStats();
    }
}

// A result of the other kind, ranked or casual, is dropped so that this page logs its own matches
// only. The figures are not computed here: the profile asked for at the end refreshes the card
// through onServerMessage.
void QueuePage::onMatchFinished(const QJsonObject& result) {
    if (protocol::fromJson<protocol::MatchResult>(result).ranked != m_ranked) {
        return;
    }
    appendLog(matchResultLine(result, m_ranked, m_server->accountName()));
    sendProfileRequest();
}

void QueuePage::sendProfileRequest() {
    m_server->send(protocol::toJson(protocol::ProfileRequest{}));
}
