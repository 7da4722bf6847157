#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Reads the display number a private Xvfb started with -displayfd writes to `fd`, then closes
// it; -1 when none came. The server writes the number and the newline separately and dies if
// the pipe is closed in between: read up to the newline.
inline int readDisplayNumber(int fd) {
    char buffer[32] = {};
    size_t got = 0;
    while (got < sizeof(buffer) - 1 && std::memchr(buffer, '\n', got) == nullptr) {
        const ssize_t n = read(fd, buffer + got, sizeof(buffer) - 1 - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got > 0 ? std::atoi(buffer) : -1;
}
