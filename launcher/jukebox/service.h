#pragma once

// The launcher's one entry point for applying a game's jukebox: games are queued and applied one
// at a time. GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include "launcher/jukebox/applier.h"

namespace jukebox {

class Service : public QObject {
    Q_OBJECT

public:
    // The process-wide service, made at the first call and never destroyed.
    static Service* instance();

    // Queues the game unless it is queued already; starts it when the applier is idle.
    void request(const QString& gameId);
    QString currentGame() const { return m_current; }

signals:
    void progress(QString gameId, int done, int total, QString what);
    void finished(QString gameId, bool ok, QString message);
    void configChanged(QString gameId);

private:
    Service();
    void applyNext();
    void onApplierProgress(int done, int total, const QString& what);
    void onApplierFinished(bool ok, const QString& message);

    Applier m_applier;
    QString m_current;
    QStringList m_queue;
};

// Called before every start of a game: a shuffle set gets a new draw; any set that changes what
// the game plays is applied again.
void drawShuffle(Service* service, const QString& gameId);

} // namespace jukebox
