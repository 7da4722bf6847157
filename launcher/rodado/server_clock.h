#pragma once

// Time as the server connection sees it: its ping and reconnect timers and the ping clock.
// The launcher uses systemServerClock(); tests hand in a clock they advance by hand.

#include <QtGlobal>

#include <functional>
#include <memory>

class ServerClock {
public:
    class Timer {
    public:
        virtual ~Timer() = default;
        // Restarts the timer; a repeating one fires every intervalMs from now.
        virtual void start(int intervalMs) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
        virtual int interval() const = 0;
    };

    virtual ~ServerClock() = default;
    // Monotonic milliseconds.
    virtual qint64 nowMs() const = 0;
    // onTimeout runs on the calling thread's event loop; the timer starts stopped.
    virtual std::unique_ptr<Timer> createTimer(bool singleShot,
                                               std::function<void()> onTimeout) = 0;
};

// Qt timers and a monotonic clock; process-wide, never destroyed.
ServerClock* systemServerClock();
