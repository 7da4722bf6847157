/*
 * Moved queues a path and raises m_noted, while the worker in Run takes the whole queue as one
 * batch, flushes it with the lock released and publishes the covered count in m_flushed.
 * WaitFlushed sleeps until that count reaches the m_noted it saw on entry. m_lock guards the state
 * both sides share.
 */
#include "host/file_replace/flush_behind.h"

#include <algorithm>

#include "host/file_replace/file_replace.h"
#include "host/threads/threads.h"

namespace host::file_replace {

FlushBehind::~FlushBehind() {
    {
        std::lock_guard hold(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FlushBehind::Moved(const std::string& path) {
    {
        std::lock_guard hold(m_lock);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        if (std::find(m_pending.begin(), m_pending.end(), path) == m_pending.end()) {
            m_pending.push_back(path);
        }
        // Counted even when the path is already queued, so the waiter's target includes this move.
        ++m_noted;
    }
    m_work.notify_one();
}

int FlushBehind::WaitFlushed() {
    std::unique_lock hold(m_lock);
    const uint64_t target = m_noted;
    m_done.wait(hold, [&] { return m_flushed >= target; });
    const int error = m_error;
    m_error = 0;
    return error;
}

void FlushBehind::Run() {
    host::threads::SetCurrentName("flush behind");
    std::unique_lock hold(m_lock);
    std::vector<std::string> batch;
    for (;;) {
        m_work.wait(hold, [&] { return m_stop || !m_pending.empty(); });
        // Empty here means m_stop is set; paths still queued get one more pass first.
        if (m_pending.empty()) {
            return;
        }
        batch.swap(m_pending);
        // Read under the same lock as the swap: with 3 moves noted and 2 more during the flush,
        // m_flushed becomes 3 and a waiter for 5 keeps waiting.
        const uint64_t covered = m_noted;
        hold.unlock();
        int error = 0;
        for (const std::string& path : batch) {
            // The newest file at the path is flushed: it covers every older move onto it.
            if (const int failed = FlushFileAndFolder(path); failed != 0) {
                error = failed;
            }
        }
        batch.clear();
        hold.lock();
        m_flushed = covered;
        if (error != 0) {
            m_error = error;
        }
        m_done.notify_all();
    }
}

} // namespace host::file_replace
