#pragma once

// The sound engine's process-wide machinery: starting the output and the "dsound" thread, the
// completion-callback queue with its runners, the do-work stamp and the trace switch.

#include <cstdint>
#include <vector>

struct X86Context;

namespace dsound {

// One guest call waiting to run: function(args[0], args[1], args[2]) for the voice at `voice`.
struct Completion {
    uint32_t voice = 0;
    uint32_t function = 0;
    uint32_t args[3] = {};
};

// Under the DirectSound lock: when the output has not been started, starts the audio output with
// RenderOutput and the "dsound" thread. Shared by the three creation paths.
void Start();
bool OutputStarted();

// Under the DirectSound lock: appends a completion and wakes the "dsound" thread.
void QueueCompletion(const Completion& completion);
// Under the DirectSound lock: the whole queue, leaving it empty.
std::vector<Completion> TakeCompletions();
// Under the DirectSound lock: moves the queued completions of one voice to the calling thread's
// pending list, keeping the order of both.
void MoveToPending(uint32_t voice_address);
// Under the DirectSound lock: the calling thread's pending list, leaving it empty.
std::vector<Completion> TakePending();
// Without the lock: calls each entry on the given guest context, in order.
void RunCompletions(X86Context& context, const std::vector<Completion>& completions);

// Steady-clock milliseconds of the game's last do-work call; 0 before the first.
void StampDoWork();
uint64_t DoWorkStamp();
uint64_t SteadyMilliseconds();

// XBE_DSOUND_TRACE exists (any value): the trace lines of the hooks are written.
bool TraceOn();

// Signals the guest event behind a handle; a handle that names no object is skipped. Guest events
// are kernel objects only: this never runs guest code.
void SignalGuestEvent(uint32_t handle);

// Statics of the engine; runs before the program's main code.
void InitStatics();

} // namespace dsound
