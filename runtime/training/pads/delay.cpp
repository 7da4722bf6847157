// How long the pads stay away after start-up, for every pad filter.

#include <cstdlib>

#include "runtime/shell/env.h"
#include "runtime/training/pads/pads.h"

namespace pads {

namespace {

constexpr double DEFAULT_PAD_DELAY_S = 1.5;

} // namespace

double PadDelay() {
    static const double delay = [] {
        const char* value = envValue("PAD_DELAY");
        return value ? std::atof(value) : DEFAULT_PAD_DELAY_S;
    }();
    return delay;
}

} // namespace pads
