/*
 * Queues offered matches with the feed that arrives for them, then carries one through being
 * watched. The controller takes a request with takeNext(), opens its link with begin() and calls
 * armStart() once the start line is delivered; status words and two timers then decide when
 * finished is emitted. That signal resets nothing: end() clears the watch and dropLink() releases
 * the link, as separate steps. Feed goes to the link for the watched match and to a backlog for a
 * queued one.
 */
#include "launcher/rodado/watch_session.h"

#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/protocol_match.h"

namespace {

protocol::Spectate spectateOf(const QJsonObject& message) {
    return protocol::fromJson<protocol::Spectate>(message);
}

// The backlog kept for a queued spectate request stops at the spectator link's own cap.
constexpr qsizetype MAX_FEED_BACKLOG = FeedLink::MAX_BUFFER;
constexpr int MAX_SPECTATE_QUEUE = 2;

} // namespace

WatchSession::WatchSession(QObject* parent) : QObject(parent) {
    // Both intervals are 0 until setTiming() is called, so a timer started before that would fire
    // at once.
    m_startTimer.setSingleShot(true);
    m_endTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this,
            [this] { emit finished(tr("The watched match never came through")); });
    connect(&m_endTimer, &QTimer::timeout, this, [this] {
        if (!m_began) {
            emit finished(tr("The watched match ended before it got going"));
        }
    });
}

WatchSession::~WatchSession() = default;

void WatchSession::setTiming(int startMs, int endMs) {
    m_startTimer.setInterval(startMs);
    m_endTimer.setInterval(endMs);
}

QString WatchSession::feedAddress() const {
    return m_link ? m_link->address() : QString();
}

bool WatchSession::onSpectate(const QJsonObject& message) {
    const protocol::Spectate spectate = spectateOf(message);
    const QString& match = spectate.match;
    // With nothing being watched m_watched.match is empty, so a request without a match name is
    // refused here as well.
    if (match == m_watched.match) {
        return false;
    }
    for (const QJsonObject& queued : std::as_const(m_queue)) {
        if (spectateOf(queued).match == match) {
            return false;
        }
    }
    // The oldest request gives way to the newest: with A and B queued, C pushes out A together
    // with its backlog.
    while (m_queue.size() >= MAX_SPECTATE_QUEUE) {
        forget(spectateOf(m_queue.takeFirst()).match);
    }
    m_queue.append(message);
    // The empty entry marks the match as wanted; onFeed() discards data for a match that has none.
    m_backlogs.insert(match, QByteArray());
    emit logLine(tr("Lobby match %1 vs %2 to watch").arg(spectate.p1Name, spectate.p2Name));
    return true;
}

void WatchSession::onFeed(const QString& match, const QByteArray& data) {
    // The test uses m_watchedMatch, not m_watched, because it outlives end(): feed that comes late
    // still reaches the link until dropLink().
    if (m_link && match == m_watchedMatch) {
        m_link->deliver(data);
        return;
    }
    const auto backlog = m_backlogs.find(match);
    if (backlog == m_backlogs.end() || m_fullBacklogs.contains(match)) {
        return;
    }
    if (backlog->size() + data.size() > MAX_FEED_BACKLOG) {
        // Nothing after a gap: the watcher gets whole records up to it.
        m_fullBacklogs.insert(match);
        return;
    }
    backlog->append(data);
}

bool WatchSession::onEnd(const QJsonObject& message, bool startLinePending) {
    const auto end = protocol::fromJson<protocol::SpectateEnd>(message);
    const QString& match = end.match;
    const QString& status = end.status;
    const bool agreed = status == QLatin1String("agreed");
    if (!match.isEmpty() && match == m_watched.match) {
        emit logLine(tr("The players finished the match being watched (%1)").arg(status));
        // An agreed match has its full course in the feed, and one that began reports its own end
        // through onStatus(), so neither needs a deadline here.
        if (agreed || m_began) {
            return false;
        }
        if (startLinePending) {
            return true;
        }
        // The start line is already out, so the runtime gets a limited time to reach the match
        // before the watch is given up.
        m_endTimer.start();
        return false;
    }
    // A queued match that ended by agreement stays queued and can still be watched from its
    // backlog; other endings remove it.
    if (agreed) {
        return false;
    }
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        if (const protocol::Spectate queued = spectateOf(m_queue[i]); queued.match == match) {
            emit logLine(tr("Lobby match %1 vs %2 ended early: not watching it")
                             .arg(queued.p1Name, queued.p2Name));
            m_queue.removeAt(i);
            forget(match);
            break;
        }
    }
    return false;
}

// The queue must not be empty. From here until begin() the match has neither backlog nor link, and
// feed arriving in between is lost, so the two calls belong together.
QJsonObject WatchSession::takeNext(QByteArray* backlog) {
    const QJsonObject request = m_queue.takeFirst();
    const QString match = spectateOf(request).match;
    *backlog = m_backlogs.take(match);
    m_fullBacklogs.remove(match);
    return request;
}

bool WatchSession::begin(const QJsonObject& request, const QByteArray& backlog, QString* error) {
    // The new link must listen before anything else changes; on failure the current watch and its
    // link stay as they were.
    auto* link = new FeedLink(FeedLink::SpectatorSide, this);
    if (!link->listen(error)) {
        delete link;
        return false;
    }
    // The backlog goes in before the link becomes m_link, which keeps it ahead of live feed.
    // dropLink() clears m_watchedMatch, so the new name has to be set after it.
    link->deliver(backlog);
    dropLink();
    m_link = link;
    m_request = request;
    m_watched = spectateOf(request);
    m_watchedMatch = m_watched.match;
    m_began = false;
    m_endTimer.stop();
    return true;
}

void WatchSession::armStart() {
    m_startTimer.start();
}

void WatchSession::onStatus(const QString& word) {
    const QString& p1 = m_watched.p1Name;
    const QString& p2 = m_watched.p2Name;
    if (word == QLatin1String("in_match")) {
        // Reaching the match cancels both deadlines, and m_began keeps a later onEnd() from
        // setting a new one.
        m_startTimer.stop();
        m_endTimer.stop();
        m_began = true;
        emit began(tr("Watching %1 vs %2").arg(p1, p2));
    } else if (word == QLatin1String("result") || word == QLatin1String("sparring_over")) {
        emit finished(tr("Done watching %1 vs %2").arg(p1, p2));
    } else if (word == QLatin1String("desync")) {
        emit finished(tr("The watched match went out of step with the players' games; stopped "
                         "watching"));
    } else if (word == QLatin1String("disconnected") || word == QLatin1String("error")) {
        emit finished(tr("The watched match ended before its end (a player left)"));
    }
}

void WatchSession::end() {
    m_startTimer.stop();
    m_endTimer.stop();
    m_began = false;
    m_request = {};
    m_watched = {};
}

void WatchSession::dropLink() {
    if (m_link) {
        // Deferred deletion lets a call made from one of the link's own signals return before the
        // object goes.
        m_link->deleteLater();
        m_link = nullptr;
        m_watchedMatch.clear();
    }
}

void WatchSession::clearQueue() {
    m_queue.clear();
    m_backlogs.clear();
    m_fullBacklogs.clear();
}

// Both entries must go together: a leftover full mark would make onFeed() discard all feed if the
// same match were offered again.
void WatchSession::forget(const QString& match) {
    m_backlogs.remove(match);
    m_fullBacklogs.remove(match);
}
