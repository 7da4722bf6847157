// The module's flags, apart from its measurement: the display-file watcher sets the overlay
// switch in programs that link no netplay session.

#include "runtime/training/framedata/module.h"
#include "runtime/training/training_features.h"

namespace framedata {

Flags& flags() {
    static Flags state;
    return state;
}

void SetActive(bool on) {
    flags().overlayEnabled = on;
}

bool IsActive() {
    return flags().overlayEnabled;
}

} // namespace framedata
