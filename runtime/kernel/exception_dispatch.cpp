/*
 * Walks the guest's exception list and calls its handlers, either until one continues execution or
 * to unwind registrations up to a target. Both walks borrow guest stack through HandlerFrame,
 * which lays out a context record there and puts esp back when the walk ends. The exported raise
 * and unwind functions supply the exception record, building one on the guest stack where needed,
 * and then enter the matching walk. A raise that no handler continues ends in a trap.
 */
#include "runtime/kernel/exception_dispatch.h"

#include <cstring>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/object_exports.h"
#include "runtime/kernel/thread.h"
#include "runtime/kernel/trap.h"

namespace kernel {
namespace {

constexpr uint32_t DISPOSITION_CONTINUE_EXECUTION = 0;
constexpr uint32_t MAX_HANDLERS = 4096; // a looped list must not hang the process
constexpr uint32_t RECORD_CODE = 0;
constexpr uint32_t RECORD_FLAGS = 4;
constexpr uint32_t RECORD_ADDRESS = 12;

uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    guest::Read32(address, value);
    return value;
}

uint32_t ExceptionListHead(const X86Context& context) {
    return Read(context.fs_base + PCR_EXCEPTION_LIST);
}

void SetExceptionListHead(const X86Context& context, uint32_t head) {
    guest::Write32(context.fs_base + PCR_EXCEPTION_LIST, head);
}

// Room below the guest stack pointer for what the handlers are given: the context record and a
// dispatcher-context word. Restores the stack pointer when it goes.
class HandlerFrame {
public:
    // Reserves 0x238 + 16 = 0x248 bytes: with esp at 0x00100000 the context record starts at
    // 0x000FFDB8 and the dispatcher word lies at 0x000FFFF0. The esp stored in the record is the
    // one from before this block was reserved.
    explicit HandlerFrame(X86Context& context) : m_context(context), m_saved_esp(context.esp) {
        const uint32_t bytes = CONTEXT_RECORD_BYTES + 16;
        if (!memory::IsCommitted(context.esp - bytes, bytes)) {
            Trap("kernel: no guest stack left to dispatch an exception (esp %08X)", context.esp);
        }
        context.esp -= bytes;
        m_context_record = context.esp;
        m_dispatcher_context = context.esp + CONTEXT_RECORD_BYTES;
        guest::FillBytes(m_context_record, 0, bytes);
        // The order of this array is the record's layout: seven words from 0x208 end at 0x224,
        // where eip begins.
        const uint32_t registers[] = {context.edi, context.esi, context.ebx, context.edx,
                                      context.ecx, context.eax, context.ebp};
        guest::WriteBytes(m_context_record + CONTEXT_EDI, registers, sizeof(registers));
        guest::Write32(m_context_record + CONTEXT_ESP, m_saved_esp);
    }
    ~HandlerFrame() { m_context.esp = m_saved_esp; }
    HandlerFrame(const HandlerFrame&) = delete;
    HandlerFrame& operator=(const HandlerFrame&) = delete;

    // Used by the raise path only; during an unwind the eip field keeps the zero from the
    // constructor.
    void SetInstruction(uint32_t address) {
        guest::Write32(m_context_record + CONTEXT_EIP, address);
    }

    uint32_t Call(uint32_t handler, uint32_t record, uint32_t registration) {
        const uint32_t arguments[4] = {record, registration, m_context_record,
                                       m_dispatcher_context};
        return X86Context::callGuest(m_context, handler, arguments, 4);
    }

private:
    X86Context& m_context;
    uint32_t m_saved_esp;
    uint32_t m_context_record = 0;
    uint32_t m_dispatcher_context = 0;
};

// Guards the reads of a registration's two words, next and handler. The end marker, a misaligned
// address or uncommitted memory all end a walk in the same way, so a damaged list makes a raise
// trap as unhandled.
bool RegistrationReachable(uint32_t registration) {
    return registration != EXCEPTION_LIST_END && registration % 4 == 0 &&
           memory::IsCommitted(registration, 8);
}

} // namespace

void RaiseGuestException(X86Context& context, uint32_t record, uint32_t caller_address) {
    if (!memory::IsCommitted(record, EXCEPTION_RECORD_BYTES)) {
        Trap("kernel: guest exception raised with an unreadable record %08X at %08X", record,
             caller_address);
    }
    const uint32_t code = Read(record + RECORD_CODE);
    uint32_t address = Read(record + RECORD_ADDRESS);
    // The caller's address is written back into the record, so that handlers read the same address
    // that a trap message would print.
    if (address == 0) {
        address = caller_address;
        guest::Write32(record + RECORD_ADDRESS, address);
    }
    HandlerFrame frame(context);
    frame.SetInstruction(address);
    uint32_t registration = ExceptionListHead(context);
    for (uint32_t count = 0; RegistrationReachable(registration) && count < MAX_HANDLERS; ++count) {
        const uint32_t handler = Read(registration + 4);
        if (handler != 0 &&
            frame.Call(handler, record, registration) == DISPOSITION_CONTINUE_EXECUTION) {
            // The flags are read after the call, so what counts is the value the handler left in
            // the record.
            if ((Read(record + RECORD_FLAGS) & EXCEPTION_NONCONTINUABLE) != 0) {
                Trap("kernel: guest exception %08X at %08X was not continuable but a handler "
                     "continued it (%08X)",
                     code, address, STATUS_NONCONTINUABLE_EXCEPTION);
            }
            return;
        }
        // Any answer other than 0 leads here. The link is read after the handler has returned, so
        // a change it made to the list is followed.
        registration = Read(registration);
    }
    Trap("kernel: unhandled guest exception %08X at %08X", code, address);
}

// The target itself is not called and ends up as the new head: for a list A, B, C with target C,
// the handlers of A and B run and C stays. With EXCEPTION_LIST_END as target the walk goes on to
// the end of the list. What the handlers answer is ignored.
void UnwindGuestFrames(X86Context& context, uint32_t target_frame, uint32_t record) {
    HandlerFrame frame(context);
    uint32_t registration = ExceptionListHead(context);
    for (uint32_t count = 0; RegistrationReachable(registration) && registration != target_frame &&
                             count < MAX_HANDLERS;
         ++count) {
        const uint32_t handler = Read(registration + 4);
        // Taken before the call, since the handler may overwrite its own registration.
        const uint32_t next = Read(registration);
        if (handler != 0) {
            frame.Call(handler, record, registration);
        }
        registration = next;
        // Moved on after each handler, so an exception raised inside a later handler starts its
        // search at that handler's registration and not at one already unwound.
        SetExceptionListHead(context, registration);
    }
}

namespace {

// RtlRaiseException(record) and ExRaiseException(record)
void rtlRaiseException(X86Context& c, uint8_t*) {
    // On entry esp points at the return address, which serves as the caller's address.
    RaiseGuestException(c, guest::Arg(c, 0), Read(c.esp));
    c.eax = 0;
}

// RtlRaiseStatus(status) and ExRaiseStatus(status): a non-continuable exception of that code.
void rtlRaiseStatus(X86Context& c, uint8_t*) {
    const uint32_t status = guest::Arg(c, 0);
    const uint32_t caller = Read(c.esp);
    const uint32_t saved_esp = c.esp;
    if (!memory::IsCommitted(c.esp - EXCEPTION_RECORD_BYTES, EXCEPTION_RECORD_BYTES)) {
        Trap("kernel: guest exception %08X at %08X with no guest stack left", status, caller);
    }
    // Lowering esp keeps the record out of the way of HandlerFrame, which reserves its own block
    // beneath it.
    c.esp -= EXCEPTION_RECORD_BYTES;
    const uint32_t record = c.esp;
    guest::FillBytes(record, 0, EXCEPTION_RECORD_BYTES);
    guest::Write32(record + RECORD_CODE, status);
    guest::Write32(record + RECORD_FLAGS, EXCEPTION_NONCONTINUABLE);
    guest::Write32(record + RECORD_ADDRESS, caller);
    // Comes back only if a handler continued execution after clearing the non-continuable flag set
    // above.
    RaiseGuestException(c, record, caller);
    c.esp = saved_esp;
}

// RtlUnwind(target frame, target address, record, return value)
void rtlUnwind(X86Context& c, uint8_t*) {
    const uint32_t target = guest::Arg(c, 0);
    uint32_t record = guest::Arg(c, 2);
    const uint32_t return_value = guest::Arg(c, 3);
    const uint32_t saved_esp = c.esp;
    // A null or unreadable record is replaced by one built on the guest stack; a readable one is
    // used in place, so the caller sees its flags change.
    if (record == 0 || !memory::IsCommitted(record, EXCEPTION_RECORD_BYTES)) {
        if (!memory::IsCommitted(c.esp - EXCEPTION_RECORD_BYTES, EXCEPTION_RECORD_BYTES)) {
            Trap("kernel: unwind with no guest stack left (esp %08X)", c.esp);
        }
        c.esp -= EXCEPTION_RECORD_BYTES;
        record = c.esp;
        guest::FillBytes(record, 0, EXCEPTION_RECORD_BYTES);
        guest::Write32(record + RECORD_CODE, STATUS_UNWIND);
        guest::Write32(record + RECORD_ADDRESS, Read(saved_esp));
    }
    // Added to the flags already present: target 0 adds 2 | 4 = 6, any other target adds 2.
    const uint32_t flags = EXCEPTION_UNWINDING | (target == 0 ? EXCEPTION_EXIT_UNWIND : 0);
    guest::Write32(record + RECORD_FLAGS, Read(record + RECORD_FLAGS) | flags);
    UnwindGuestFrames(c, target == 0 ? EXCEPTION_LIST_END : target, record);
    c.esp = saved_esp;
    c.eax = return_value;
}

} // namespace

void RegisterExceptionExports() {
    RegisterFunction("RtlRaiseException", rtlRaiseException, CC::Stdcall, 1);
    RegisterFunction("ExRaiseException", rtlRaiseException, CC::Stdcall, 1);
    RegisterFunction("RtlRaiseStatus", rtlRaiseStatus, CC::Stdcall, 1);
    RegisterFunction("ExRaiseStatus", rtlRaiseStatus, CC::Stdcall, 1);
    RegisterFunction("RtlUnwind", rtlUnwind, CC::Stdcall, 4);
}

} // namespace kernel
