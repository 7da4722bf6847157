/*
 * Checks that WaitFlushed waits for the moves noted with Moved and returns 0 or the error of a
 * failed flush. The file is written under a temporary name and moved into place before Moved is
 * called.
 */
#include "host/file_replace/flush_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "host/file_replace/file_replace.h"
#include "tests/files/temp_folder.h"

namespace {

void writeFile(const std::filesystem::path& path, const char* text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FlushBehind, AWaitCoversEveryMoveNotedBeforeItAndReportsAFailedFlushOnce) {
    FilesTempFolder folder;
    const std::filesystem::path status = folder.path / "status.txt";
    host::file_replace::FlushBehind flusher;
    for (const char* line : {"booting\n", "ready\n", "starting match=m1\n"}) {
        writeFile(folder.path / "status.txt.tmp", line);
        ASSERT_EQ(
            host::file_replace::Move((folder.path / "status.txt.tmp").string(), status.string()),
            0);
        flusher.Moved(status.string());
    }
    EXPECT_EQ(flusher.WaitFlushed(), 0);
    // A file gone before its flush: the wait sees that flush fail, and only that wait.
    flusher.Moved((folder.path / "gone.txt").string());
    flusher.Moved(status.string());
    // The good flush noted after the failed one must not hide its error, and returning the error
    // clears it.
    EXPECT_EQ(flusher.WaitFlushed(), ENOENT);
    EXPECT_EQ(flusher.WaitFlushed(), 0);
    flusher.Moved(status.string());
    EXPECT_EQ(flusher.WaitFlushed(), 0);
}

} // namespace
