/*
 * Checks how a relaunched process tells the one before it that it is up, and the file lock that
 * lets one holder in at a time. One test process plays both sides: it makes the named event for
 * its own process id, then runs the new process's steps in order. checkHandover finds the event,
 * the window stays hidden while the hand-over is pending, and finishHandover signals the event and
 * asks for the window.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/named_lock/named_lock.h"
#include "host/sysinfo/sysinfo.h"
#include "host/window/window.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/handover.h"
#include "runtime/shell/window.h"
#include "tests/shell/temp_folder.h"

namespace {

// Takes a message off the queue, so one show request gives true once.
bool nextIsShow() {
    host::window::Message message;
    return host::window::NextMessage(message, 0) && message.message == WM_SHOW_MAIN_WINDOW;
}

TEST(Handover, RelaunchedProcessSignalsThePreviousOneAfterItsFirstFrames) {
    host::window::Init(true);
    const std::string name = handoverEventName(host::sysinfo::ProcessId());
    EXPECT_EQ(name, "Local\\TQTHandover-" + std::to_string(host::sysinfo::ProcessId()));
    // The previous process made the event before starting this one.
    ASSERT_TRUE(host::named_lock::CreateEvent(name));
    CommandLine line;
    line.relaunched = true;
    // checkHandover follows this command line, so it has to be in place first.
    setCommandLine(line);
    checkHandover();
    EXPECT_TRUE(handoverPending());

    closeSplashOnFirstFrame(); // the window waits for the hand-over
    EXPECT_FALSE(nextIsShow());
    EXPECT_FALSE(host::named_lock::EventSignalled(name));
    finishHandover();
    EXPECT_TRUE(nextIsShow());
    EXPECT_TRUE(host::named_lock::EventSignalled(name));
    EXPECT_FALSE(handoverPending());
    finishHandover(); // once only
    EXPECT_FALSE(nextIsShow());
    host::named_lock::RemoveEvent(name);
    EXPECT_FALSE(host::named_lock::EventExists(name));
}

TEST(Handover, RelaunchedProcessWaitsABoundedTimeForAnEventMadeAfterItStarted) {
    host::window::Init(true);
    CommandLine line;
    line.relaunched = true;
    setCommandLine(line);
    const std::string name = handoverEventName(host::sysinfo::ProcessId());
    // Clears any earlier event, so that the wait really starts without one.
    host::named_lock::RemoveEvent(name);
    // No previous process: the check gives up after its bound.
    const auto before = std::chrono::steady_clock::now();
    checkHandover(std::chrono::milliseconds(30));
    // Only the lower limit is checked, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    EXPECT_FALSE(handoverPending());

    // The previous process makes the event a moment after this one checks.
    std::thread previous([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        host::named_lock::CreateEvent(name);
    });
    // The event appears after about 40 ms; the long bound leaves room for a slow machine.
    checkHandover(std::chrono::seconds(20));
    previous.join();
    EXPECT_TRUE(handoverPending());
    finishHandover();
    EXPECT_TRUE(nextIsShow());
    EXPECT_TRUE(host::named_lock::EventSignalled(name));
    host::named_lock::RemoveEvent(name);
}

TEST(NamedLock, SecondHolderWaitsForTheFirst) {
    TempFolder folder;
    const auto path = folder.path / "TQT-GameCode.lock";
    host::named_lock::FileLock first;
    host::named_lock::FileLock second;
    ASSERT_TRUE(first.TryAcquire(path));
    // Both locks belong to one process, so the lock must keep out a second object here too, not
    // just another process.
    EXPECT_FALSE(second.TryAcquire(path));
    first.Release();
    EXPECT_TRUE(second.TryAcquire(path));
}

} // namespace
