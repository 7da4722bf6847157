#pragma once

// Change notification on one name in a folder: a wait that ends as soon as an entry of that name
// is created, written or moved into the folder, or when its time runs out.

#include <cstdint>
#include <string>

namespace host::folder_watch {

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `name` in `folder`; false (the watch stays closed) when the folder cannot be watched.
    bool Open(const std::string& folder, const std::string& name);
    bool IsOpen() const { return m_fd >= 0; }
    // Waits up to timeout_ns; true when the name arrived meanwhile (or had already arrived since
    // the last wait). A closed watch sleeps the whole time and answers false.
    bool Wait(int64_t timeout_ns);

private:
    // Reads every queued event; true when one names the watched entry.
    bool drain();
    int m_fd = -1;
    std::string m_name;
};

} // namespace host::folder_watch
