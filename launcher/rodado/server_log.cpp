/*
 * Thins the log in fixed windows: write() passes lines until the window's quota is used, then only
 * counts, and the timer, the next window's first line or the destructor has reportDropped() log
 * that count.
 */
#include "launcher/rodado/server_log.h"

#include <QCoreApplication>

#include "launcher/core/launcher_log.h"

namespace {

constexpr qint64 WINDOW_MS = 1000;

} // namespace

ServerLog::ServerLog(ServerClock* clock) : m_clock(clock) {
    m_reportTimer = m_clock->createTimer(true, [this] { reportDropped(); });
}

ServerLog::~ServerLog() {
    reportDropped();
}

void ServerLog::write(const QString& line) {
    const qint64 now = m_clock->nowMs();
    if (now - m_windowStartMs >= WINDOW_MS) {
        reportDropped();
        m_windowStartMs = now;
        m_windowLines = 0;
    }
    if (m_windowLines >= SERVER_LINES_PER_SECOND) {
        // The first drop arms the timer for the window's end: begun at 5000, now 5300, it waits
        // 700 ms.
        if (m_dropped++ == 0) {
            m_reportTimer->start(int(m_windowStartMs + WINDOW_MS - now));
        }
        return;
    }
    ++m_windowLines;
    launcherLog(line);
}

void ServerLog::reportDropped() {
    if (m_dropped == 0) {
        return;
    }
    m_reportTimer->stop();
    launcherLog(QCoreApplication::translate("ServerClient", "… %1 more server lines dropped")
                    .arg(m_dropped));
    m_dropped = 0;
}
