#pragma once

// Write-through behind the writer: a file moved into place is seen by readers at once, and a
// thread of this object's own then flushes the file's data and its folder entry to the disk,
// so the writer never waits on the disk. Moves noted while a flush runs share the next one.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host::file_replace {

class FlushBehind {
public:
    FlushBehind() = default;
    // Flushes what was noted, then ends the thread.
    ~FlushBehind();
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;

    // `path` was just moved into place: its data and its folder are flushed behind the caller.
    void Moved(const std::string& path);
    // Returns once every move noted before the call is flushed: 0, or the errno of the last
    // flush that failed meanwhile.
    int WaitFlushed();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<std::string> m_pending;
    uint64_t m_noted = 0;
    uint64_t m_flushed = 0;
    int m_error = 0;
    bool m_stop = false;
    std::thread m_thread; // started by the first move
};

} // namespace host::file_replace
