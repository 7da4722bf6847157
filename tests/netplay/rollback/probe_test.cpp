// The rollback probe thread (TQB_RB_PROBE, set by the program's CMake rule, under page
// protection): while a frame runs it closes again the pages the main thread opened, so that a
// write by another thread to such a page is seen; a page the runtime read a file into stays open.

#include "runtime/netplay/rollback/rollback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/files/file_system.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/x86_context.h"
#include "tests/fixtures/edition/guest_memory.h"
#include "tests/shell/log_capture.h"

namespace {

constexpr uint32_t USER = 0x00400000;
constexpr uint32_t USER_PAGES = 4;
constexpr uint32_t STACK = 0x00600000;
constexpr uint32_t STACK_BYTES = 0x10000;

// Whether the host may write the guest page at `address`, as the process's memory map says.
bool HostWritable(uint32_t address) {
    const auto at = reinterpret_cast<uintptr_t>(guesttest::At(address));
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) {
        return false;
    }
    bool writable = false;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, permissions) == 3 && at >= begin &&
            at < end) {
            writable = permissions[1] == 'w';
            break;
        }
    }
    std::fclose(maps);
    return writable;
}

// Polls `condition` every millisecond for at most ten seconds.
bool Eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(memory::Reserve()); }

    void SetUp() override {
        ASSERT_TRUE(memory::Commit(USER, USER_PAGES * memory::PAGE_BYTES, memory::PAGE_READWRITE));
        ASSERT_TRUE(memory::Commit(STACK, STACK_BYTES, memory::PAGE_READWRITE));
        std::memset(guesttest::At(USER), 0, USER_PAGES * memory::PAGE_BYTES);
        context.esp = STACK + STACK_BYTES - 0x100;
        ASSERT_TRUE(rollback::Arm(context, 1));
        ASSERT_EQ(std::string(rollback::TrackingMechanism()), "mprotect");
        rollback::CloseFrame();
        rollback::OpenFrame(2, context);
    }

    void TearDown() override {
        rollback::Disarm();
        memory::Decommit(USER, USER_PAGES * memory::PAGE_BYTES);
        memory::Decommit(STACK, STACK_BYTES);
    }

    X86Context context;
};

TEST_F(ProbeTest, ThePagesTheMainThreadOpenedCloseAgainSoAnotherThreadsWriteIsSeen) {
    LogCapture log;
    guesttest::Put<uint32_t>(USER + 0x100, 5);
    ASSERT_TRUE(HostWritable(USER)) << "the first write opened the page";
    ASSERT_TRUE(Eventually([] { return !HostWritable(USER); })) << "the probe closes it";
    // The main thread's next write only opens it again: no second copy of the page.
    guesttest::Put<uint32_t>(USER + 0x108, 6);
    ASSERT_TRUE(Eventually([] { return !HostWritable(USER); }));
    rollback::OnGuestThreads(1);
    std::thread([] { guesttest::Put<uint32_t>(USER + 0x200, 0x77); }).join();
    rollback::OnGuestThreads(0);
    rollback::CloseFrame();
    EXPECT_EQ(log.containing("rollback: 00400200 belongs to another thread too from frame 2: "
                             "written by t")
                  .size(),
              1u);
    ASSERT_TRUE(rollback::RestoreFrame(2, context));
    EXPECT_EQ(guesttest::Get<uint32_t>(USER + 0x100), 0u)
        << "the copy is from before the frame's first write";
    EXPECT_EQ(guesttest::Get<uint32_t>(USER + 0x108), 0u);
    EXPECT_EQ(guesttest::Get<uint32_t>(USER + 0x200), 0x77u) << "the other thread's write is kept";
    EXPECT_EQ(rollback::GetStats().bytes_logged, 4096u);
}

TEST_F(ProbeTest, APageAFileWasReadIntoStaysOpenForTheFrame) {
    const uint32_t value = 0x55;
    ASSERT_TRUE(files::WriteGuest(USER + 0x1000, &value, sizeof(value)));
    guesttest::Put<uint32_t>(USER + 0x2000, 1);
    // Once the probe closed the main thread's page, it has passed the file's page too.
    ASSERT_TRUE(Eventually([] { return !HostWritable(USER + 0x2000); }));
    EXPECT_TRUE(HostWritable(USER + 0x1000));
}

} // namespace
