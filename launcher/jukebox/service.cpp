/*
 * Runs jukebox applications one game at a time. Requests wait in a queue; applyNext takes the
 * first, builds its plan from the music folder and the game's config, and hands it to the applier,
 * whose finished signal starts the next. m_current names the game being applied, so that the
 * applier's signals can be passed on with it.
 */
#include "launcher/jukebox/service.h"

#include <QFile>
#include <QRandomGenerator64>

#include "launcher/games/jukebox_map.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/soundtrack.h"

namespace jukebox {

Service* Service::instance() {
    static Service* const service = [] {
        auto* made = new Service();
        // The hook holds a bare pointer, valid for good because the service is never deleted.
        setDrawShuffleHook([made](const QString& gameId) { drawShuffle(made, gameId); });
        return made;
    }();
    return service;
}

Service::Service() {
    connect(&m_applier, &Applier::progress, this, &Service::onApplierProgress);
    connect(&m_applier, &Applier::finished, this, &Service::onApplierFinished);
}

void Service::request(const QString& gameId) {
    if (!m_queue.contains(gameId)) {
        m_queue.append(gameId);
    }
    if (!m_applier.isBusy()) {
        applyNext();
    }
}

void Service::applyNext() {
    while (!m_queue.isEmpty() && !m_applier.isBusy()) {
        const QString gameId = m_queue.takeFirst();
        // Folder and config are read when the game's turn comes, so changes made while it waited
        // still count.
        const QList<Soundtrack> soundtracks = scanMusicFolder(musicFolder());
        const Plan plan = buildPlan(gameId, loadConfig(gameId), soundtracks);
        m_current = gameId;
        // On false the game is dropped and the loop tries the next one; otherwise
        // onApplierFinished carries on.
        if (m_applier.apply(gameId, plan)) {
            return;
        }
        m_current.clear();
    }
}

void Service::onApplierProgress(int done, int total, const QString& what) {
    emit progress(m_current, done, total, what);
}

void Service::onApplierFinished(bool ok, const QString& message) {
    // Copied and cleared before the signal goes out, so a slot that asks for currentGame() already
    // sees none.
    const QString gameId = m_current;
    m_current.clear();
    emit finished(gameId, ok, message);
    applyNext();
}

void drawShuffle(Service* service, const QString& gameId) {
    Config config = loadConfig(gameId);
    if (config.set.startsWith(QStringLiteral("shuffle:"))) {
        // Setting the lowest bit keeps the draw from ever being 0: 6 becomes 7, 0 becomes 1. It is
        // saved before the request, since applyNext loads the config afresh.
        config.shuffleDraw = quint32(QRandomGenerator64::global()->generate()) | 1u;
        saveConfig(gameId, config);
        emit service->configChanged(gameId);
    } else if ((config.set.isEmpty() || config.set == QStringLiteral("own")) &&
               !QFile::exists(mapFilePath(gameId))) {
        return;
    }
    service->request(gameId);
}

} // namespace jukebox
