#pragma once

// Which pages of a range were written since they were last collected, without a fault reaching
// user space: the kernel write-protects the pages, lifts the protection itself on the first write
// and remembers the page as written; a collection lists the written pages and protects them
// again in the same call. The writer is not known. Needs Linux 6.7 or later (asynchronous
// write-protect and the page scan); Available says why not elsewhere.
// Works on private and shared mappings; every view of shared memory is watched on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::write_watch {

// A run of written pages: [begin, end).
struct PageRun {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

class WriteWatch {
public:
    WriteWatch() = default;
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Opens the watch; false with the reason when the kernel lacks a feature or refuses.
    bool Open(std::string* why = nullptr);
    bool IsOpen() const { return m_uffd >= 0; }

    // Starts watching a page-aligned range: its pages are protected and count as not written.
    bool Watch(void* at, size_t bytes);
    // Registers a range without protecting it: only the pages protected later are watched, so a
    // large sparse range costs nothing for the pages that are never protected.
    bool Register(void* at, size_t bytes);
    // Stops watching: the range is writable and no longer reported.
    bool Unwatch(void* at, size_t bytes);
    // Protects pages again without reporting them (after the caller wrote them itself).
    bool Protect(void* at, size_t bytes);
    // Lifts the protection without reporting: the caller's own writes there cost no fault and
    // count as not written until the pages are protected again.
    bool Release(void* at, size_t bytes);
    // Appends the runs of pages written in the range since the last collection and protects them
    // again; false when the scan failed (the runs found before the failure are kept).
    bool Collect(void* at, size_t bytes, std::vector<PageRun>& out);

private:
    int m_uffd = -1;
    int m_pagemap = -1;
    std::vector<uint64_t> m_regions; // the scan's output buffer, kept between collections
};

// A zero-filled private range of `bytes`, backed only where written (in small pages, so that a
// sparse shadow copy of watched memory takes no more than its pages); null on failure. Lives as
// long as the process.
uint8_t* ReserveShadow(uint64_t bytes);
// Gives the shadow's memory back; it reads zero again.
bool DiscardShadow(uint8_t* at, uint64_t bytes);

// Whether a watch can be opened on this kernel; the reason when not.
bool Available(std::string* why = nullptr);

} // namespace host::write_watch
