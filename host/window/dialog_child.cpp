#include "host/window/dialog_child.h"

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace host::window {

namespace {

// The child is a copy of the forking thread, so it sees that thread's values.
thread_local bool t_dialog = false;
thread_local pid_t t_parent = 0;

void inChild() {
    if (!t_dialog) {
        return;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above took effect.
    if (getppid() != t_parent) {
        _exit(1);
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

} // namespace

DialogChild::DialogChild() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, inChild); });
    t_parent = getpid();
    t_dialog = true;
}

DialogChild::~DialogChild() {
    t_dialog = false;
}

} // namespace host::window
