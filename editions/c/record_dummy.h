#pragma once

// Edition C's record dummy: its guest words for the common dummy.

#include "runtime/training/recordings/dummy.h"

namespace edition_c {

const dummy::DummyData& RecordDummyData();

} // namespace edition_c
