#include "launcher/core/window_helpers.h"

namespace {

bool backgroundFlag = false;

} // namespace

void setBackgroundMode(bool on) {
    backgroundFlag = on;
}

bool backgroundMode() {
    return backgroundFlag;
}
