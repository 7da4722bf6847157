/*
 * Runs the game's tasks: Run starts or resumes the task named by the current_task word, and
 * RunTaskLoop calls its function until a result ends it. In modes A and B the loop lives on a
 * fiber; Yield stores registers and guest stack bounds in the task record and switches back to
 * Run, which loads them before it switches in again. SetFunction and Exit leave a running task by
 * exceptions that the loop catches. FiberBody reports the end through flags in its slot, and Run
 * drops the fiber before Finish calls the hook or releases the task.
 */
#include "runtime/netplay/tasks/task_hooks.h"

#include <atomic>
#include <cstdlib>

#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/tasks/fiber.h"
#include "runtime/netplay/tasks/scheduler_internal.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace tasks {
namespace {

constexpr uint32_t METHODS = 0x00;
constexpr uint32_t ALIVE = 0x04;
constexpr uint32_t RESULT = 0x0C;
constexpr uint32_t SAVED_EBP = 0x10;
constexpr uint32_t SAVED_EBX = 0x14;
constexpr uint32_t SAVED_ESI = 0x18;
constexpr uint32_t SAVED_EDI = 0x1C;
constexpr uint32_t HOOK = 0x2C;
constexpr uint32_t FUNCTION = 0x30;
constexpr uint32_t YIELD_RETURN = 0x34;
constexpr uint32_t STACK_TOP = 0x40;
// The bytes from SAVED_START up to STACK_TOP are a yielded task's guest stack. Equal values mean
// that nothing is saved, and Run then starts the task afresh.
constexpr uint32_t SAVED_START = 0x44;
constexpr uint32_t MAX_TRACE_LINES = 600;

const EditionWords& W() {
    return TASK_WORDS;
}

uint32_t R(uint32_t address) {
    return guest::ReadOr<uint32_t>(address);
}

float RF(uint32_t address) {
    return guest::ReadOr<float>(address);
}

void Put(uint32_t address, uint32_t value) {
    guest::Write32(address, value);
}

void PutF(uint32_t address, float value) {
    guest::Write(address, value);
}

bool TraceOn() {
    static const bool on = envValue("TASK_TRACE") != nullptr;
    static std::atomic<uint32_t> lines{0};
    return on && firstFew(lines, MAX_TRACE_LINES);
}

#define TRACE(...)                                                                                 \
    do {                                                                                           \
        if (TraceOn()) {                                                                           \
            logMessage(1, __VA_ARGS__);                                                            \
        }                                                                                          \
    } while (0)

// Calls a task function (no arguments); its result is the float on top of the x87 stack, popped.
float CallTask(X86Context& context, uint32_t function) {
    X86Context::callGuest(context, function, nullptr, 0);
    const float result = static_cast<float>(context.st[context.top & 7]);
    context.top = (context.top + 1) & 7;
    return result;
}

void CallWithTask(X86Context& context, uint32_t function, uint32_t task) {
    X86Context::callGuest(context, function, &task, 1);
}

void CallHook(X86Context& context, uint32_t task) {
    if (const uint32_t hook = R(task + HOOK)) {
        X86Context::callGuest(context, hook, nullptr, 0);
    }
}

// Edition A releases the task that ended, the others whichever task current_task names by now. A
// zero address or a record whose ALIVE word is zero is left alone, and context.esp then stays
// unchanged.
void Release(X86Context& context, uint32_t task, uint32_t scheduler_esp) {
    Put(W().release_word, 0);
    const uint32_t whom = W().edition == 'A' ? task : R(W().current_task);
    if (whom == 0 || R(whom + ALIVE) == 0) {
        return;
    }
    context.esp = scheduler_esp;
    CallWithTask(context, R(R(whom + METHODS) + W().release_offset), whom);
}

// Saves and restores the running task around a run, so runs may nest.
struct RunningScope {
    uint32_t* task = detail::RunningTask();
    int slot = detail::RunningSlot();
    ~RunningScope() {
        detail::RunningTask() = task;
        detail::RunningSlot() = slot;
    }
};

// SetFunction and Exit throw only when this holds, because a RunTaskLoop is then there to catch
// the exception.
bool IsRunning(uint32_t task) {
    return detail::RunningTask() != nullptr && *detail::RunningTask() == task;
}

size_t g_largest_map = 0;

// The task loop shared by fibers and mode C: calls the task function until it returns non-zero,
// follows TaskReturn, and records how the task ended.
void RunTaskLoop(X86Context& context, Slot& slot) {
    for (;;) {
        float result = 0;
        try {
            context.esp = slot.initial_esp;
            result = CallTask(context, R(slot.task + FUNCTION));
        } catch (const TaskReturn& returned) {
            context.ebp = R(W().scheduler_ebp);
            result = returned.time;
        } catch (const TaskExit& exited) {
            slot.exited = true;
            slot.alive_after_hook = exited.alive;
            return;
        }
        PutF(slot.task + RESULT, result);
        if (slot.mode != 'C') {
            // The function has left no frames to resume, so the saved range is emptied before the
            // result can end the loop.
            Put(slot.task + SAVED_START, R(slot.task + STACK_TOP));
        }
        // Zero calls again at once, with FUNCTION read anew: SetFunction with time 0 goes on in
        // the new function within this run, while 0.5 ends the loop and leaves the new function to
        // the next run.
        if (result != 0.0f) {
            return;
        }
    }
}

void FiberBody(void*) {
    // Run keeps a fiber's slot at the fiber's own index, so Current finds it without an argument.
    const int index = sfiber::Current();
    Slot& slot = detail::Slots()[index];
    try {
        RunTaskLoop(*slot.context, slot);
        slot.finished = true;
    } catch (const X86Resume& resume) {
        // An exception cannot unwind from this host stack into the caller's, so its fields travel
        // in the slot and Run throws it again over there.
        slot.resumed_elsewhere = true;
        slot.resume_address = resume.address;
        slot.resume_esp = resume.esp;
    }
    for (;;) {
        sfiber::SwitchTo(detail::Slots()[index].caller);
    }
}

} // namespace

void Finish(X86Context& context, const Slot& record, uint32_t scheduler_esp) {
    const uint32_t task = record.task;
    if (record.exited) {
        TRACE("tasks: %08X exited%s", task, record.alive_after_hook ? "" : ", dead after hook");
        if (record.alive_after_hook) {
            Release(context, task, scheduler_esp);
        }
        return;
    }
    // Read before the hook runs, which may change the record. A negative result asks for release:
    // -1 releases a live task, 0.5 keeps it for a later run.
    const float result = RF(task + RESULT);
    bool alive = true;
    if (R(task + HOOK) != 0) {
        context.esp = record.mode == 'B' ? R(task + STACK_TOP) : scheduler_esp;
        CallHook(context, task);
        alive = R(task + ALIVE) != 0;
    }
    TRACE("tasks: %08X finished, result %g%s", task, result, alive ? "" : ", dead after hook");
    if (alive && result < 0) {
        Release(context, task, scheduler_esp);
    }
}

void DropFiber(uint32_t task) {
    auto& map = detail::TaskMap();
    const auto found = map.find(task);
    if (found == map.end()) {
        return;
    }
    sfiber::Destroy(static_cast<int>(found->second));
    detail::Slots()[found->second] = Slot{};
    map.erase(found);
}

void Run(X86Context& context, char mode) {
    // On entry esp points at the return address, so s + 4 is the scheduler's stack pointer once
    // the run has returned.
    const uint32_t s = context.esp;
    Put(W().scheduler_return, R(s));
    Put(W().scheduler_esp, s + 4);
    Put(W().scheduler_ebp, context.ebp);
    const uint32_t task = R(W().current_task);
    RunningScope running;

    if (mode == 'C') {
        Slot record;
        record.task = task;
        record.mode = 'C';
        record.initial_esp = s + 4;
        record.context = &context;
        TRACE("tasks: run %08X (C) fn %08X", task, R(task + FUNCTION));
        detail::RunningTask() = &record.task;
        // Without a fiber there is nothing to suspend: -1 makes Yield log an error instead of
        // switching.
        detail::RunningSlot() = -1;
        RunTaskLoop(context, record);
        record.finished = true;
        // Put back before Finish, so that a hook or release function called there is not taken for
        // code inside the ended task.
        detail::RunningTask() = running.task;
        detail::RunningSlot() = running.slot;
        Finish(context, record, s + 4);
        context.esp = s + 4;
        context.ebp = R(W().scheduler_ebp);
        return;
    }

    const uint32_t top = R(task + STACK_TOP);
    uint32_t saved = R(task + SAVED_START);
    auto& map = detail::TaskMap();
    const auto found = map.find(task);
    // Resuming needs both halves: the fiber with the translated frames and a saved range in guest
    // memory that is not empty.
    const bool resume = found != map.end() && top > saved;
    int index = resume ? static_cast<int>(found->second) : -1;
    if (!resume) {
        if (found == map.end() && top > saved) {
            logMessage(3, "tasks: task %08X (%c) has a saved stack but no fiber; starting it over",
                       task, mode);
            // The host frames cannot be rebuilt from guest memory, so the range is emptied and the
            // task begins again at FUNCTION.
            Put(task + SAVED_START, top);
            saved = top;
        }
        DropFiber(task);
        index = sfiber::Create(&FiberBody, nullptr);
        if (index < 0) {
            logMessage(3, "tasks: no fiber for task %08X", task);
            std::abort();
        }
        Slot& fresh = detail::Slots()[index];
        fresh = Slot{};
        fresh.fiber = index;
        fresh.context = &context;
        fresh.task = task;
        map[task] = static_cast<uint32_t>(index);
        if (map.size() > g_largest_map) {
            g_largest_map = map.size();
            if (g_largest_map % 8 == 0) {
                logMessage(1, "tasks: %d task fibers alive", static_cast<int>(g_largest_map));
            }
        }
    }
    Slot& slot = detail::Slots()[index];
    // In a nested run the caller is another task's fiber, not -1, so it is noted anew on every
    // run.
    slot.caller = sfiber::Current();
    slot.mode = static_cast<uint8_t>(mode);
    slot.context = &context;
    // Mode A shares the scheduler's guest stack; mode B uses the task's own, from STACK_TOP down.
    slot.initial_esp = mode == 'A' ? s + 4 : top;
    TRACE("tasks: run %08X (%c) fn %08X %s sched esp %08X saved %08X..%08X", task, mode,
          R(task + FUNCTION), resume ? "resume" : "start", s + 4, saved, top);
    if (resume) {
        uint32_t esp = saved;
        if (mode == 'A') {
            const uint32_t bytes = top - saved;
            // Puts the bytes that Yield moved away back on the scheduler's stack, ending at s + 4.
            // With s + 4 = 0x1000, top = 0x5000 and saved = 0x4FC0, 0x40 bytes land at 0xFC0.
            esp = s + 4 - bytes;
            guest::MoveBytes(esp, saved, bytes);
        }
        context.ebp = R(task + SAVED_EBP);
        context.ebx = R(task + SAVED_EBX);
        context.esi = R(task + SAVED_ESI);
        context.edi = R(task + SAVED_EDI);
        context.eax = task;
        context.esp = esp;
    }
    detail::RunningTask() = &slot.task;
    detail::RunningSlot() = index;
    sfiber::SwitchTo(index);
    detail::RunningTask() = running.task;
    detail::RunningSlot() = running.slot;

    if (slot.resumed_elsewhere) {
        const X86Resume resume_at{slot.resume_address, slot.resume_esp};
        logMessage(1, "tasks: %08X longjmps to %08X (esp %08X); task abandoned", task,
                   resume_at.address, resume_at.esp);
        DropFiber(task);
        throw resume_at;
    }
    if (slot.finished) {
        // DropFiber clears the slot, so Finish works from a copy.
        const Slot record = slot;
        DropFiber(task);
        Finish(context, record, s + 4);
    }
    context.esp = s + 4;
    context.ebp = R(W().scheduler_ebp);
}

void Yield(X86Context& context, char mode) {
    const uint32_t task = R(W().current_task);
    Put(task + SAVED_EBP, context.ebp);
    Put(task + SAVED_EBX, context.ebx);
    Put(task + SAVED_ESI, context.esi);
    Put(task + SAVED_EDI, context.edi);
    Put(task + RESULT, R(W().yield_wait));
    const uint32_t return_address = R(context.esp);
    context.esp += 4;
    Put(W().yield_return, return_address);
    Put(task + YIELD_RETURN, return_address);
    uint32_t saved = context.esp;
    if (mode == 'A') {
        const uint32_t bytes = R(W().scheduler_esp) - context.esp;
        // The scheduler's stack is used again after the switch, so the live bytes move to just
        // below STACK_TOP: scheduler_esp 0x1000 and esp 0xFC0 give 0x40 bytes, which start at
        // 0x4FC0 when STACK_TOP is 0x5000.
        saved = R(task + STACK_TOP) - bytes;
        guest::MoveBytes(saved, context.esp, bytes);
    }
    Put(task + SAVED_START, saved);
    CallHook(context, task);
    TRACE("tasks: yield %08X (%c) to %08X, wait %g", task, mode, return_address, RF(task + RESULT));
    const int running = detail::RunningSlot();
    if (running >= 0 && detail::Slots()[running].task == task) {
        context.esp = R(W().scheduler_esp);
        context.ebp = R(W().scheduler_ebp);
        // Returns at the next resume, when Run has already loaded the registers that the caller of
        // this yield expects.
        sfiber::SwitchTo(detail::Slots()[running].caller);
        return;
    }
    logMessage(3, "tasks: yield of %08X from %08X outside its fiber (running %08X)", task,
               return_address, running >= 0 ? detail::Slots()[running].task : 0);
}

void SetFunction(X86Context& context) {
    const uint32_t task = R(W().current_task);
    const uint32_t function = guest::Arg(context, 0);
    const float time = guest::ArgFloat(context, 1);
    Put(task + FUNCTION, function);
    PutF(W().set_function_time, time);
    TRACE("tasks: set function %08X fn %08X time %g", task, function, time);
    if (IsRunning(task)) {
        throw TaskReturn{time};
    }
    logMessage(3, "tasks: SetFunction on %08X outside its task", task);
    // With no loop to catch a throw, the time goes back as a float result on the x87 stack. The
    // push lowers top modulo 8, so 0 becomes 7.
    context.top = (context.top - 1) & 7;
    context.st[context.top] = time;
    guest::Pop(context, 0);
}

void Exit(X86Context& context) {
    const uint32_t task = R(W().current_task);
    bool alive = true;
    // The hook runs before the throw, and what it did to ALIVE travels in TaskExit, so Finish does
    // not call it again.
    if (R(task + HOOK) != 0) {
        CallHook(context, task);
        alive = R(task + ALIVE) != 0;
    }
    if (IsRunning(task)) {
        throw TaskExit{alive};
    }
    const uint32_t scheduler_return = R(W().scheduler_return);
    // Resuming after the scheduler's run call fits only when the last run was called from there.
    // For another return address the exit just returns to its caller.
    if (scheduler_return != W().scheduler_resume) {
        logMessage(3, "tasks: exit of %08X outside its function, the scheduler at %08X", task,
                   scheduler_return);
        guest::Pop(context, 0);
        return;
    }
    LOG_FIRST_FEW(4, 4, "tasks: exit of %08X outside its function: back to the scheduler", task);
    const uint32_t scheduler_esp = R(W().scheduler_esp);
    if (W().edition == 'A' && alive) {
        Put(W().release_word, 0);
        const uint32_t current = R(W().current_task);
        if (current != 0 && R(current + ALIVE) != 0) {
            context.esp = scheduler_esp;
            CallWithTask(context, R(R(current + METHODS) + W().release_offset), current);
        }
    }
    context.esp = scheduler_esp;
    context.ebp = R(W().scheduler_ebp);
    throw X86Resume{W().scheduler_resume, scheduler_esp};
}

void EnterSchedulerStack(X86Context& context) {
    // Keeps the caller's stack pointer as it will be without the return address. There is one word
    // for it, so a second enter before the leave would overwrite the first value.
    Put(W().stack_slot, context.esp + 4);
    context.esp = R(W().scheduler_esp);
}

void LeaveSchedulerStack(X86Context& context) {
    context.esp = R(W().stack_slot);
    Put(W().stack_slot, 0);
}

} // namespace tasks
