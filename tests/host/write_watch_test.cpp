/*
 * Checks that WriteWatch names the pages written since they were last collected or protected.
 * SetUp opens the watch or skips the test; a test then maps 16 pages, calls Watch, writes, and
 * compares what Collect returns. Collected and Pages turn the address runs into page numbers, so
 * that expected results are short lists.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/write_watch/write_watch.h"

namespace {

using host::write_watch::PageRun;
using host::write_watch::WriteWatch;

constexpr size_t PAGE = 4096, PAGES = 16;

class WriteWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!watch.Open(&why)) {
            GTEST_SKIP() << "the kernel offers no asynchronous write watch: " << why;
        }
    }
    // The page numbers of the runs, relative to `base`.
    static std::vector<size_t> Pages(const std::vector<PageRun>& runs, const uint8_t* base) {
        // A run is half open: one from base + 8192 to base + 16384 gives pages 2 and 3.
        std::vector<size_t> pages;
        for (const PageRun& r : runs) {
            for (uintptr_t at = r.begin; at < r.end; at += PAGE) {
                pages.push_back((at - reinterpret_cast<uintptr_t>(base)) / PAGE);
            }
        }
        return pages;
    }
    std::vector<size_t> Collected(uint8_t* base) {
        std::vector<PageRun> runs;
        // EXPECT instead of ASSERT, because a failing ASSERT returns without a value and this
        // function has to return one.
        EXPECT_TRUE(watch.Collect(base, PAGES * PAGE, runs));
        return Pages(runs, base);
    }
    WriteWatch watch;
};

TEST_F(WriteWatchTest, WrittenPagesAreCollectedOnceInRunsAndWatchedAgain) {
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    base[5 * PAGE] = 1; // populated before the watch: not written since
    ASSERT_TRUE(watch.Watch(base, PAGES * PAGE));
    EXPECT_TRUE(Collected(base).empty());
    base[2 * PAGE] = 1;
    base[3 * PAGE + 100] = 1;
    // The last byte of page 7, at offset 32767, still belongs to that page.
    base[7 * PAGE + 4095] = 1;
    std::vector<PageRun> runs;
    ASSERT_TRUE(watch.Collect(base, PAGES * PAGE, runs));
    // Pages 2 and 3 adjoin and share one run; page 7 stands alone.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(Pages(runs, base), (std::vector<size_t>{2, 3, 7}));
    EXPECT_TRUE(Collected(base).empty());
    base[3 * PAGE] = 2; // protected again by the collection: reported anew
    EXPECT_EQ(Collected(base), (std::vector<size_t>{3}));
    EXPECT_EQ(base[3 * PAGE + 100], 1); // the data is the program's own
    munmap(base, PAGES * PAGE);
}

TEST_F(WriteWatchTest, ProtectForgetsWritesAndUnwatchEndsTheWatch) {
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_TRUE(watch.Watch(base, PAGES * PAGE));
    base[1 * PAGE] = 1;
    base[9 * PAGE] = 1;
    // Page 9 has a write pending, and protecting it anew drops that write. Page 1 lies outside the
    // range and keeps its own.
    ASSERT_TRUE(watch.Protect(base + 9 * PAGE, PAGE));
    EXPECT_EQ(Collected(base), (std::vector<size_t>{1}));
    ASSERT_TRUE(watch.Unwatch(base, PAGES * PAGE));
    base[4 * PAGE] = 1;
    std::vector<PageRun> runs;
    // The return value is left unchecked after Unwatch; what counts is that no run comes back.
    watch.Collect(base, PAGES * PAGE, runs);
    EXPECT_TRUE(runs.empty());
    munmap(base, PAGES * PAGE);
}

// Two views of one shared memory, as the guest's window and its alias: each view is watched and
// reports only the writes made through it.
TEST_F(WriteWatchTest, EachViewOfSharedMemoryReportsItsOwnWrites) {
    const int fd = memfd_create("write-watch", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, PAGES * PAGE), 0);
    auto* low = static_cast<uint8_t*>(
        mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    auto* high = static_cast<uint8_t*>(
        mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The two mappings keep the shared memory alive, so the descriptor is no longer needed.
    close(fd);
    ASSERT_NE(low, MAP_FAILED);
    ASSERT_NE(high, MAP_FAILED);
    ASSERT_TRUE(watch.Watch(low, PAGES * PAGE));
    ASSERT_TRUE(watch.Watch(high, PAGES * PAGE));
    low[1 * PAGE] = 7;
    high[6 * PAGE] = 8;
    // The data shows in both views at once, though the record of the write does not.
    EXPECT_EQ(high[1 * PAGE], 7);
    EXPECT_EQ(Collected(low), (std::vector<size_t>{1}));
    EXPECT_EQ(Collected(high), (std::vector<size_t>{6}));
    munmap(low, PAGES * PAGE);
    munmap(high, PAGES * PAGE);
}

} // namespace
