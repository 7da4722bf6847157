#include "runtime/kernel/memory_journal.h"

#include <mutex>
#include <vector>

#include "runtime/kernel/journal.h"

namespace memory {
namespace {

struct Entry {
    uint32_t frame;
    BlockKind kind;
    bool is_free; // a deferred free, else an allocation
    uint32_t address;
};

std::mutex entries_lock;
std::vector<Entry> entries; // in the order they happened, so frames never decrease

void release(const Entry& entry) {
    if (entry.kind == BlockKind::Contiguous) {
        ReleaseContiguousNow(entry.address);
    } else {
        ReleaseSystemNow(entry.address);
    }
}

// Frees allocations of frames >= `frame`; deferred frees of those frames are dropped because the
// restored guest still owns those blocks.
void undo(uint32_t frame) {
    std::vector<Entry> to_free;
    {
        std::lock_guard guard(entries_lock);
        while (!entries.empty() && entries.back().frame >= frame) {
            if (!entries.back().is_free) {
                to_free.push_back(entries.back());
            }
            entries.pop_back();
        }
    }
    for (const Entry& entry : to_free) {
        release(entry);
    }
}

void commit(uint32_t frame) {
    std::vector<Entry> to_free;
    {
        std::lock_guard guard(entries_lock);
        size_t kept = 0;
        while (kept < entries.size() && entries[kept].frame < frame) {
            if (entries[kept].is_free) {
                to_free.push_back(entries[kept]);
            }
            ++kept;
        }
        entries.erase(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(kept));
    }
    for (const Entry& entry : to_free) {
        release(entry);
    }
}

void reset() {
    std::vector<Entry> to_free;
    {
        std::lock_guard guard(entries_lock);
        for (const Entry& entry : entries) {
            if (entry.is_free) {
                to_free.push_back(entry);
            }
        }
        entries.clear();
    }
    for (const Entry& entry : to_free) {
        release(entry);
    }
}

const bool registered = [] {
    journal::Register({.onFrame = nullptr, .undo = undo, .commit = commit, .reset = reset});
    return true;
}();

} // namespace

void NoteAllocation(BlockKind kind, uint32_t address) {
    if (!journal::IsJournalThread()) {
        return;
    }
    std::lock_guard guard(entries_lock);
    entries.push_back({journal::CurrentFrame(), kind, false, address});
}

bool DeferFree(BlockKind kind, uint32_t address) {
    if (!journal::IsJournalThread()) {
        return false;
    }
    std::lock_guard guard(entries_lock);
    for (const Entry& entry : entries) {
        if (entry.is_free && entry.kind == kind && entry.address == address) {
            return true; // already waiting: a second free of one block changes nothing
        }
    }
    entries.push_back({journal::CurrentFrame(), kind, true, address});
    return true;
}

} // namespace memory
