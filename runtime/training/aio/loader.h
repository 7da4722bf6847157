#pragma once

// A game's asynchronous loader, kept on the main thread while the guest-state journal is on:
// the worker threads' passes are skipped and the main thread runs them in the game's per-frame
// service, so the rollback engine sees every change the loader makes. The netplay session also
// drains the loader before a match. Everything is read from the edition's loader data.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace aio {

// Guest words of one game's loader.
struct LoaderData {
    uint32_t manager_word = 0;      // holds the manager M, 0 while there is none
    uint32_t pending_words[2] = {}; // non-zero while work is queued; 0 names no word
    uint32_t manager_pending = 0;   // offset in M of a word non-zero while work waits; 0: none
    uint32_t loader_step = 0;       // guest function (no arguments) that moves the loader on
    uint32_t worker_pass = 0;       // the manager's worker pass (ecx = M)
    // What the passes on the main thread change: a block of the loader's words, and up to three
    // ranges of the manager as {offset in M, bytes}.
    uint32_t noted_block = 0;
    uint32_t noted_block_bytes = 0;
    uint32_t manager_noted[3][2] = {};
    // Whether the scheduler at this address works; null: its byte at +36 is non-zero.
    bool (*scheduler_busy)(uint32_t scheduler) = nullptr;
};

// Offsets in the manager and a scheduler.
inline constexpr uint32_t SCHEDULERS_FIRST = 4; // word: address of the first scheduler word
inline constexpr uint32_t SCHEDULERS_END = 8;   // word: one past the last
inline constexpr uint32_t SCHEDULERS_MAX_BYTES = 256;
inline constexpr uint32_t SCHEDULER_BUSY = 36; // byte: non-zero while the scheduler works

// Whether a scheduler is busy; `usable` is false when the manager is missing (or unreadable) or
// its scheduler range is not one to trust (first 0 or not below end, more than 256 bytes, or not
// readable). A scheduler whose bytes cannot be read counts as idle.
bool SchedulersBusy(const LoaderData& data, bool& usable);
// No scheduler busy and no pending word non-zero.
bool LoaderIdle(const LoaderData& data);

// Runs the loader on the calling (main) thread until it rests or `limit_ms` pass; 0 only asks
// whether it rests now. Sleeps of 2 ms on the host clock while only other threads' schedulers
// have work.
bool DrainLoader(const LoaderData& data, X86Context& context, uint32_t limit_ms);

// The worker pass hook: skipped (with a short sleep) on any thread but the journal's while the
// journal is on; else the game's own pass `own`.
void WorkerPass(X86Context& context, uint8_t* guest_base, X86Func own);
// The per-frame service hook, on the journal's thread: at a new journal session the noted words
// are told to the rollback engine, then up to 16 passes run the worker pass and the thread's
// completions here, then the game's own service `own`.
void Service(const LoaderData& data, X86Context& context, uint8_t* guest_base, X86Func own);

// The aio log switch: on when the variable is set at all.
bool ParseLogSwitch(const char* value);
// Reads the edition's AIO_LOG variable, once, from the edition's start-up.
void Init();
bool LogOn();

// How often the worker's pass was skipped, and the main thread ran it.
uint64_t SkippedWorkerPasses();
uint64_t MainThreadPasses();

} // namespace aio
