#pragma once

// Tests that need a part of the machine (a display, a Vulkan device) skip when it is missing when
// run by hand; run through scripts/test.sh, which sets BRUX_TEST_REQUIRE_ENVIRONMENT=1, a missing
// part fails the test with its name, so a broken machine cannot pass as green.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

inline bool environmentRequired() {
    const char* value = std::getenv("BRUX_TEST_REQUIRE_ENVIRONMENT");
    return value && std::string(value) == "1";
}

// In a test body or SetUp: continues when `available`, else fails or skips naming `what`.
#define NEEDS_ENVIRONMENT(available, what)                                                         \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (environmentRequired()) {                                                           \
                FAIL() << "missing " << what                                                       \
                       << " (BRUX_TEST_REQUIRE_ENVIRONMENT=1: scripts/test.sh needs it)";          \
            }                                                                                      \
            GTEST_SKIP() << "no " << what;                                                         \
        }                                                                                          \
    } while (0)
