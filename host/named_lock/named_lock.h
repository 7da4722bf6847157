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
    // Why the last Acquire or TryAcquire failed: an errno value, or 0 when another holder has it.
    int Error() const { return m_error; }
    // The open descriptor that holds the lock, -1 when none; a process that inherits it holds
    // the lock with this one, and keeps it after this one ends.
    int Descriptor() const { return m_fd; }
    // Takes over a lock held through an inherited descriptor `fd`; false (and `fd` left alone)
    // when `fd` is not open on `path`.
    bool Adopt(const std::filesystem::path& path, int fd);

private:
    bool take(const std::filesystem::path& path, bool wait);
    int m_fd = -1;
    int m_error = 0;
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
