// The sparring switch, apart from the refill: the link sets it in programs of every edition.

#include <atomic>

#include "runtime/shell/log.h"
#include "runtime/training/training_features.h"

namespace sparring {

namespace {
std::atomic<bool> g_on{false};
}

void SetOn(bool on) {
    if (g_on.exchange(on) != on) {
        logMessage(4, "sparring: Rodado Practice %s", on ? "on" : "off");
    }
}

bool IsOn() {
    return g_on.load();
}

} // namespace sparring
