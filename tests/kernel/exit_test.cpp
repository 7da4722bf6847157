/*
 * Checks how the process ends when the guest shuts down, returns to firmware or raises a bug
 * check, and when the runtime calls Exit itself. Each expectation runs in a child process, and the
 * parent compares its exit code and stderr text.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/exit.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

TEST(ExitDeathTest, ShutdownWritesItsLinesAndEndsWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the clock thread runs
    GuestCall guest;
    EXPECT_EXIT(guest.call("HalInitiateShutdown", {}), ::testing::ExitedWithCode(0),
                "the game asked to shut down \\(HalInitiateShutdown\\)\n.*Exit \\(0\\)\n");
}

TEST(ExitDeathTest, ReturnToFirmwareLeavesUnlessTheHandlerRelaunches) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the clock thread runs
    GuestCall guest;
    EXPECT_EXIT(guest.call("HalReturnToFirmware", {2}), ::testing::ExitedWithCode(0),
                "the game asked to leave \\(HalReturnToFirmware 2\\)\n.*Exit \\(0\\)\n");
    // Installed only after the first expectation, which needs the behaviour without a handler. The
    // handler receives the guest's argument: routine 2 gives exit code 40 + 2 = 42.
    kernel::SetReturnToFirmwareHandler([](uint32_t routine) { kernel::Exit(40 + routine); });
    EXPECT_EXIT(guest.call("HalReturnToFirmware", {2}), ::testing::ExitedWithCode(42),
                "Exit \\(42\\)");
}

TEST(ExitDeathTest, ExitRunsTheBeforeExitCallbackFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the clock thread runs
    // Writes to stderr because the death test matches that stream; the pattern wants this text
    // ahead of the Exit line.
    kernel::SetBeforeExit([] { fprintf(stderr, "display restored\n"); });
    EXPECT_EXIT(kernel::Exit(3), ::testing::ExitedWithCode(3), "display restored\n.*Exit \\(3\\)");
}

TEST(ExitDeathTest, BugChecksTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the clock thread runs
    GuestCall guest;
    EXPECT_DEATH(guest.call("KeBugCheckEx", {0xDEAD, 1, 2, 3, 4}),
                 "bug check 0000DEAD \\(00000001, 00000002, 00000003, 00000004\\)");
}

} // namespace
