/*
 * Tracks written pages with two kernel descriptors: a userfaultfd that registers and
 * write-protects ranges, and the process's page map, which is scanned for pages that have lost
 * their protection. Open must succeed first; until then the range methods return false. A range is
 * then registered, protected, and collected as often as needed, each collection arming the pages
 * again for the next. The shadow functions are separate and manage plain anonymous memory.
 */
#include "host/write_watch/write_watch.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::write_watch {

namespace {

// Named here as the kernel's interface gives them, for headers older than the features.
constexpr uint64_t FEATURE_WP_HUGETLBFS_SHMEM = 1u << 12;
// Lets protection cover pages that have not been touched yet, so their first write is noticed too.
constexpr uint64_t FEATURE_WP_UNPOPULATED = 1u << 13;
// The kernel resolves write faults itself, so no thread has to read events from the descriptor.
constexpr uint64_t FEATURE_WP_ASYNC = 1u << 15;

// Filled in by the kernel. Its three 64-bit words are why m_regions holds three elements per
// region.
struct ScanRegion {
    uint64_t start, end, categories;
};
// The kernel's argument layout: twelve 64-bit fields, 96 bytes. The size is also encoded in the
// request number below, so adding or reordering fields breaks the call.
struct ScanArg {
    uint64_t size, flags, start, end, walk_end, vec, vec_len, max_pages, category_inverted,
        category_mask, category_anyof_mask, return_mask;
};
constexpr unsigned long PAGEMAP_SCAN_REQUEST = _IOWR('f', 16, ScanArg);
// Protects each reported page again within the scan itself.
constexpr uint64_t SCAN_WP_MATCHING = 1u << 0;
// Makes the scan fail, rather than skip, where the range is not registered for asynchronous
// protection.
constexpr uint64_t SCAN_CHECK_WPASYNC = 1u << 1;
constexpr uint64_t PAGE_WRITTEN = 1u << 1;
// The kernel copies the output through a buffer this size each call; small keeps it cheap.
constexpr size_t SCAN_REGIONS = 256;

bool Fail(std::string* why, const char* what) {
    if (why) {
        *why = std::string(what) + ": " + std::strerror(errno);
    }
    return false;
}

} // namespace

WriteWatch::~WriteWatch() {
    if (m_uffd >= 0) {
        close(m_uffd);
    }
    if (m_pagemap >= 0) {
        close(m_pagemap);
    }
}

// The members are set only after every check has passed, so a failed Open leaves the object closed
// and it may be tried again.
bool WriteWatch::Open(std::string* why) {
    if (m_uffd >= 0) {
        return true;
    }
    // User-mode faults only where the system allows no more to unprivileged processes.
    int fd =
        static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    // A kernel that does not know the user-mode flag rejects the first call, so it is tried again
    // without it.
    if (fd < 0) {
        fd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    }
    if (fd < 0) {
        return Fail(why, "userfaultfd refused");
    }
    // This handshake has to precede any other request on the descriptor, and it fails if a
    // requested feature is not offered.
    uffdio_api api{};
    api.api = UFFD_API;
    api.features = FEATURE_WP_ASYNC | FEATURE_WP_UNPOPULATED | FEATURE_WP_HUGETLBFS_SHMEM;
    if (ioctl(fd, UFFDIO_API, &api) != 0) {
        close(fd);
        return Fail(why, "no asynchronous write-protect");
    }
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) {
        close(fd);
        return Fail(why, "no page map");
    }
    // An empty scan tells whether the kernel has the scan at all.
    ScanArg probe{};
    // Start and end stay 0, so no page is walked or changed.
    probe.size = sizeof probe;
    ScanRegion region{};
    probe.vec = reinterpret_cast<uint64_t>(&region);
    probe.vec_len = 1;
    if (ioctl(pagemap, PAGEMAP_SCAN_REQUEST, &probe) < 0) {
        close(pagemap);
        close(fd);
        return Fail(why, "no page-map scan");
    }
    m_uffd = fd;
    m_pagemap = pagemap;
    // 256 regions of 3 words make 768 elements.
    m_regions.resize(SCAN_REGIONS * 3);
    return true;
}

// Registration comes first because the kernel protects only registered ranges.
bool WriteWatch::Watch(void* at, size_t bytes) {
    return Register(at, bytes) && Protect(at, bytes);
}

bool WriteWatch::Register(void* at, size_t bytes) {
    if (m_uffd < 0) {
        return false;
    }
    uffdio_register reg{};
    reg.range = {reinterpret_cast<uint64_t>(at), bytes};
    reg.mode = UFFDIO_REGISTER_MODE_WP;
    return ioctl(m_uffd, UFFDIO_REGISTER, &reg) == 0;
}

bool WriteWatch::Unwatch(void* at, size_t bytes) {
    if (m_uffd < 0) {
        return false;
    }
    uffdio_writeprotect wp{};
    wp.range = {reinterpret_cast<uint64_t>(at), bytes};
    wp.mode = 0;
    // The result is not checked; unregistering decides what the caller is told.
    ioctl(m_uffd, UFFDIO_WRITEPROTECT, &wp);
    uffdio_range range{reinterpret_cast<uint64_t>(at), bytes};
    return ioctl(m_uffd, UFFDIO_UNREGISTER, &range) == 0;
}

bool WriteWatch::Protect(void* at, size_t bytes) {
    if (m_uffd < 0) {
        return false;
    }
    uffdio_writeprotect wp{};
    wp.range = {reinterpret_cast<uint64_t>(at), bytes};
    wp.mode = UFFDIO_WRITEPROTECT_MODE_WP;
    return ioctl(m_uffd, UFFDIO_WRITEPROTECT, &wp) == 0;
}

bool WriteWatch::Release(void* at, size_t bytes) {
    if (m_uffd < 0) {
        return false;
    }
    uffdio_writeprotect wp{};
    wp.range = {reinterpret_cast<uint64_t>(at), bytes};
    // Without the protect bit the same request lifts protection. The range stays registered, so
    // Protect can arm it again.
    wp.mode = 0;
    return ioctl(m_uffd, UFFDIO_WRITEPROTECT, &wp) == 0;
}

// Runs that touch are joined, also with the last run already in `out`: [0x1000, 0x3000) followed
// by [0x3000, 0x4000) becomes [0x1000, 0x4000). An empty range succeeds and adds nothing. After a
// failure the runs already added have been protected again, so they will not be reported a second
// time and the caller must still handle them.
bool WriteWatch::Collect(void* at, size_t bytes, std::vector<PageRun>& out) {
    if (m_pagemap < 0) {
        return false;
    }
    const uint64_t end = reinterpret_cast<uint64_t>(at) + bytes;
    uint64_t from = reinterpret_cast<uint64_t>(at);
    auto* regions = reinterpret_cast<ScanRegion*>(m_regions.data());
    while (from < end) {
        ScanArg scan{};
        scan.size = sizeof scan;
        // Listing and protecting in one request leaves no gap in which a write could go unnoticed.
        scan.flags = SCAN_WP_MATCHING | SCAN_CHECK_WPASYNC;
        scan.start = from;
        scan.end = end;
        scan.vec = reinterpret_cast<uint64_t>(regions);
        // Counted in regions, not in 64-bit words.
        scan.vec_len = SCAN_REGIONS;
        scan.category_mask = PAGE_WRITTEN;
        scan.return_mask = PAGE_WRITTEN;
        const long found = ioctl(m_pagemap, PAGEMAP_SCAN_REQUEST, &scan);
        if (found < 0) {
            return false;
        }
        for (long r = 0; r < found; ++r) {
            if (!out.empty() && out.back().end == regions[r].start) {
                out.back().end = regions[r].end; // a run split by the scan's walk
            } else {
                out.push_back({regions[r].start, regions[r].end});
            }
        }
        // The walk stops early when the output is full; go on from where it stopped.
        if (scan.walk_end <= from) {
            // Without progress the loop would repeat the same scan forever.
            return false;
        }
        from = scan.walk_end;
    }
    return true;
}

uint8_t* ReserveShadow(uint64_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) {
        return nullptr;
    }
    madvise(at, bytes, MADV_NOHUGEPAGE); // advice only: where huge pages are the default
    return static_cast<uint8_t*>(at);
}

// Only the pages are dropped; the address range stays mapped, so `at` remains usable.
bool DiscardShadow(uint8_t* at, uint64_t bytes) {
    return madvise(at, bytes, MADV_DONTNEED) == 0;
}

// The temporary watch closes its descriptors on return, so nothing stays open.
bool Available(std::string* why) {
    WriteWatch probe;
    return probe.Open(why);
}

} // namespace host::write_watch
