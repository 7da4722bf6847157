#pragma once

// Edition B's pad filter data: the common filter with the left stick as a d-pad after the script
// and the netplay connection hold as its last step.

#include "runtime/training/pads/pads.h"

namespace edition_b {

pads::FilterData PadFilterData();

} // namespace edition_b
