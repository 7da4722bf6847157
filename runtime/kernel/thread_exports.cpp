// The guest's thread and APC exports.

#include <algorithm>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/object_exports.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/thread.h"

namespace kernel {
namespace {

uint32_t StartThread(uint32_t handle_pointer, uint32_t id_pointer, const GuestThreadStart& start) {
    if (!memory::IsCommitted(handle_pointer, 4)) {
        return STATUS_ACCESS_VIOLATION;
    }
    auto thread = CreateGuestThread(start);
    if (!thread) {
        return STATUS_NO_MEMORY;
    }
    const uint32_t id = thread->id;
    const uint32_t status = ReturnNewHandle(handle_pointer, std::move(thread));
    if (status == STATUS_SUCCESS) {
        WriteOptional32(id_pointer, id);
    }
    return status;
}

// PsCreateSystemThreadEx(handle out, extension size, stack size, TLS size, id out, start
// routine, start context, create suspended, debugger thread, system routine)
void psCreateSystemThreadEx(X86Context& c, uint8_t* m) {
    GuestThreadStart start;
    start.stack_bytes = std::max(Arg(c, m, 2), DEFAULT_GUEST_STACK_BYTES);
    start.tls_bytes = Arg(c, m, 3);
    start.routine = Arg(c, m, 5);
    start.context = Arg(c, m, 6);
    start.suspended = (Arg(c, m, 7) & 0xFF) != 0;
    start.system_routine = Arg(c, m, 9);
    c.eax = StartThread(Arg(c, m, 0), Arg(c, m, 4), start);
}

// PsCreateSystemThread(handle out, id out, start routine, start context, debugger thread)
void psCreateSystemThread(X86Context& c, uint8_t* m) {
    GuestThreadStart start;
    start.routine = Arg(c, m, 2);
    start.context = Arg(c, m, 3);
    c.eax = StartThread(Arg(c, m, 0), Arg(c, m, 1), start);
}

void psTerminateSystemThread(X86Context& c, uint8_t* m) {
    TerminateCurrentThread(Arg(c, m, 0));
    (void)c;
}

void keGetCurrentThread(X86Context& c, uint8_t*) {
    Thread* thread = CurrentThread();
    c.eax = thread != nullptr ? thread->block : 0;
}

std::shared_ptr<Thread> ThreadOfHandle(uint32_t handle) {
    auto object = ReferenceHandle(handle);
    if (!object || object->kind != ObjectKind::Thread) {
        return nullptr;
    }
    return std::static_pointer_cast<Thread>(std::move(object));
}

// NtQueueApcThread(thread, routine, context, status block, reserved): the routine runs on that
// thread with (context, status block, reserved) at its next alertable wait or RunApcs.
void ntQueueApcThread(X86Context& c, uint8_t* m) {
    const auto thread = ThreadOfHandle(Arg(c, m, 0));
    if (!thread) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    Apc apc;
    apc.routine = Arg(c, m, 1);
    apc.arguments[0] = Arg(c, m, 2);
    apc.arguments[1] = Arg(c, m, 3);
    apc.arguments[2] = Arg(c, m, 4);
    apc.argument_count = 3;
    QueueApc(*thread, std::move(apc));
    c.eax = STATUS_SUCCESS;
}

void SuspendCall(X86Context& c, uint8_t* m, int32_t (*operation)(Thread&)) {
    const auto thread = ThreadOfHandle(Arg(c, m, 0));
    if (!thread) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    WriteOptional32(Arg(c, m, 1), static_cast<uint32_t>(operation(*thread)));
    c.eax = STATUS_SUCCESS;
}

void ntSuspendThread(X86Context& c, uint8_t* m) {
    SuspendCall(c, m, SuspendThread);
}
void ntResumeThread(X86Context& c, uint8_t* m) {
    SuspendCall(c, m, ResumeThread);
}

// Priorities stay with the host scheduler; the calls succeed and report the normal priority.
void keSetPriorityThread(X86Context& c, uint8_t*) {
    c.eax = 0;
}
void keQueryBasePriorityThread(X86Context& c, uint8_t*) {
    c.eax = 0;
}

} // namespace

void RegisterThreadExports() {
    RegisterFunction("PsCreateSystemThreadEx", psCreateSystemThreadEx, CC::Stdcall, 10);
    RegisterFunction("PsCreateSystemThread", psCreateSystemThread, CC::Stdcall, 5);
    RegisterFunction("PsTerminateSystemThread", psTerminateSystemThread, CC::Stdcall, 1);
    RegisterFunction("KeGetCurrentThread", keGetCurrentThread, CC::Stdcall, 0);
    RegisterFunction("NtQueueApcThread", ntQueueApcThread, CC::Stdcall, 5);
    RegisterFunction("NtSuspendThread", ntSuspendThread, CC::Stdcall, 2);
    RegisterFunction("NtResumeThread", ntResumeThread, CC::Stdcall, 2);
    RegisterFunction("KeSetBasePriorityThread", keSetPriorityThread, CC::Stdcall, 2);
    RegisterFunction("KeSetPriorityThread", keSetPriorityThread, CC::Stdcall, 2);
    RegisterFunction("KeQueryBasePriorityThread", keQueryBasePriorityThread, CC::Stdcall, 1);
}

} // namespace kernel
