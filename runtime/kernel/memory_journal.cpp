/*
 * Keeps a log of allocations and postponed frees, each stamped with its frame, and turns it into
 * real frees when the journal calls undo, commit or reset. The allocators append through the Note
 * and Defer functions, and TakeBackDecommits adds a recommit entry when pages with a waiting
 * decommit are committed again. A decommit's fate depends on the recommits logged after it, so the
 * order of the entries matters as much as their content. All functions share the one log under
 * entries_lock, and the Release...Now calls are made only after that lock is dropped.
 */
#include "runtime/kernel/memory_journal.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"

namespace memory {
namespace {

// For kinds other than Virtual, size and type stay 0. A noted reservation also has type 0, which
// is what tells it apart from a recommit.
struct Entry {
    uint32_t frame;
    BlockKind kind;
    bool is_free; // a deferred free, else an allocation (or, for Virtual, a recommit)
    uint32_t address;
    uint32_t size = 0; // Virtual: the range
    uint32_t type = 0; // Virtual: MEM_DECOMMIT or MEM_RELEASE for frees, MEM_COMMIT for recommits
};

using Range = std::pair<uint64_t, uint64_t>; // [first, end)

std::mutex entries_lock;
std::vector<Entry> entries; // in the order they happened, so frames never decrease

// A recommit is not a free, yet it must not pass for an allocation either: undo would then release
// a reservation at its address instead of just forgetting the commit.
bool isRecommit(const Entry& entry) {
    return !entry.is_free && entry.kind == BlockKind::Virtual && entry.type == MEM_COMMIT;
}

bool isDecommit(const Entry& entry) {
    return entry.is_free && entry.kind == BlockKind::Virtual && entry.type == MEM_DECOMMIT;
}

// `range` without the parts in `holes`.
std::vector<Range> subtract(Range range, const std::vector<Range>& holes) {
    // Starts from the whole range and lets each hole cut the pieces left so far. [0x1000, 0x5000)
    // without [0x2000, 0x3000) gives [0x1000, 0x2000) and [0x3000, 0x5000); a hole over a whole
    // piece leaves nothing of it.
    std::vector<Range> left = {range};
    for (const Range& hole : holes) {
        std::vector<Range> next;
        for (const Range& part : left) {
            // Ends are exclusive, so a hole that merely touches the part takes nothing from it.
            if (hole.second <= part.first || hole.first >= part.second) {
                next.push_back(part);
                continue;
            }
            if (part.first < hole.first) {
                next.emplace_back(part.first, hole.first);
            }
            if (hole.second < part.second) {
                next.emplace_back(hole.second, part.second);
            }
        }
        left = std::move(next);
    }
    return left;
}

// Serves both directions: undo passes allocations to take back, commit and reset pass deferred
// frees to carry out. Call it without entries_lock held.
void release(const Entry& entry) {
    switch (entry.kind) {
    case BlockKind::Contiguous:
        ReleaseContiguousNow(entry.address);
        break;
    case BlockKind::System:
        ReleaseSystemNow(entry.address);
        break;
    case BlockKind::Pool:
        ReleasePoolNow(entry.address);
        break;
    case BlockKind::Virtual:
        if (isRecommit(entry)) {
            break;
        }
        if (entry.is_free) {
            ReleaseVirtualNow(entry.address, entry.size, entry.type);
        } else {
            // A noted reservation has no size, so it goes as size 0 with MEM_RELEASE, the form
            // VirtualFree uses for a whole reservation.
            ReleaseVirtualNow(entry.address, 0, MEM_RELEASE);
        }
        break;
    }
}

// Frees allocations of frames >= `frame`, newest first; deferred frees and recommits of those
// frames are dropped because the restored guest is back before them.
void undo(uint32_t frame) {
    std::vector<Entry> to_free;
    {
        // Entries are collected under the lock and released after it. The allocators call in here
        // while holding the memory lock, so calling them with entries_lock held could take the two
        // locks in opposite orders.
        std::lock_guard guard(entries_lock);
        // Frames never decrease, so the loop can stop at the first older entry: with frames 3, 5,
        // 5, 7, undo(5) removes the last three.
        while (!entries.empty() && entries.back().frame >= frame) {
            if (!entries.back().is_free && !isRecommit(entries.back())) {
                to_free.push_back(entries.back());
            }
            entries.pop_back();
        }
    }
    for (const Entry& entry : to_free) {
        release(entry);
    }
}

// Carries out the deferred frees of frames before `frame`, oldest first, and forgets the rest. A
// deferred decommit spares the pages the guest committed again later: for good when that commit
// is final too, else those pages stay waiting, since a rollback may still undo the commit.
void commit(uint32_t frame) {
    // Example for commit(5): frame 3 decommits [0x10000, 0x14000), frame 4 recommits [0x11000,
    // 0x12000) and frame 6 recommits [0x13000, 0x14000). Freed now are [0x10000, 0x11000) and
    // [0x12000, 0x13000), the frame 4 pages are spared for good, and [0x13000, 0x14000) goes back
    // into the log as a waiting decommit.
    std::vector<Entry> to_free;
    std::vector<Entry> still_waiting;
    {
        std::lock_guard guard(entries_lock);
        size_t kept = 0;
        while (kept < entries.size() && entries[kept].frame < frame) {
            const Entry& entry = entries[kept];
            if (isDecommit(entry)) {
                std::vector<Range> later_final;
                std::vector<Range> later_open;
                // Only recommits after this entry count; an earlier one was itself overridden by
                // this decommit.
                for (size_t i = kept + 1; i < entries.size(); ++i) {
                    if (isRecommit(entries[i])) {
                        const Range range = {entries[i].address,
                                             uint64_t{entries[i].address} + entries[i].size};
                        (entries[i].frame < frame ? later_final : later_open).push_back(range);
                    }
                }
                const Range whole = {entry.address, uint64_t{entry.address} + entry.size};
                std::vector<Range> holes = later_final;
                holes.insert(holes.end(), later_open.begin(), later_open.end());
                for (const Range& part : subtract(whole, holes)) {
                    Entry piece = entry;
                    piece.address = static_cast<uint32_t>(part.first);
                    piece.size = static_cast<uint32_t>(part.second - part.first);
                    to_free.push_back(piece);
                }
                for (const Range& open : later_open) {
                    // Subtracting from `open` what lies outside `whole` gives their intersection.
                    // With open [0x3000, 0x6000) and whole [0x1000, 0x4000), the inner call gives
                    // [0x4000, 0x6000) and the outer one [0x3000, 0x4000).
                    for (const Range& part : subtract(open, subtract(open, {whole}))) {
                        Entry piece = entry;
                        piece.address = static_cast<uint32_t>(part.first);
                        piece.size = static_cast<uint32_t>(part.second - part.first);
                        still_waiting.push_back(piece);
                    }
                }
            } else if (entry.is_free) {
                to_free.push_back(entry);
            }
            ++kept;
        }
        // Allocations and recommits of the committed frames go too: they are final and need no
        // further action.
        entries.erase(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(kept));
        // The pieces keep their old frames, all below `frame`, so putting them in front preserves
        // the frame order and keeps them ahead of the recommits that hold them back.
        entries.insert(entries.begin(), still_waiting.begin(), still_waiting.end());
    }
    for (const Entry& entry : to_free) {
        release(entry);
    }
}

// Carries out every deferred free whatever its frame and leaves allocations in place. No rollback
// can follow, so any later recommit spares its pages for good and nothing stays waiting, unlike in
// commit.
void reset() {
    std::vector<Entry> to_free;
    {
        std::lock_guard guard(entries_lock);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (isDecommit(entry)) {
                std::vector<Range> later;
                for (size_t j = i + 1; j < entries.size(); ++j) {
                    if (isRecommit(entries[j])) {
                        later.emplace_back(entries[j].address,
                                           uint64_t{entries[j].address} + entries[j].size);
                    }
                }
                for (const Range& part :
                     subtract({entry.address, uint64_t{entry.address} + entry.size}, later)) {
                    Entry piece = entry;
                    piece.address = static_cast<uint32_t>(part.first);
                    piece.size = static_cast<uint32_t>(part.second - part.first);
                    to_free.push_back(piece);
                }
            } else if (entry.is_free) {
                to_free.push_back(entry);
            }
        }
        entries.clear();
    }
    for (const Entry& entry : to_free) {
        release(entry);
    }
}

// Initialising this constant registers the callbacks during static initialisation, so
// journal::Register must not rely on globals of other files being constructed already. No frame
// callback is needed, since each entry asks for the current frame itself.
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

// False means nothing was recorded and the caller must free the block itself.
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

// Unlike DeferFree, this records repeated calls as well: a range can be decommitted, committed
// again and decommitted once more, and the order of those entries decides which pages go.
bool DeferVirtualFree(uint32_t base, uint32_t size, uint32_t type) {
    if (!journal::IsJournalThread()) {
        return false;
    }
    std::lock_guard guard(entries_lock);
    entries.push_back({journal::CurrentFrame(), BlockKind::Virtual, true, base, size, type});
    return true;
}

bool VirtualReleasePending(uint32_t base) {
    std::lock_guard guard(entries_lock);
    for (const Entry& entry : entries) {
        if (entry.is_free && entry.kind == BlockKind::Virtual && entry.type == MEM_RELEASE &&
            entry.address == base) {
            return true;
        }
    }
    return false;
}

// Replays the log in order to find which pages of the range are still due to be decommitted:
// decommits add to `waiting`, later recommits cut from it. Overlapping decommits can put the same
// pages in the result twice.
std::vector<std::pair<uint64_t, uint64_t>> TakeBackDecommits(uint64_t first, uint64_t end) {
    std::lock_guard guard(entries_lock);
    std::vector<Range> waiting; // pages of [first, end) whose decommit still waits
    for (const Entry& entry : entries) {
        if (isDecommit(entry)) {
            const uint64_t entry_end = uint64_t{entry.address} + entry.size;
            // Keeps only the overlap: a decommit of [0x1000, 0x5000) against a request for
            // [0x3000, 0x8000) adds [0x3000, 0x5000).
            if (entry_end > first && entry.address < end) {
                waiting.emplace_back(std::max<uint64_t>(entry.address, first),
                                     std::min(entry_end, end));
            }
        } else if (isRecommit(entry)) {
            // Already committed again since: not waiting any more.
            const Range range = {entry.address, uint64_t{entry.address} + entry.size};
            std::vector<Range> next;
            for (const Range& part : waiting) {
                const auto rest = subtract(part, {range});
                next.insert(next.end(), rest.begin(), rest.end());
            }
            waiting = std::move(next);
        }
    }
    if (waiting.empty()) {
        return waiting;
    }
    // On the journal thread the decommits stay in the log and a recommit is added after them, so
    // an undo that drops the recommit puts the decommit back in force.
    if (journal::IsJournalThread()) {
        for (const Range& range : waiting) {
            entries.push_back({journal::CurrentFrame(), BlockKind::Virtual, false,
                               static_cast<uint32_t>(range.first),
                               static_cast<uint32_t>(range.second - range.first), MEM_COMMIT});
        }
        return waiting;
    }
    // Another thread's commit takes effect at once and for good: the waiting decommits shrink.
    std::vector<Entry> rebuilt;
    // One decommit may become two pieces, or none when the range covers it, so the log is rebuilt.
    // Pieces keep their frame and place, which keeps the order intact.
    for (const Entry& entry : entries) {
        if (!isDecommit(entry)) {
            rebuilt.push_back(entry);
            continue;
        }
        for (const Range& part :
             subtract({entry.address, uint64_t{entry.address} + entry.size}, {{first, end}})) {
            Entry piece = entry;
            piece.address = static_cast<uint32_t>(part.first);
            piece.size = static_cast<uint32_t>(part.second - part.first);
            rebuilt.push_back(piece);
        }
    }
    entries = std::move(rebuilt);
    return waiting;
}

} // namespace memory
