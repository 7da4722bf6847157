/*
 * Checks that writes to watched memory are reported with their old and new value, program counter
 * and thread, once through page protection and once through debug registers. Start installs onHit
 * for the whole suite; it stores hits in g_seen, and a test fetches them with takeHits after
 * joining its writer threads. The debug register test is skipped where the kernel gives no such
 * registers.
 */
#include "host/watchpoints/watchpoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/memory/memory.h"
#include "host/signals/signals.h"

namespace {

using host::watchpoints::Added;
using host::watchpoints::Hit;

constexpr uint64_t PAGE = 4096;

// The hits as the trap saw them; filled in signal context, read once the writes are done.
struct SeenHit {
    uint32_t watch;
    uint64_t old_value;
    uint64_t new_value;
    uintptr_t pc;
    uint64_t thread;
};
constexpr uint32_t MAX_SEEN = 64;
SeenHit g_seen[MAX_SEEN];
std::atomic<uint32_t> g_seen_count{0};

// Runs inside the trap, so it claims a slot and copies into a fixed array, without allocating or
// locking. fetch_add gives threads that trap together different slots; hits past 64 are counted
// but dropped.
void onHit(const Hit& hit) {
    const uint32_t at = g_seen_count.fetch_add(1);
    if (at < MAX_SEEN) {
        g_seen[at] = {hit.watch, hit.old_value, hit.new_value, hit.pc, hit.thread};
    }
}

// Resets the count for the next batch and cuts it to the array: 70 counted hits return 64. The
// writers must be done, because onHit claims a slot before filling it.
std::vector<SeenHit> takeHits() {
    const uint32_t count = std::min(g_seen_count.exchange(0), MAX_SEEN);
    return {g_seen, g_seen + count};
}

// The one store the hits should point at.
__attribute__((noipa)) void storeWord(uint32_t* at, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(at) = value;
}

// The language gives no function size, so the 256 bytes from the start count as storeWord. Its
// noipa attribute keeps it a real call, so the store is not inlined into the tests.
bool inStoreWord(uintptr_t pc) {
    const auto start = reinterpret_cast<uintptr_t>(&storeWord);
    return pc >= start && pc < start + 256;
}

// A string instruction that writes the page one byte at a time.
void fillBytes(uint8_t* at, uint8_t value, uint64_t count) {
    // The instruction changes the address and count registers, hence the "+" constraints. The
    // memory clobber tells the compiler that the page's contents have changed.
    asm volatile("rep stosb" : "+D"(at), "+c"(count) : "a"(value) : "memory");
}

class WatchpointsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(host::watchpoints::Start(&onHit));
        ASSERT_TRUE(host::signals::AddFaultHandler(&host::watchpoints::OnPageFault,
                                                   host::signals::Position::Last));
    }
    void SetUp() override { takeHits(); }
};

TEST_F(WatchpointsTest, PageProtectionStepsOverEachWriteToTheWatchedPage) {
    // One page of shared memory in two views, as the console memory and its alias.
    const int memory = host::memory::CreateSharedMemory("watch", PAGE);
    ASSERT_GE(memory, 0);
    uint8_t* views = host::memory::Reserve(2 * PAGE);
    ASSERT_NE(views, nullptr);
    ASSERT_TRUE(host::memory::MapView(views, PAGE, memory));
    ASSERT_TRUE(host::memory::MapView(views + PAGE, PAGE, memory));
    auto* word = reinterpret_cast<uint32_t*>(views + 0x108);
    auto* alias = reinterpret_cast<uint32_t*>(views + PAGE + 0x108);
    // The watch covers four bytes and also names them in the second view, so a write through
    // either view is reported.
    ASSERT_TRUE(host::watchpoints::AddPageWatch(0, {views + 0x108, 4, views + PAGE + 0x108}));
    const uint64_t self = host::signals::ThreadId();

    storeWord(word, 5);
    storeWord(reinterpret_cast<uint32_t*>(views + 0x200), 9); // the page, not the watch
    storeWord(alias, 6);
    storeWord(word, 6); // the same value: still a write to it
    uint64_t other = 0;
    std::thread([&] {
        other = host::signals::ThreadId();
        storeWord(word, 7);
    }).join();
    fillBytes(views, 0x11, PAGE);
    std::vector<SeenHit> hits = takeHits();
    ASSERT_EQ(hits.size(), 5u);
    // The zeros in the pc column are fillers. The loop checks the program counter with
    // inStoreWord, except for the last hit, which comes from fillBytes.
    const SeenHit expected[] = {
        {0, 0, 5, 0, self},  {0, 5, 6, 0, self},          {0, 6, 6, 0, self},
        {0, 6, 7, 0, other}, {0, 7, 0x11111111, 0, self}, // one hit for the whole string
                                                          // instruction
    };
    for (size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i].old_value, expected[i].old_value);
        EXPECT_EQ(hits[i].new_value, expected[i].new_value);
        EXPECT_EQ(hits[i].thread, expected[i].thread);
        EXPECT_TRUE(i == 4 || inStoreWord(hits[i].pc)) << std::hex << hits[i].pc;
    }
    EXPECT_EQ(views[PAGE + 0x200], 0x11) << "every write went through";

    // Opened by another owner of the protection, the page is watched again once closed again.
    ASSERT_TRUE(host::memory::Protect(views, PAGE, host::memory::Access::ReadWrite));
    storeWord(word, 8);
    EXPECT_TRUE(takeHits().empty());
    host::watchpoints::ProtectPage(0);
    storeWord(word, 9);
    hits = takeHits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].old_value, 8u) << "the old value is the page's, not the last hit's";

    // Removed, the page opens at its next write and stays open.
    host::watchpoints::Remove(0);
    storeWord(word, 10);
    storeWord(word, 11);
    EXPECT_TRUE(takeHits().empty());
    EXPECT_EQ(*alias, 11u);
}

// A breakpoint of the test's own, to take a debug register.
long takeDebugRegister(const void* at) {
    // The arguments 0 and -1 tie the event to the calling thread on whichever processor it runs.
    // The result is a file descriptor, or -1 on failure, and the register stays taken until it is
    // closed.
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.bp_type = HW_BREAKPOINT_W;
    attr.bp_addr = reinterpret_cast<uintptr_t>(at);
    attr.bp_len = HW_BREAKPOINT_LEN_4;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

// Aligned because a hardware breakpoint needs an address that is a multiple of its length.
alignas(8) uint32_t g_words[8];

TEST_F(WatchpointsTest, DebugRegistersCatchEveryThreadOldAndNew) {
    std::atomic<bool> go{false};
    uint64_t early_thread = 0;
    // Started before the watch exists, to show that running threads are covered too. It holds its
    // store back until the main thread has written 1.
    std::thread early([&] {
        early_thread = host::signals::ThreadId();
        while (!go) {
            std::this_thread::yield();
        }
        storeWord(&g_words[0], 2);
    });
    std::string why;
    const Added added = host::watchpoints::AddDebugRegisterWatch(
        1, {reinterpret_cast<uint8_t*>(&g_words[0]), 4}, 0, &why);
    if (added == Added::Unavailable) {
        // The thread must be released and joined before the skip returns, since destroying a
        // joinable std::thread ends the program.
        go = true;
        early.join();
        GTEST_SKIP() << "the kernel gives no debug registers here: " << why;
    }
    ASSERT_EQ(added, Added::Yes);
    const uint64_t self = host::signals::ThreadId();
    storeWord(&g_words[0], 1);
    go = true;
    // This join fixes the order of the writes as 1, 2, 3, which the expected old values depend on.
    early.join();
    uint64_t late_thread = 0;
    std::thread([&] {
        late_thread = host::signals::ThreadId();
        storeWord(&g_words[0], 3);
    }).join();
    storeWord(&g_words[1], 4); // the next word
    std::vector<SeenHit> hits = takeHits();
    ASSERT_EQ(hits.size(), 3u);
    const SeenHit expected[] = {
        {1, 0, 1, 0, self}, {1, 1, 2, 0, early_thread}, {1, 2, 3, 0, late_thread}};
    for (size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i].watch, 1u);
        EXPECT_EQ(hits[i].old_value, expected[i].old_value);
        EXPECT_EQ(hits[i].new_value, expected[i].new_value);
        EXPECT_EQ(hits[i].thread, expected[i].thread);
        EXPECT_TRUE(inStoreWord(hits[i].pc)) << std::hex << hits[i].pc;
    }

    // With every debug register taken, the next watch finds no room.
    std::vector<long> taken;
    // Takes registers until the kernel refuses, so the test need not know how many are free.
    for (long event; (event = takeDebugRegister(&g_words[4])) >= 0;) {
        taken.push_back(event);
    }
    EXPECT_EQ(host::watchpoints::AddDebugRegisterWatch(
                  2, {reinterpret_cast<uint8_t*>(&g_words[2]), 4}, 0, &why),
              Added::NoRoom);
    for (const long event : taken) {
        close(static_cast<int>(event));
    }
    // The refused watch must leave nothing behind: this store may not show up in the final
    // takeHits.
    storeWord(&g_words[2], 5);

    host::watchpoints::Remove(1);
    storeWord(&g_words[0], 6);
    std::thread([] { storeWord(&g_words[0], 7); }).join();
    EXPECT_TRUE(takeHits().empty());
}

} // namespace
