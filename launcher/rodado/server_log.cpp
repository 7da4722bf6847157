#include "launcher/rodado/server_log.h"

#include <QCoreApplication>

#include "launcher/core/launcher_log.h"

namespace {

constexpr qint64 WINDOW_MS = 1000;

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

QString escaped(char32_t c) {
    switch (c) {
    case U'\n':
        return QStringLiteral("\\n");
    case U'\r':
        return QStringLiteral("\\r");
    case U'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    if (c < 0x100) {
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
}

} // namespace

QString serverField(const QString& text) {
    const bool cut = text.size() > SERVER_FIELD_CHARS;
    QString kept = cut ? text.left(SERVER_FIELD_CHARS) : text;
    if (cut && kept.back().isHighSurrogate()) {
        kept.chop(1);
    }
    QString out;
    out.reserve(kept.size() + 8);
    for (const char32_t c : kept.toUcs4()) {
        if (isControl(c)) {
            out += escaped(c);
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    if (cut) {
        out += QChar(0x2026);
    }
    return out;
}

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
