/*
 * Implements the clock interface with QTimer and QElapsedTimer; each timer is independent of the
 * clock that created it and belongs to the caller.
 */
#include "launcher/rodado/server_clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

class QtTimer final : public ServerClock::Timer {
public:
    QtTimer(bool singleShot, std::function<void()> onTimeout) {
        m_timer.setSingleShot(singleShot);
        m_timer.setTimerType(Qt::PreciseTimer);
        // Using the timer as the context object ends the connection with it, so the callback
        // cannot run after destruction.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onTimeout));
    }
    void start(int intervalMs) override { m_timer.start(intervalMs); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    int interval() const override { return m_timer.interval(); }

private:
    QTimer m_timer;
};

class SystemClock final : public ServerClock {
public:
    // Counting starts at construction, so only differences between two readings mean anything.
    SystemClock() { m_elapsed.start(); }
    qint64 nowMs() const override { return m_elapsed.elapsed(); }
    std::unique_ptr<Timer> createTimer(bool singleShot, std::function<void()> onTimeout) override {
        return std::make_unique<QtTimer>(singleShot, std::move(onTimeout));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

ServerClock* systemServerClock() {
    static SystemClock* clock = new SystemClock;
    return clock;
}
