/*
 * Open puts an inotify watch on the folder, and Wait sleeps in poll until drain finds an event
 * carrying the watched name or the monotonic deadline passes. Watching the folder rather than the
 * file lets the name be absent at first or be replaced by a rename. The descriptor is
 * non-blocking, which is what lets drain read until the queue is empty.
 */
#include "host/folder_watch/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace host::folder_watch {

FolderWatch::~FolderWatch() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool FolderWatch::Open(const std::string& folder, const std::string& name) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (inotify_add_watch(fd, folder.empty() ? "." : folder.c_str(),
                          IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        close(fd);
        return false;
    }
    // The old descriptor goes only once the new watch stands, so a failed Open leaves an earlier
    // watch working.
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
    m_name = name;
    return true;
}

bool FolderWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    for (;;) {
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got <= 0) {
            return named; // EAGAIN: the queue is empty
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::strcmp(event->name, m_name.c_str()) == 0) {
                named = true;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                named = true; // events were lost: look
            }
            // The name's padded length varies by event, so the step is header plus len.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool FolderWatch::Wait(int64_t timeout_ns) {
    if (m_fd < 0) {
        if (timeout_ns > 0) {
            timespec t{static_cast<time_t>(timeout_ns / 1'000'000'000),
                       static_cast<long>(timeout_ns % 1'000'000'000)};
            // nanosleep writes the unslept time back into t, so a signal doesn't restart or
            // shorten the sleep.
            while (nanosleep(&t, &t) != 0 && errno == EINTR) {
            }
        }
        return false;
    }
    if (drain()) {
        return true;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64_t end_ns = int64_t{deadline.tv_sec} * 1'000'000'000 + deadline.tv_nsec +
                           std::max<int64_t>(timeout_ns, 0);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = end_ns - (int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
        if (left <= 0) {
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        // Rounded up to whole milliseconds: 1 ns left polls for 1 ms, where rounding down would
        // give 0 and spin until the deadline.
        const int ready = poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
        // Events for other names end the poll but not the wait: the loop goes on with the time
        // left.
        if (ready > 0 && drain()) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace host::folder_watch
