#pragma once

// Lines of the launcher log that carry text the server sent. The server is not trusted with the
// log's shape: its fields are escaped and cut, and a flood of them is thinned to a few a second.

#include <QString>

#include <memory>

#include "launcher/core/log_field.h"
#include "launcher/rodado/server_clock.h"

inline constexpr int SERVER_LINES_PER_SECOND = 20;

// Writes server lines to the launcher log, at most SERVER_LINES_PER_SECOND in any second; the
// rest are counted and reported in one "… N more server lines dropped" line when the second
// is over.
class ServerLog final {
public:
    explicit ServerLog(ServerClock* clock);
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // `line` is the launcher's own text with the server's fields already passed through
    // logField.
    void write(const QString& line);

private:
    void reportDropped();

    ServerClock* m_clock;
    std::unique_ptr<ServerClock::Timer> m_reportTimer;
    qint64 m_windowStartMs = 0;
    int m_windowLines = 0;
    int m_dropped = 0;
};
