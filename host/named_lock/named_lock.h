#pragma once

// Process-wide named objects: a mutex as an exclusive flock on a lock file, and an event as a
// marker file that the signalling side creates and the waiting side polls.

#include <cstdint>
#include <filesystem>
#include <string>

namespace host::named_lock {

// Holds the lock on `path` (created when missing) from a successful Acquire until destruction.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock; false when the file cannot be opened or locked.
    bool Acquire(const std::filesystem::path& path);
    // Takes the lock only when free at once.
    bool TryAcquire(const std::filesystem::path& path);
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    bool take(const std::filesystem::path& path, bool wait);
    int m_fd = -1;
};

// The file that stands for the event `name` (backslashes become underscores), in the user's
// runtime folder, or the temporary folder.
std::filesystem::path EventPath(const std::string& name);
// The waiting side creates the event unsignalled, and removes it when done.
bool CreateEvent(const std::string& name);
bool EventExists(const std::string& name);
bool SignalEvent(const std::string& name);
bool EventSignalled(const std::string& name);
void RemoveEvent(const std::string& name);

} // namespace host::named_lock
