#pragma once

// How first writes are learned, one class per mechanism, chosen at arming:
//   protection: tracked pages are read-only and the write-fault handler copies a page before its
//     first write in a frame, knowing the writer;
//   write watch: a page the main thread writes is protected so the first time only; from then on
//     the kernel's write watch notes its writes without a fault, collected at the edges of a
//     frame, its old contents taken from a shadow copy of the watched pages alone. The watch
//     cannot tell the writer, so it serves only while no game thread other than the main one
//     runs; meanwhile it tracks by protection alone.
// Called under the engine lock; the shared page states are in tracking.h.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rollback {

// Runs of pages in the first view: (first page address, pages).
using PageRuns = std::vector<std::pair<uint32_t, uint32_t>>;

class Scheme {
public:
    virtual ~Scheme() = default;

    // What tracks first writes now: "userfaultfd" or "mprotect".
    virtual const char* Mechanism() const = 0;
    // Whether every write to a tracked page faults or is noted with its writer (the probe thread
    // and the runtime's write hook rely on it).
    virtual bool KnowsWriters() const = 0;
    // The old contents of a page about to be logged when the scheme kept them (it may have been
    // written unseen since its last re-protection); null to copy the page itself.
    virtual const uint8_t* KeptContents(uint32_t page) const = 0;
    // The main thread wrote a Logged page through `view`, now writable there.
    virtual void Written(uint32_t page, uint8_t view) = 0;
    // The page was made read-only in both views, decommitted or committed again outside an
    // edge: whatever the scheme kept of it is dropped.
    virtual void Reset(uint32_t page) = 0;
    // Logs the pages written unseen since the last collection (at an edge, a restore, a capture).
    virtual void Collect() = 0;
    // The dirty list's Logged pages Clean again, at an edge.
    virtual void Reprotect() = 0;
    // A restore writes these runs through the first view: made writable before, and each page
    // once it holds `copy` (true when the scheme made it Clean itself, else it is re-protected
    // with the dirty list); then after all copies.
    virtual void BeforeRestore(const PageRuns& runs) = 0;
    virtual bool Restored(uint32_t page, const uint8_t* copy) = 0;
    virtual void AfterRestore() = 0;
    // Another game thread runs: protection alone until Resume, at the close of a frame once none
    // does.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // At disarm, after every page was untracked.
    virtual void Stop() = 0;
};

std::unique_ptr<Scheme> MakeProtection();
// Null with the reason when the kernel lacks the watch or the shadow has no room.
std::unique_ptr<Scheme> MakeWriteWatch(std::string* why);

} // namespace rollback
