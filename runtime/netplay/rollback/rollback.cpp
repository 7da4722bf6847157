/*
 * Takes the guest back to the top of a recent frame by putting back page copies, scheduler state
 * and CPU context. Arm starts the tracking and opens the first log; after that CloseFrame and
 * OpenFrame alternate, and the write tracking fills the newest log with the old contents of pages.
 * RestoreFrame undoes the journal, copies pages back and drops the target's log with all later
 * ones, so OpenFrame must follow for the same frame. The functions share the one Engine from
 * State(), whose lock keeps the fault handler and the host-write callbacks out while logs and page
 * states change.
 */
#include "runtime/netplay/rollback/rollback.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/signals/signals.h"
#include "runtime/files/file_system.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/thread.h"
#include "runtime/netplay/rollback/tracking.h"
#include "runtime/shell/env.h"
#include "runtime/shell/guest_call_hook.h"
#include "runtime/shell/log.h"
#include "runtime/shell/x86_context.h"

namespace rollback {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Moves `from` into `to`, or a kept spare buffer when `from` is empty.
template <typename T>
void TakeBuffer(std::vector<T>& to, std::vector<T>&& from, std::vector<std::vector<T>>& spares) {
    if (from.empty() && !spares.empty()) {
        // A spare keeps its capacity, so the new log can grow to the size of an earlier one
        // without allocating. A source with contents has to be moved instead, since those entries
        // belong to the new log.
        to = std::move(spares.back());
        spares.pop_back();
        to.clear();
        return;
    }
    to = std::move(from);
}

// The scheduler snapshot and the context are taken at this moment, so the guest must stand at the
// top of `frame`. Pages and copies are parallel: the bytes of pages[i] start at copies[i * PAGE].
void NewLog(uint32_t frame, const X86Context& context, std::vector<uint32_t>&& pages,
            std::vector<uint8_t>&& copies) {
    Engine& engine = State();
    FrameLog& log = engine.logs.emplace_back();
    log.frame = frame;
    TakeBuffer(log.pages, std::move(pages), engine.spare_pages);
    TakeBuffer(log.copies, std::move(copies), engine.spare_copies);
    tasks::Snapshot(log.scheduler);
    std::memcpy(log.context, &context, CONTEXT_BYTES);
}

// The result points into the logs, so it must not be used once its log has been popped.
FrameLog* FindLog(uint32_t frame) {
    for (FrameLog& log : State().logs) {
        if (log.frame == frame) {
            return &log;
        }
    }
    return nullptr;
}

// Keeps a dropped log's buffers for the logs to come.
void Recycle(FrameLog& log) {
    Engine& engine = State();
    // One test serves both lists because they grow together. With MAX_LOGS at 16 it still passes
    // at 16 spares, so up to 17 are held; past that the buffers are freed with their log.
    if (engine.spare_copies.size() <= MAX_LOGS) {
        engine.spare_pages.push_back(std::move(log.pages));
        engine.spare_copies.push_back(std::move(log.copies));
    }
}

void NotKept(uint32_t frame) {
    const auto& logs = State().logs;
    logMessage(3, "rollback: frame %u is no longer kept (oldest %u)", frame,
               logs.empty() ? 0 : logs.front().frame);
}

void InstallCallbacks(bool on) {
    files::SetGuestWriteHook(on ? &OnHostWrite : nullptr);
    memory::SetCommitHook(on ? &OnCommit : nullptr);
    kernel::SetGuestThreadHook(on ? &OnGuestThreads : nullptr);
    guest::SetHostWriteHook(on ? &OnRuntimeWrite : nullptr);
    SetGuestCallHook(on ? &OnGuestCall : nullptr);
}

// Tracks the fixed ranges, the exclusions and the host-state blocks on the scheme chosen; false
// when a protection call failed.
bool TrackAtArming(uint32_t esp, const std::vector<std::pair<uint32_t, uint32_t>>& host_state) {
    Engine& engine = State();
    // Cleared first and read last, so a failure noted by any step in between refuses the whole
    // arming.
    engine.protection_failed = false;
    TrackFixedRanges(esp);
    for (const auto& [address, size] : engine.exclusions) {
        MarkForeign(address, size);
    }
    ExcludeHostState(host_state);
    return !engine.protection_failed;
}

// Copies a log's page back, keeping the bytes other writers own.
void RestorePage(uint32_t page, const uint8_t* copy) {
    uint8_t* target = memory::GuestBase() + page;
    if (!ForeignFlag(page)) {
        std::memcpy(target, copy, PAGE);
        return;
    }
    const std::bitset<PAGE>& foreign = State().foreign_bytes[page];
    // A 4-byte foreign write at 0x5010 leaves bytes 0x10 to 0x13 of page 0x5000 as they are now,
    // while the other 4092 bytes go back to the logged copy.
    for (uint32_t i = 0; i < PAGE; ++i) {
        if (!foreign.test(i)) {
            target[i] = copy[i];
        }
    }
}

void ProbeLoop(uint32_t period_ms) {
    Engine& engine = State();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
        std::lock_guard hold(engine.lock);
        // The thread outlives an arming, so the state is looked at anew on each round, under the
        // lock.
        if (!engine.armed || !engine.scheme->KnowsWriters()) {
            continue; // the watch's pages are written unseen anyway
        }
        for (const uint32_t page : engine.dirty) {
            // A page stamped with the current close counter stays as it is; CloseFrame raises the
            // counter, so the stamp stops counting at the next close.
            if (StateOf(page) == PageState::Logged &&
                HostWriteStamp(page) != engine.close_counter) {
                ProtectPage(page, true);
            }
        }
    }
}

// The optional probe thread: TQB_RB_PROBE=<ms> (the same name in every edition).
struct Init {
    Init() {
        const char* text = variableValue("TQB_RB_PROBE");
        // strtol gives 0 for text that does not start with a number, so such a value starts no
        // thread, just like an unset variable.
        const long period = text ? std::strtol(text, nullptr, 10) : 0;
        if (period >= 1) {
            State().probe_period_ms = static_cast<uint32_t>(period);
            std::thread(&ProbeLoop, static_cast<uint32_t>(period)).detach();
        }
    }
} g_init;

} // namespace

const char* TrackingMechanism() {
    const auto& scheme = State().scheme;
    return scheme ? scheme->Mechanism() : "mprotect";
}

void OnGuestThreads(uint32_t running) {
    Engine& engine = State();
    std::lock_guard hold(engine.lock);
    // The arming thread is taken out of the count when it is a game thread: 3 running then means 2
    // others. The test for 0 keeps the unsigned subtraction from wrapping.
    engine.other_threads = running - (engine.main_is_game && running != 0 ? 1 : 0);
    if (engine.armed && engine.other_threads != 0) {
        EnterProtection();
    }
}

bool Arm(X86Context& context, uint32_t frame) {
    Engine& engine = State();
    if (engine.armed) {
        return true;
    }
    if (memory::GuestBase() == nullptr) {
        return false;
    }
    // The test switch of a machine where tracking cannot start.
    if (envValue("RB_TEST_ARM_FAILS")) {
        logMessage(3, "rollback: cannot arm at frame %u: refused by the test switch", frame);
        return false;
    }
    engine.main_thread = host::signals::ThreadId();
    // Must be set before the callbacks go in, because OnGuestThreads reads it to leave this thread
    // out of its count.
    engine.main_is_game = kernel::CurrentThread() != nullptr && kernel::CurrentThread()->guest;
    if (!InstallFaultHandler()) {
        logMessage(3, "rollback: cannot install the write-fault handler");
        return false;
    }
    InstallCallbacks(true);
    const auto start = Clock::now();
    const auto host_state = memory::HostStateBlocks();
    {
        // Held from the page reset to the first log, so a fault on another thread waits until the
        // engine is complete.
        std::lock_guard hold(engine.lock);
        ResetPages();
        engine.just_restored = false;
        engine.pending_pages.clear();
        engine.pending_copies.clear();
        engine.stats = {};
        ChooseScheme();
        const bool tracked = TrackAtArming(context.esp, host_state);
        engine.logs.clear();
        engine.dirty.clear();
        // Takes back what was set up so far and leaves `armed` false, so a later Arm starts from
        // the beginning.
        if (!tracked) {
            UntrackAll();
            engine.scheme->Stop();
            engine.scheme.reset();
            InstallCallbacks(false);
            logMessage(3, "rollback: cannot arm at frame %u: page protection failed", frame);
            return false;
        }
        engine.armed = true;
        // At 4 KB a page, 25600 tracked pages print as 25600 * 4 / 1024 = 100.0 MB.
        logMessage(1, "rollback: armed at frame %u, %llu pages tracked (%.1f MB), %.1f ms (%s)",
                   frame, static_cast<unsigned long long>(engine.stats.pages_tracked),
                   engine.stats.pages_tracked * 4 / 1024.0, MillisecondsSince(start),
                   TrackingMechanism());
        NewLog(frame, context, {}, {});
    }
    journal::Begin(frame);
    return true;
}

void OpenFrame(uint32_t frame, X86Context& context) {
    Engine& engine = State();
    if (!engine.armed) {
        return;
    }
    // The journal moves on for a frame that is really new. After a restore it already stands at
    // this frame, and while a log is still open its frame was announced before.
    if (!engine.just_restored && (engine.logs.empty() || engine.logs.back().closed)) {
        journal::Advance(frame);
    }
    engine.just_restored = false;
    std::lock_guard hold(engine.lock);
    if (!engine.logs.empty() && !engine.logs.back().closed) {
        // Arm has already opened the log of its frame, so an OpenFrame for that same frame finds
        // it here and changes nothing.
        if (engine.logs.back().frame == frame) {
            return;
        }
        logMessage(2, "rollback: frame %u opened while %u is open", frame,
                   engine.logs.back().frame);
    }
    // Collect has to run while the closed log is still the newest, since writes made after the
    // close belong to it. Reprotecting before the new log opens makes the next write to a page
    // count as a first write again.
    engine.scheme->Collect();
    engine.scheme->Reprotect();
    NewLog(frame, context, std::move(engine.pending_pages), std::move(engine.pending_copies));
    // A moved-from vector need not be empty, so both are cleared; otherwise old entries could turn
    // up in a later log.
    engine.pending_pages.clear();
    engine.pending_copies.clear();
}

void CloseFrame() {
    Engine& engine = State();
    // A second close of the same frame ends here, so the close counter rises once per closed log.
    if (!engine.armed || engine.logs.empty() || engine.logs.back().closed) {
        return;
    }
    const auto start = Clock::now();
    bool dropped = false;
    uint32_t oldest = 0;
    {
        std::lock_guard hold(engine.lock);
        FrameLog& newest = engine.logs.back();
        if (engine.capture) {
            // Under the watch the frame's writes are collected when the next frame opens (they
            // belong to this log either way, like writes between a close and the next open), so
            // that back-to-back edges cost one scan; a capture needs them now.
            engine.scheme->Collect();
            engine.capture_pages.clear();
            engine.capture_after.clear();
            engine.capture_before.clear();
            for (size_t i = 0; i < newest.pages.size(); ++i) {
                const uint32_t page = newest.pages[i];
                // The capture leaves out pages owned by other writers, pages outside [capture_low,
                // capture_high) and pages decommitted since they were logged, which can no longer
                // be read.
                if (StateOf(page) == PageState::Foreign || page < engine.capture_low ||
                    page >= engine.capture_high || !memory::IsCommitted(page)) {
                    continue;
                }
                const uint8_t* now = memory::GuestBase() + page;
                const uint8_t* before = newest.copies.data() + i * PAGE;
                // The three vectors grow in step, so entry i of the pages matches the bytes from i
                // * PAGE in the other two.
                engine.capture_pages.push_back(page);
                engine.capture_after.insert(engine.capture_after.end(), now, now + PAGE);
                engine.capture_before.insert(engine.capture_before.end(), before, before + PAGE);
            }
        }
        newest.closed = true;
        const uint32_t closed_frame = newest.frame;
        ++engine.close_counter;
        engine.scheme->Reprotect();
        ReturnToWatch();
        // With logs for frames 100 to 116 there are 17, so 100 is dropped and 101 becomes the
        // oldest frame that can be restored.
        while (engine.logs.size() > MAX_LOGS) {
            Recycle(engine.logs.front());
            engine.logs.pop_front();
            dropped = true;
        }
        oldest = engine.logs.front().frame;
        WriteReports(closed_frame);
    }
    // Done once the lock is released, and with the oldest frame still kept, so the journal can
    // still undo as far back as the logs reach.
    if (dropped) {
        journal::Commit(oldest);
    }
    engine.stats.last_close_ms = MillisecondsSince(start);
}

bool RestoreFrame(uint32_t frame, X86Context& context) {
    Engine& engine = State();
    if (!engine.armed) {
        return false;
    }
    const auto start = Clock::now();
    {
        std::lock_guard hold(engine.lock);
        // Checked before the journal is touched: a frame that is gone must fail without anything
        // having been undone.
        if (FindLog(frame) == nullptr) {
            NotKept(frame);
            return false;
        }
    }
    // The render thread may still read vertex and texture bytes of the frames being undone.
    d3d::WaitUntilIdle();
    // The undo writes guest memory, which must not happen under the engine lock, and it has to
    // come before the pages are copied so that the logged contents win.
    journal::Rollback(frame);
    std::lock_guard hold(engine.lock);
    engine.restoring = true;
    // Written since the close (the journal's undo among them): restored too.
    engine.scheme->Collect();
    // Looked up again because the lock was free during the journal's undo.
    FrameLog* target = FindLog(frame);
    if (target == nullptr) {
        NotKept(frame);
        engine.restoring = false;
        return false;
    }
    // Each page is copied once, from the oldest log from the target on that holds it: that copy
    // is its contents when the target frame began.
    struct Copy {
        uint32_t page;
        const uint8_t* bytes;
    };
    std::vector<Copy> copies;
    bool reached = false;
    for (auto log = engine.logs.begin(); log != engine.logs.end(); ++log) {
        reached = reached || &*log == target;
        if (!reached) {
            continue; // older than the target
        }
        for (size_t i = 0; i < log->pages.size(); ++i) {
            const uint32_t page = log->pages[i];
            // Going back to frame 104 with a page held by the logs of 105 and 107 uses the copy
            // from 105: the page was not written in 104, so that copy is also its state at the top
            // of 104.
            if (RestoreMark(page) || StateOf(page) == PageState::Foreign ||
                !memory::IsCommitted(page)) {
                continue;
            }
            RestoreMark(page) = 1;
            copies.push_back({page, log->copies.data() + i * PAGE});
        }
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy& a, const Copy& b) { return a.page < b.page; });
    // Runs of neighbouring pages; a run starting in the window covers its alias too, so none
    // crosses into the window.
    PageRuns runs;
    // Sorted pages 0x1000, 0x2000 and 0x5000 give two runs, (0x1000, 2) and (0x5000, 1).
    for (const Copy& c : copies) {
        if (!runs.empty() && c.page == runs.back().first + runs.back().second * PAGE &&
            c.page != WINDOW) {
            ++runs.back().second;
        } else {
            runs.emplace_back(c.page, 1);
        }
    }
    // Written through the first view, made writable first (a probe may have protected logged
    // pages too).
    engine.scheme->BeforeRestore(runs);
    for (const Copy& c : copies) {
        RestorePage(c.page, c.bytes);
        // The marks live on after this call, so each one is cleared here; a mark left set would
        // make the next restore skip the page.
        RestoreMark(c.page) = 0;
        // An untracked page needs its contents and no more. A page the scheme has not dealt with
        // itself becomes logged and dirty before the Reprotect below.
        if (StateOf(c.page) == PageState::Untracked || engine.scheme->Restored(c.page, c.bytes)) {
            continue;
        }
        StateOf(c.page) = PageState::Logged;
        engine.dirty.push_back(c.page);
    }
    engine.scheme->AfterRestore();
    engine.scheme->Reprotect();
    tasks::Restore(target->scheduler);
    const uint32_t esp_before = context.esp;
    std::memcpy(static_cast<void*>(&context), target->context, CONTEXT_BYTES);
    if (context.esp != esp_before) {
        logMessage(2, "rollback: guest esp %08X at frame %u, %08X now", context.esp, frame,
                   esp_before);
    }
    // Recycling moves the buffers that `copies` and `target` point into, so the logs may go only
    // now that pages, scheduler and context are back.
    while (!engine.logs.empty() && engine.logs.back().frame != frame) {
        Recycle(engine.logs.back());
        engine.logs.pop_back();
    }
    // The target's own log goes too, as OpenFrame records a fresh one for the frame.
    Recycle(engine.logs.back());
    engine.logs.pop_back();
    engine.just_restored = true;
    engine.stats.last_restore_ms = MillisecondsSince(start);
    engine.restoring = false;
    return true;
}

uint32_t OldestFrame() {
    const auto& logs = State().logs;
    return logs.empty() ? 0 : logs.front().frame;
}

void Disarm() {
    Engine& engine = State();
    if (!engine.armed) {
        return;
    }
    journal::End();
    std::lock_guard hold(engine.lock);
    UntrackAll();
    engine.scheme->Stop();
    engine.scheme.reset();
    engine.logs.clear();
    // The spares are freed as well, so a disarmed engine holds on to no page copies.
    engine.spare_pages.clear();
    engine.spare_copies.clear();
    engine.dirty.clear();
    engine.armed = false;
    InstallCallbacks(false);
    logMessage(1, "rollback: disarmed (%llu faults, %llu foreign pages)",
               static_cast<unsigned long long>(engine.stats.faults),
               static_cast<unsigned long long>(engine.stats.foreign_pages));
}

bool IsArmed() {
    return State().armed;
}

bool IsRestoring() {
    return State().restoring;
}

Stats GetStats() {
    // The fault handler counts on any thread.
    Engine& engine = State();
    std::lock_guard hold(engine.lock);
    return engine.stats;
}

void SetCapture(bool on) {
    State().capture = on;
}

void SetCaptureRange(uint32_t low, uint32_t high) {
    State().capture_low = low;
    State().capture_high = high;
}

void GetFramePages(std::vector<uint32_t>& pages, std::vector<uint8_t>& after,
                   std::vector<uint8_t>* before) {
    Engine& engine = State();
    // Filled by CloseFrame while capture is on; with capture off these stay at the last captured
    // frame.
    pages = engine.capture_pages;
    after = engine.capture_after;
    if (before) {
        *before = engine.capture_before;
    }
}

void MaskForeignBytes(uint32_t page, uint8_t* page_bytes) {
    Engine& engine = State();
    std::lock_guard hold(engine.lock);
    // Any address within the page will do: 0x12345 is rounded down to 0x12000. Using find rather
    // than the index operator adds no entry for a page without foreign bytes.
    const auto found = engine.foreign_bytes.find(page & ~(PAGE - 1));
    if (found == engine.foreign_bytes.end()) {
        return;
    }
    for (uint32_t i = 0; i < PAGE; ++i) {
        if (found->second.test(i)) {
            page_bytes[i] = 0;
        }
    }
}

void Exclude(uint32_t address, uint32_t size) {
    // Just noted here; TrackAtArming reads the list at the next Arm, and Disarm leaves it in place
    // for later ones.
    State().exclusions.emplace_back(address, size);
}

void NoteHostWrite(uint32_t address, uint32_t size) {
    Engine& engine = State();
    if (size == 0 || !engine.armed) {
        return;
    }
    std::lock_guard hold(engine.lock);
    // Marking the bytes foreign is what makes RestorePage step over them.
    MarkForeign(Lower(address), size);
}

} // namespace rollback
