// The guest's thread and APC exports.

#include <algorithm>
#include <cstring>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/headers.h"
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
void psCreateSystemThreadEx(X86Context& c, uint8_t*) {
    GuestThreadStart start;
    start.stack_bytes = std::max(guest::Arg(c, 2), DEFAULT_GUEST_STACK_BYTES);
    start.tls_bytes = guest::Arg(c, 3);
    start.routine = guest::Arg(c, 5);
    start.context = guest::Arg(c, 6);
    start.suspended = (guest::Arg(c, 7) & 0xFF) != 0;
    start.system_routine = guest::Arg(c, 9);
    c.eax = StartThread(guest::Arg(c, 0), guest::Arg(c, 4), start);
}

// PsCreateSystemThread(handle out, id out, start routine, start context, debugger thread)
void psCreateSystemThread(X86Context& c, uint8_t*) {
    GuestThreadStart start;
    start.routine = guest::Arg(c, 2);
    start.context = guest::Arg(c, 3);
    c.eax = StartThread(guest::Arg(c, 0), guest::Arg(c, 1), start);
}

void psTerminateSystemThread(X86Context& c, uint8_t*) {
    TerminateCurrentThread(guest::Arg(c, 0));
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
void ntQueueApcThread(X86Context& c, uint8_t*) {
    const auto thread = ThreadOfHandle(guest::Arg(c, 0));
    if (!thread) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    Apc apc;
    apc.routine = guest::Arg(c, 1);
    apc.arguments[0] = guest::Arg(c, 2);
    apc.arguments[1] = guest::Arg(c, 3);
    apc.arguments[2] = guest::Arg(c, 4);
    apc.argument_count = 3;
    QueueApc(*thread, std::move(apc));
    c.eax = STATUS_SUCCESS;
}

// Kernel APC records: +0 type (16 bits, 18), +2 mode, +3 inserted, +4 thread block, +8 list
// entry, +16 kernel routine, +20 rundown routine, +24 normal routine, +28 normal context, +32 and
// +36 the system arguments.
constexpr uint16_t APC_TYPE = 18;
constexpr uint32_t APC_INSERTED = 3;
constexpr uint32_t APC_THREAD = 4;
constexpr uint32_t APC_KERNEL_ROUTINE = 16;
constexpr uint32_t APC_NORMAL_ROUTINE = 24;
constexpr uint32_t APC_NORMAL_CONTEXT = 28;
constexpr uint32_t APC_ARGUMENT1 = 32;
constexpr uint32_t APC_ARGUMENT2 = 36;
constexpr uint32_t APC_BYTES = 40;

uint32_t Word(uint32_t address) {
    uint32_t value = 0;
    guest::Read32(address, value);
    return value;
}

// KeInitializeApc(APC, thread block, kernel routine, rundown routine, normal routine, mode,
// normal context)
void keInitializeApc(X86Context& c, uint8_t*) {
    const uint32_t apc = guest::Arg(c, 0);
    if (!memory::IsCommitted(apc, APC_BYTES)) {
        return;
    }
    uint8_t record[APC_BYTES] = {};
    std::memcpy(record, &APC_TYPE, sizeof(APC_TYPE));
    record[2] = static_cast<uint8_t>(guest::Arg(c, 5));
    const uint32_t words[][2] = {{APC_THREAD, guest::Arg(c, 1)},
                                 {APC_KERNEL_ROUTINE, guest::Arg(c, 2)},
                                 {APC_KERNEL_ROUTINE + 4, guest::Arg(c, 3)},
                                 {APC_NORMAL_ROUTINE, guest::Arg(c, 4)},
                                 {APC_NORMAL_CONTEXT, guest::Arg(c, 6)}};
    for (const auto& word : words) {
        std::memcpy(record + word[0], &word[1], 4);
    }
    guest::WriteBytes(apc, record, APC_BYTES);
}

// Runs a kernel APC record on the calling thread: the kernel routine with pointers to the
// record's normal routine, context and arguments, then the normal routine it leaves.
void DeliverKernelApc(uint32_t apc) {
    Thread* self = CurrentThread();
    if (self == nullptr || self->context == nullptr || !memory::IsCommitted(apc, APC_BYTES)) {
        return;
    }
    guest::Write<uint8_t>(apc + APC_INSERTED, 0);
    if (const uint32_t kernel_routine = Word(apc + APC_KERNEL_ROUTINE)) {
        const uint32_t arguments[5] = {apc, apc + APC_NORMAL_ROUTINE, apc + APC_NORMAL_CONTEXT,
                                       apc + APC_ARGUMENT1, apc + APC_ARGUMENT2};
        X86Context::callGuest(*self->context, kernel_routine, arguments, 5);
    }
    if (const uint32_t normal_routine = Word(apc + APC_NORMAL_ROUTINE)) {
        const uint32_t arguments[3] = {Word(apc + APC_NORMAL_CONTEXT), Word(apc + APC_ARGUMENT1),
                                       Word(apc + APC_ARGUMENT2)};
        X86Context::callGuest(*self->context, normal_routine, arguments, 3);
    }
}

// KeInsertQueueApc(APC, argument 1, argument 2, increment): whether it was queued.
void keInsertQueueApc(X86Context& c, uint8_t*) {
    const uint32_t apc = guest::Arg(c, 0);
    c.eax = 0;
    if (!memory::IsCommitted(apc, APC_BYTES) || guest::ReadOr<uint8_t>(apc + APC_INSERTED) != 0) {
        return;
    }
    auto object = ObjectForHeader(Word(apc + APC_THREAD));
    if (!object || object->kind != ObjectKind::Thread) {
        return;
    }
    guest::Write32(apc + APC_ARGUMENT1, guest::Arg(c, 1));
    guest::Write32(apc + APC_ARGUMENT2, guest::Arg(c, 2));
    guest::Write<uint8_t>(apc + APC_INSERTED, 1);
    Apc queued;
    queued.host = [apc] { DeliverKernelApc(apc); };
    QueueApc(static_cast<Thread&>(*object), std::move(queued));
    c.eax = 1;
}

void SuspendCall(X86Context& c, int32_t (*operation)(Thread&)) {
    const auto thread = ThreadOfHandle(guest::Arg(c, 0));
    if (!thread) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    WriteOptional32(guest::Arg(c, 1), static_cast<uint32_t>(operation(*thread)));
    c.eax = STATUS_SUCCESS;
}

void ntSuspendThread(X86Context& c, uint8_t*) {
    SuspendCall(c, SuspendThread);
}
void ntResumeThread(X86Context& c, uint8_t*) {
    SuspendCall(c, ResumeThread);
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
    RegisterFunction("KeInitializeApc", keInitializeApc, CC::Stdcall, 7);
    RegisterFunction("KeInsertQueueApc", keInsertQueueApc, CC::Stdcall, 4);
    RegisterFunction("NtSuspendThread", ntSuspendThread, CC::Stdcall, 2);
    RegisterFunction("NtResumeThread", ntResumeThread, CC::Stdcall, 2);
    RegisterFunction("KeSetBasePriorityThread", keSetPriorityThread, CC::Stdcall, 2);
    RegisterFunction("KeSetPriorityThread", keSetPriorityThread, CC::Stdcall, 2);
    RegisterFunction("KeQueryBasePriorityThread", keQueryBasePriorityThread, CC::Stdcall, 1);
}

} // namespace kernel
