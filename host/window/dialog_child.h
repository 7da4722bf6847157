#pragma once

// The window library shows message boxes in a child process of its own (a fork of this one).
// While a DialogChild lives, a fork made by the calling thread yields a box process that ends
// with the runtime: it is killed when this process ends, however it ends, and it takes SIGINT
// and SIGTERM with their default action instead of this process's close-request handler.

namespace host::window {

class DialogChild {
public:
    DialogChild();
    ~DialogChild();
    DialogChild(const DialogChild&) = delete;
    DialogChild& operator=(const DialogChild&) = delete;
};

} // namespace host::window
