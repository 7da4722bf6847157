#pragma once

// The guest task scheduler's replaced functions. The game's scheduler calls a run function per
// task; tasks yield, replace their task function and exit through the hooks below. Tasks of modes
// A and B run on a host fiber of their own, so a yield suspends the translated frames and a later
// run resumes them; mode C tasks run directly and cannot yield. Everything runs on the main guest
// thread. The guest-visible effects (saved registers, saved stack bytes, wait value, result) land
// where the game's own code reads them.

#include <cstdint>

#include "runtime/kernel/guest_abi.h"
#include "runtime/shell/x86_context.h"

namespace tasks {

// An edition's scheduler words (guest addresses) and the code address after its run call. Edition
// data, chosen at link time: each edition's part defines TASK_WORDS (TASK_HOOKS below).
struct EditionWords {
    char edition;               // 'A', 'B' or 'C': who is released at an exit back to the scheduler
    uint32_t current_task;      // the running task record
    uint32_t yield_wait;        // float the game leaves before a yield
    uint32_t release_word;      // zeroed before a finished task is released
    uint32_t set_function_time; // float
    uint32_t yield_return;      // return address of the last yield
    uint32_t scheduler_return;  // return address of the last run call
    uint32_t scheduler_esp;     // stack pointer after that return address
    uint32_t stack_slot;        // of the two stack hooks
    uint32_t scheduler_ebp;
    uint32_t scheduler_resume; // code address after the scheduler's run call
    uint32_t release_offset;   // of the release function in a task's method table
};
extern const EditionWords TASK_WORDS;

// Unwinding through translated task code back to the fiber body (or the mode C loop).
struct TaskReturn {
    float time;
};
struct TaskExit {
    bool alive;
};

void Run(X86Context& context, char mode);
void Yield(X86Context& context, char mode);
void SetFunction(X86Context& context);
void Exit(X86Context& context);
void EnterSchedulerStack(X86Context& context);
void LeaveSchedulerStack(X86Context& context);
void DropFiber(uint32_t task);

inline void RunA(X86Context& c, uint8_t*) {
    Run(c, 'A');
}
inline void RunB(X86Context& c, uint8_t*) {
    Run(c, 'B');
}
inline void RunC(X86Context& c, uint8_t*) {
    Run(c, 'C');
}
inline void YieldA(X86Context& c, uint8_t*) {
    Yield(c, 'A');
}
inline void YieldB(X86Context& c, uint8_t*) {
    Yield(c, 'B');
}
inline void SetFunctionHook(X86Context& c, uint8_t*) {
    SetFunction(c);
}
inline void ExitHook(X86Context& c, uint8_t*) {
    Exit(c);
}
inline void EnterStackHook(X86Context& c, uint8_t*) {
    EnterSchedulerStack(c);
}
inline void LeaveStackHook(X86Context& c, uint8_t*) {
    LeaveSchedulerStack(c);
}

} // namespace tasks

// The ten exports of an edition's scheduler functions, by guest address.
#define TASK_HOOKS(run_a, yield_a, set_function, run_b, yield_b, set_function_2, run_c, exit,      \
                   enter_stack, leave_stack)                                                       \
    GUEST_HOOK_EXPORT(tasks::RunA, run_a)                                                          \
    GUEST_HOOK_EXPORT(tasks::YieldA, yield_a)                                                      \
    GUEST_HOOK_EXPORT(tasks::SetFunctionHook, set_function)                                        \
    GUEST_HOOK_EXPORT(tasks::RunB, run_b)                                                          \
    GUEST_HOOK_EXPORT(tasks::YieldB, yield_b)                                                      \
    GUEST_HOOK_EXPORT(tasks::SetFunctionHook, set_function_2)                                      \
    GUEST_HOOK_EXPORT(tasks::RunC, run_c)                                                          \
    GUEST_HOOK_EXPORT(tasks::ExitHook, exit)                                                       \
    GUEST_HOOK_EXPORT(tasks::EnterStackHook, enter_stack)                                          \
    GUEST_HOOK_EXPORT(tasks::LeaveStackHook, leave_stack)
