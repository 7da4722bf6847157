/*
 * Turns the guest's readiness bits into poll() event masks and poll()'s answers back into those
 * bits. PollSockets keeps a pollfd array parallel to the entries, so index i means the same socket
 * in both; WaitSocket asks about one socket in one direction. Neither keeps state between calls.
 */
#include "host/winsock/readiness.h"

#include <cerrno>
#include <poll.h>
#include <vector>

namespace host::winsock {

namespace {

short pollEvents(uint8_t wanted) {
    short events = 0;
    if (wanted & READABLE) {
        events |= POLLIN;
    }
    if (wanted & WRITABLE) {
        events |= POLLOUT;
    }
    if (wanted & EXCEPTIONAL) {
        events |= POLLPRI;
    }
    return events;
}

// As select() reports them: an error or a hang-up makes a socket readable and writable, and an
// error (a failed connect) also exceptional.
uint8_t readiness(short revents, uint8_t wanted) {
    uint8_t ready = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        ready |= READABLE;
    }
    if (revents & (POLLOUT | POLLHUP | POLLERR)) {
        ready |= WRITABLE;
    }
    if (revents & (POLLPRI | POLLERR)) {
        ready |= EXCEPTIONAL;
    }
    // A hang-up sets both READABLE and WRITABLE, so with only READABLE wanted, 3 & 1 leaves 1.
    return ready & wanted;
}

} // namespace

int PollSockets(PollEntry* entries, size_t count, int timeout_ms, int& error) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        fds[i] = {entries[i].socket, pollEvents(entries[i].wanted), 0};
        entries[i].ready = 0;
    }
    const int result = ::poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms);
    if (result < 0) {
        error = ErrorFromErrno(errno);
        return -1;
    }
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        // poll() counts a descriptor that is not open as an event, so the total is counted afresh
        // here; such an entry keeps ready at 0.
        if (fds[i].revents & POLLNVAL) {
            continue;
        }
        entries[i].ready = readiness(fds[i].revents, entries[i].wanted);
        ready += entries[i].ready != 0;
    }
    return ready;
}

int WaitSocket(Socket socket, bool for_writing, int timeout_ms) {
    pollfd fd{socket, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
    const int result = ::poll(&fd, 1, timeout_ms);
    if (result < 0) {
        // A signal that cuts the wait short counts as "not ready yet", not as a failure.
        return errno == EINTR ? 0 : -1;
    }
    if (result > 0 && (fd.revents & POLLNVAL)) {
        return -1;
    }
    return result > 0 ? 1 : 0;
}

} // namespace host::winsock
