#pragma once

// Edition A's record dummy: its guest words for the common dummy.

#include "runtime/training/recordings/dummy.h"

namespace edition_a {

const dummy::DummyData& RecordDummyData();

} // namespace edition_a
