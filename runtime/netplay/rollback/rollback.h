#pragma once

// The rollback engine: the whole guest state restorable to the top of any of the last 16 frames.
// Per frame a log keeps the contents every guest page had before the frame's first write to it,
// the task scheduler's state with its fiber stacks, and the main guest thread's context; host
// parts with guest state follow through the journal, which the engine drives. Runs on the game's
// main guest thread (the one that arms); the fault handler and the host-write callbacks run on
// any thread and serialise on the engine lock, so no code may write tracked guest memory while
// holding it.
//
// Per frame: CloseFrame, then OpenFrame(next). Going back: CloseFrame, RestoreFrame(r),
// OpenFrame(r) and the frames from r are simulated again.

#include <cstddef>
#include <cstdint>
#include <vector>

struct X86Context;

namespace rollback {

inline constexpr size_t MAX_LOGS = 16;

struct Stats {
    uint64_t faults = 0;        // first writes handled
    uint64_t foreign_pages = 0; // pages that became foreign
    uint64_t pages_tracked = 0;
    uint64_t bytes_logged = 0; // 4096 per page copy
    double last_close_ms = 0;
    double last_restore_ms = 0;
};

// Starts tracking and opens the log of `frame`; true when armed (also when already armed). False,
// with nothing left installed or protected, when there is no guest space or a protection call
// failed.
bool Arm(X86Context& context, uint32_t frame);
void OpenFrame(uint32_t frame, X86Context& context);
// Closes the newest log, re-protects, keeps 16 logs and commits the journal past dropped ones.
void CloseFrame();
// The guest back at the top of `frame`; false (logged) when that frame is no longer kept.
bool RestoreFrame(uint32_t frame, X86Context& context);
// Frame of the oldest kept log, 0 when none.
uint32_t OldestFrame();
void Disarm();
bool IsArmed();
bool IsRestoring();
Stats GetStats();

// The sync test's capture of each closing frame's pages, inside [low, high).
void SetCapture(bool on);
void SetCaptureRange(uint32_t low, uint32_t high);
// The last closed frame's captured pages with their contents after and (when asked) before it.
void GetFramePages(std::vector<uint32_t>& pages, std::vector<uint8_t>& after,
                   std::vector<uint8_t>* before);

// Zeroes in `page_bytes` (4096) every byte of `page` that another writer owns.
void MaskForeignBytes(uint32_t page, uint8_t* page_bytes);
// A guest range never rolled back or compared, from the next arming on.
void Exclude(uint32_t address, uint32_t size);
// The runtime wrote this guest range behind the game's back: it survives every later restore.
void NoteHostWrite(uint32_t address, uint32_t size);

// The file system is about to write this guest range (files::SetGuestWriteHook).
void OnHostWrite(uint32_t address, uint32_t length);
// Guest pages were committed or decommitted (memory::SetCommitHook).
void OnCommit(uint32_t address, uint32_t size, bool committed);

// The number of the game's threads that run changed (kernel::SetGuestThreadHook).
void OnGuestThreads(uint32_t running);
// The runtime is about to write this guest range (guest::SetHostWriteHook); on a thread other
// than the main one under the write watch it counts as a file system write.
void OnRuntimeWrite(uint32_t address, uint32_t length);
// The calling thread enters guest code (SetGuestCallHook): a thread other than the main one keeps
// the tracking on mprotect until the next arming.
void OnGuestCall();

// Which mechanism tracks first writes now, for the log, the tests and the benchmarks:
// "userfaultfd" (the kernel's write watch, chosen at arming where the kernel has it) or "mprotect"
// (elsewhere, while another game thread runs, or when BRUX_ROLLBACK_TRACKING=mprotect asks).
const char* TrackingMechanism();

} // namespace rollback
