#pragma once

// The frame-data sample a case of an edition's table expects: any case with the sample's
// fields (canAct ... contact) under the same names.

#include <gtest/gtest.h>

#include "runtime/training/framedata/framedata.h"

namespace frame_samples {

template <typename Case>
void ExpectSample(const framedata::FighterSample& s, const Case& c) {
    EXPECT_EQ(s.canAct, c.canAct);
    EXPECT_EQ(s.canActNext, c.canActNext);
    EXPECT_EQ(s.neutral, c.neutral);
    EXPECT_EQ(s.canGuard, c.canGuard);
    EXPECT_EQ(s.guardFlag, c.guardFlag);
    EXPECT_EQ(s.hitActive, c.hitActive);
    EXPECT_EQ(s.contact, c.contact);
}

} // namespace frame_samples
