/*
 * Keeps one slot per export ordinal and runs guest calls through it. The slots get their names
 * when the table is first used; RegisterFunction and RegisterData then turn a name into an ordinal
 * and overwrite that slot through registerKernelExport. CallExport looks the slot up, traps if it
 * holds no handler, runs the handler and pops the guest stack.
 */
#include "runtime/kernel/exports.h"

#include <array>
#include <atomic>

#include "runtime/kernel/memory.h"
#include "runtime/kernel/trap.h"

namespace kernel {
namespace {

// Written at start-up before any guest thread runs; read without a lock afterwards.
std::array<KernelExport, EXPORT_COUNT>& table() {
    static std::array<KernelExport, EXPORT_COUNT> entries = [] {
        std::array<KernelExport, EXPORT_COUNT> filled{};
        for (uint32_t ordinal = 0; ordinal < EXPORT_COUNT; ++ordinal) {
            filled[ordinal].name = ExportName(ordinal);
        }
        return filled;
    }();
    return entries;
}

uint32_t ordinalOrTrap(const char* name) {
    const uint32_t ordinal = ExportOrdinal(name);
    // Ordinal 0 means the name was not found, so slot 0 can be filled only by calling
    // registerKernelExport directly.
    if (ordinal == 0) {
        Trap("kernel: no export is named %s", name);
    }
    return ordinal;
}

} // namespace

void registerKernelExport(uint32_t ordinal, const KernelExport& entry) {
    if (ordinal >= EXPORT_COUNT) {
        Trap("kernel: export ordinal %u is out of range", ordinal);
    }
    KernelExport& slot = table()[ordinal];
    // The assignment below replaces every field, so the name that table() filled in is saved
    // first.
    const char* name = slot.name;
    slot = entry;
    if (slot.name == nullptr) {
        slot.name = name;
    }
}

const KernelExport* FindExport(uint32_t ordinal) {
    return ordinal < EXPORT_COUNT ? &table()[ordinal] : nullptr;
}

void RegisterFunction(const char* name, ExportHandler handler, CallingConvention convention,
                      uint8_t stack_arguments) {
    KernelExport entry;
    entry.name = name;
    entry.handler = handler;
    entry.convention = convention;
    entry.stack_arguments = stack_arguments;
    registerKernelExport(ordinalOrTrap(name), entry);
}

// Leaves the handler null; CallExport takes that together with a nonzero address as a data export.
void RegisterData(const char* name, uint32_t guest_address) {
    KernelExport entry;
    entry.name = name;
    entry.data_address = guest_address;
    registerKernelExport(ordinalOrTrap(name), entry);
}

void CallExport(X86Context& context, uint8_t* guest_base, uint32_t ordinal) {
    const KernelExport* entry = FindExport(ordinal);
    if (entry == nullptr) {
        TrapIn(context, "kernel: call to export ordinal %u, which does not exist", ordinal);
    }
    const char* name = entry->name != nullptr ? entry->name : "?";
    if (entry->handler == nullptr) {
        if (entry->data_address != 0) {
            TrapIn(context, "kernel: call to data export %u (%s)", ordinal, name);
        }
        TrapIn(context, "kernel: export %u (%s) is not implemented", ordinal, name);
    }
    // The return address and the argument words must be readable before the handler runs.
    const uint64_t words = 1 + uint64_t{entry->stack_arguments};
    // Two stack arguments make 3 words, so 12 bytes from esp are checked.
    if (!memory::IsCommitted(context.esp, 4 * words)) {
        TrapIn(context, "kernel: export %u (%s) called with guest stack %08X not committed",
               ordinal, name, context.esp);
    }
    entry->handler(context, guest_base);
    // Added to esp as the handler left it, so a handler must not pop anything itself. Three
    // stdcall arguments give 4 + 12 = 16; a cdecl caller removes its own, which leaves 4.
    uint32_t popped = 4;
    if (entry->convention != CallingConvention::Cdecl) {
        popped += 4 * uint32_t{entry->stack_arguments};
    }
    context.esp += popped;
}

} // namespace kernel
