// Interrupt request levels and critical regions. Guest threads run on host threads of their own
// and nothing here is an interrupt, so a level masks nothing: each thread keeps its level in its
// processor block (+0x24, where the console keeps it and translated code may read it) so that
// code which saves and restores it sees what it set.

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

constexpr uint32_t PCR_IRQL = 0x24;
constexpr uint8_t DISPATCH_LEVEL = 2;

// A thread without a processor block (a plain host thread) keeps its level here.
thread_local uint8_t host_irql = 0;
thread_local int32_t critical_regions = 0;

uint8_t currentIrql(const X86Context& c) {
    uint8_t irql = host_irql;
    if (c.fs_base != 0) {
        guest::Read(c.fs_base + PCR_IRQL, irql);
    }
    return irql;
}

void setIrql(const X86Context& c, uint8_t irql) {
    if (c.fs_base == 0 || !guest::Write(c.fs_base + PCR_IRQL, irql)) {
        host_irql = irql;
    }
}

// The console stops with a bug check when a raise lowers or a lower raises; the level is taken
// as given instead, and the first few are logged.
uint8_t changeIrql(X86Context& c, uint8_t irql, bool raise) {
    const uint8_t old = currentIrql(c);
    if (raise ? irql < old : irql > old) {
        LOG_FIRST_FEW(5, 3, "kernel: %s from level %u to %u", raise ? "KfRaiseIrql" : "KfLowerIrql",
                      old, irql);
    }
    setIrql(c, irql);
    return old;
}

void kfRaiseIrql(X86Context& c, uint8_t*) {
    c.eax = (c.eax & ~0xFFu) | changeIrql(c, static_cast<uint8_t>(c.ecx), true);
}

void kfLowerIrql(X86Context& c, uint8_t*) {
    changeIrql(c, static_cast<uint8_t>(c.ecx), false);
}

void keRaiseIrqlToDpcLevel(X86Context& c, uint8_t*) {
    c.eax = (c.eax & ~0xFFu) | changeIrql(c, DISPATCH_LEVEL, true);
}

void keGetCurrentIrql(X86Context& c, uint8_t*) {
    c.eax = (c.eax & ~0xFFu) | currentIrql(c);
}

// Critical regions hold off kernel-mode APCs; this kernel delivers APCs only in the guest's own
// alertable waits, so the count is kept and has no other effect.
void keEnterCriticalRegion(X86Context&, uint8_t*) {
    ++critical_regions;
}

void keLeaveCriticalRegion(X86Context&, uint8_t*) {
    --critical_regions;
}

} // namespace

void RegisterIrqlExports() {
    RegisterFunction("KfRaiseIrql", kfRaiseIrql, CC::Fastcall, 0);
    RegisterFunction("KfLowerIrql", kfLowerIrql, CC::Fastcall, 0);
    RegisterFunction("KeRaiseIrqlToDpcLevel", keRaiseIrqlToDpcLevel, CC::Stdcall, 0);
    RegisterFunction("KeRaiseIrqlToSynchLevel", keRaiseIrqlToDpcLevel, CC::Stdcall, 0);
    RegisterFunction("KeGetCurrentIrql", keGetCurrentIrql, CC::Stdcall, 0);
    RegisterFunction("KeEnterCriticalRegion", keEnterCriticalRegion, CC::Stdcall, 0);
    RegisterFunction("KeLeaveCriticalRegion", keLeaveCriticalRegion, CC::Stdcall, 0);
}

} // namespace kernel
