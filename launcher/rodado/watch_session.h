#pragma once

// Watching lobby matches: the spectate requests the server offers (at most two kept, each with
// the feed that came before it was watched), the spectator link of the match being watched and
// the limits on how long it may take to begin. It tells the controller when a watched match
// began or is over; the runtime that shows it is the controller's. GUI thread only.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include "launcher/rodado/protocol_match.h"

class FeedLink;

class WatchSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WatchSession)

public:
    explicit WatchSession(QObject* parent = nullptr);
    ~WatchSession() override;

    // How long the watched match may take to begin, and to begin after its players finished.
    void setTiming(int startMs, int endMs);

    // The server's "spectate": a match to watch joins the queue (true) unless it is known.
    bool onSpectate(const QJsonObject& message);
    // The server's "spectate_feed" for `match`.
    void onFeed(const QString& match, const QByteArray& data);
    // The server's "spectate_end"; true when the watched match is to be parked now (its start
    // line was never delivered).
    bool onEnd(const QJsonObject& message, bool startLinePending);

    bool hasQueued() const { return !m_queue.isEmpty(); }
    bool isWatching() const { return !m_request.isEmpty(); }
    // A match being watched or waiting to be.
    bool busy() const { return isWatching() || hasQueued(); }
    qsizetype backlogBytes(const QString& match) const { return m_backlogs.value(match).size(); }
    QString feedAddress() const;

    // The first queued request, and the feed kept for it.
    QJsonObject takeNext(QByteArray* backlog);
    // Opens the spectator link of `request` and hands it the feed so far; false with the error.
    bool begin(const QJsonObject& request, const QByteArray& backlog, QString* error);
    // The start line reached the runtime: the match has its time to begin.
    void armStart();
    // The watching runtime's status word.
    void onStatus(const QString& word);
    // The watch is over (its link stays until dropLink).
    void end();
    void dropLink();
    // Forgets every queued request.
    void clearQueue();

signals:
    void began(const QString& text);
    // The watched match is over or never came; the text says why.
    void finished(const QString& text);
    void logLine(const QString& text);

private:
    void forget(const QString& match);

    FeedLink* m_link = nullptr;
    QString m_watchedMatch; // the match whose feed the link carries
    QJsonObject m_request;  // the spectate request being watched, as the server sent it
    protocol::Spectate m_watched;
    bool m_began = false;
    QTimer m_startTimer;
    QTimer m_endTimer;
    QList<QJsonObject> m_queue;
    QHash<QString, QByteArray> m_backlogs;
    QSet<QString> m_fullBacklogs; // backlogs that reached their cap
};
