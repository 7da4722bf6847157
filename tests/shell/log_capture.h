/*
 * Takes over the process's one log sink when made and clears it when destroyed, so two captures
 * must not overlap. Lines can arrive from several threads, so the mutex guards the list.
 */
#pragma once

// Captures every line the process logs while it lives, at every level.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/shell/log.h"

class LogCapture {
public:
    LogCapture() {
        setLogSink([this](int level, std::string_view text) {
            std::lock_guard guard(m_lock);
            m_lines.emplace_back(level, std::string(text));
        });
    }
    ~LogCapture() { setLogSink({}); }
    // The sink holds `this`, and a copy's destructor would clear it too early.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<int, std::string>> lines() const {
        std::lock_guard guard(m_lock);
        return m_lines;
    }
    // The lines that hold `part`.
    std::vector<std::string> containing(const std::string& part) const {
        std::vector<std::string> found;
        // Searches a copy from lines(), which takes the lock itself; holding it here as well would
        // deadlock.
        for (const auto& [level, text] : lines()) {
            if (text.find(part) != std::string::npos) {
                found.push_back(text);
            }
        }
        return found;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_lines;
};
