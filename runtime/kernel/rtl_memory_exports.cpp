// The kernel's memory-block and interlocked exports. Interlocked operations are atomic against
// every guest thread (each runs on a host thread of its own); the fastcall ones take their first
// two arguments in ecx and edx.

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

using CC = CallingConvention;

constexpr int FIRST_FEW = 5;

std::atomic<int> bad_blocks{0};

// Every byte of a block the guest passes must be there; otherwise the call does nothing.
bool usable(const char* what, uint32_t address, uint32_t size) {
    if (size == 0 || memory::IsCommitted(address, size)) {
        return true;
    }
    if (bad_blocks.fetch_add(1) < FIRST_FEW) {
        logMessage(3, "kernel: %s of %X bytes at %08X, memory that is not there; ignored", what,
                   size, address);
    }
    return false;
}

void rtlZeroMemory(X86Context& c, uint8_t* m) {
    const uint32_t destination = StackArgument(c, m, 0);
    const uint32_t length = StackArgument(c, m, 1);
    if (usable("RtlZeroMemory", destination, length)) {
        std::memset(m + destination, 0, length);
    }
}

void rtlFillMemory(X86Context& c, uint8_t* m) {
    const uint32_t destination = StackArgument(c, m, 0);
    const uint32_t length = StackArgument(c, m, 1);
    if (usable("RtlFillMemory", destination, length)) {
        std::memset(m + destination, static_cast<uint8_t>(StackArgument(c, m, 2)), length);
    }
}

void rtlFillMemoryUlong(X86Context& c, uint8_t* m) {
    const uint32_t destination = StackArgument(c, m, 0);
    const uint32_t length = StackArgument(c, m, 1) & ~3u;
    const uint32_t pattern = StackArgument(c, m, 2);
    if (usable("RtlFillMemoryUlong", destination, length)) {
        for (uint32_t at = 0; at < length; at += 4) {
            std::memcpy(m + destination + at, &pattern, 4);
        }
    }
}

void rtlMoveMemory(X86Context& c, uint8_t* m) {
    const uint32_t destination = StackArgument(c, m, 0);
    const uint32_t source = StackArgument(c, m, 1);
    const uint32_t length = StackArgument(c, m, 2);
    if (usable("RtlMoveMemory", destination, length) && usable("RtlMoveMemory", source, length)) {
        std::memmove(m + destination, m + source, length);
    }
}

void rtlCompareMemory(X86Context& c, uint8_t* m) {
    const uint32_t first = StackArgument(c, m, 0);
    const uint32_t second = StackArgument(c, m, 1);
    const uint32_t length = StackArgument(c, m, 2);
    c.eax = 0;
    if (usable("RtlCompareMemory", first, length) && usable("RtlCompareMemory", second, length)) {
        while (c.eax < length && m[first + c.eax] == m[second + c.eax]) {
            ++c.eax;
        }
    }
}

void rtlCompareMemoryUlong(X86Context& c, uint8_t* m) {
    const uint32_t source = StackArgument(c, m, 0);
    const uint32_t length = StackArgument(c, m, 1) & ~3u;
    const uint32_t pattern = StackArgument(c, m, 2);
    c.eax = 0;
    if (usable("RtlCompareMemoryUlong", source, length)) {
        uint32_t word;
        while (c.eax < length && (std::memcpy(&word, m + source + c.eax, 4), word == pattern)) {
            c.eax += 4;
        }
    }
}

void rtlUlongByteSwap(X86Context& c, uint8_t*) {
    c.eax = __builtin_bswap32(c.ecx);
}

void rtlUshortByteSwap(X86Context& c, uint8_t*) {
    c.eax = (c.eax & 0xFFFF0000) | __builtin_bswap16(static_cast<uint16_t>(c.ecx));
}

// Interlocked words. An unaligned word cannot be a host atomic; those take one lock instead.
std::mutex unaligned_lock;

template <typename Operation>
uint32_t interlocked(uint8_t* m, uint32_t address, const char* what, Operation operation) {
    if (!usable(what, address, 4)) {
        return 0;
    }
    if ((address & 3) != 0) {
        std::lock_guard guard(unaligned_lock);
        uint32_t value;
        std::memcpy(&value, m + address, 4);
        uint32_t stored = value;
        const uint32_t result = operation(value, stored);
        std::memcpy(m + address, &stored, 4);
        return result;
    }
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(m + address));
    uint32_t value = word.load();
    for (;;) {
        uint32_t stored = value;
        const uint32_t result = operation(value, stored);
        if (stored == value || word.compare_exchange_weak(value, stored)) {
            return result;
        }
    }
}

void interlockedCompareExchange(X86Context& c, uint8_t* m) {
    const uint32_t exchange = c.edx;
    const uint32_t comparand = StackArgument(c, m, 0);
    c.eax =
        interlocked(m, c.ecx, "InterlockedCompareExchange", [&](uint32_t value, uint32_t& stored) {
            if (value == comparand) {
                stored = exchange;
            }
            return value;
        });
}

void interlockedIncrement(X86Context& c, uint8_t* m) {
    c.eax = interlocked(m, c.ecx, "InterlockedIncrement", [](uint32_t value, uint32_t& stored) {
        stored = value + 1;
        return stored;
    });
}

void interlockedDecrement(X86Context& c, uint8_t* m) {
    c.eax = interlocked(m, c.ecx, "InterlockedDecrement", [](uint32_t value, uint32_t& stored) {
        stored = value - 1;
        return stored;
    });
}

void interlockedExchange(X86Context& c, uint8_t* m) {
    const uint32_t exchange = c.edx;
    c.eax = interlocked(m, c.ecx, "InterlockedExchange", [&](uint32_t value, uint32_t& stored) {
        stored = exchange;
        return value;
    });
}

void interlockedExchangeAdd(X86Context& c, uint8_t* m) {
    const uint32_t addend = c.edx;
    c.eax = interlocked(m, c.ecx, "InterlockedExchangeAdd", [&](uint32_t value, uint32_t& stored) {
        stored = value + addend;
        return value;
    });
}

// A singly linked list head: the first entry's address, then a 16-bit depth and a 16-bit
// sequence, changed together with one 64-bit exchange.
bool sListHead(uint32_t head, const char* what) {
    return usable(what, head, 8) && (head & 7) == 0;
}

void interlockedPushEntrySList(X86Context& c, uint8_t* m) {
    const uint32_t head = c.ecx;
    const uint32_t entry = c.edx;
    c.eax = 0;
    if (!sListHead(head, "InterlockedPushEntrySList") ||
        !usable("InterlockedPushEntrySList", entry, 4)) {
        return;
    }
    std::atomic_ref<uint64_t> word(*reinterpret_cast<uint64_t*>(m + head));
    uint64_t value = word.load();
    for (;;) {
        const uint32_t first = static_cast<uint32_t>(value);
        std::memcpy(m + entry, &first, 4);
        const uint64_t depth = ((value >> 32) + 1) & 0xFFFF;
        const uint64_t sequence = ((value >> 48) + 1) & 0xFFFF;
        if (word.compare_exchange_weak(value, entry | depth << 32 | sequence << 48)) {
            c.eax = first;
            return;
        }
    }
}

void interlockedPopEntrySList(X86Context& c, uint8_t* m) {
    const uint32_t head = c.ecx;
    c.eax = 0;
    if (!sListHead(head, "InterlockedPopEntrySList")) {
        return;
    }
    std::atomic_ref<uint64_t> word(*reinterpret_cast<uint64_t*>(m + head));
    uint64_t value = word.load();
    for (;;) {
        const uint32_t first = static_cast<uint32_t>(value);
        if (first == 0 || !memory::IsCommitted(first, 4)) {
            return;
        }
        uint32_t next;
        std::memcpy(&next, m + first, 4);
        const uint64_t depth = ((value >> 32) - 1) & 0xFFFF;
        const uint64_t sequence = ((value >> 48) + 1) & 0xFFFF;
        if (word.compare_exchange_weak(value, next | depth << 32 | sequence << 48)) {
            c.eax = first;
            return;
        }
    }
}

void interlockedFlushSList(X86Context& c, uint8_t* m) {
    const uint32_t head = c.ecx;
    c.eax = 0;
    if (!sListHead(head, "InterlockedFlushSList")) {
        return;
    }
    std::atomic_ref<uint64_t> word(*reinterpret_cast<uint64_t*>(m + head));
    uint64_t value = word.load();
    while (!word.compare_exchange_weak(value, value & (uint64_t{0xFFFF} << 48))) {
    }
    c.eax = static_cast<uint32_t>(value);
}

} // namespace

void RegisterRtlMemoryExports() {
    RegisterFunction("RtlZeroMemory", rtlZeroMemory, CC::Stdcall, 2);
    RegisterFunction("RtlFillMemory", rtlFillMemory, CC::Stdcall, 3);
    RegisterFunction("RtlFillMemoryUlong", rtlFillMemoryUlong, CC::Stdcall, 3);
    RegisterFunction("RtlMoveMemory", rtlMoveMemory, CC::Stdcall, 3);
    RegisterFunction("RtlCompareMemory", rtlCompareMemory, CC::Stdcall, 3);
    RegisterFunction("RtlCompareMemoryUlong", rtlCompareMemoryUlong, CC::Stdcall, 3);
    RegisterFunction("RtlUlongByteSwap", rtlUlongByteSwap, CC::Fastcall, 0);
    RegisterFunction("RtlUshortByteSwap", rtlUshortByteSwap, CC::Fastcall, 0);
    RegisterFunction("InterlockedCompareExchange", interlockedCompareExchange, CC::Fastcall, 1);
    RegisterFunction("InterlockedIncrement", interlockedIncrement, CC::Fastcall, 0);
    RegisterFunction("InterlockedDecrement", interlockedDecrement, CC::Fastcall, 0);
    RegisterFunction("InterlockedExchange", interlockedExchange, CC::Fastcall, 0);
    RegisterFunction("InterlockedExchangeAdd", interlockedExchangeAdd, CC::Fastcall, 0);
    RegisterFunction("InterlockedPushEntrySList", interlockedPushEntrySList, CC::Fastcall, 0);
    RegisterFunction("InterlockedPopEntrySList", interlockedPopEntrySList, CC::Fastcall, 0);
    RegisterFunction("InterlockedFlushSList", interlockedFlushSList, CC::Fastcall, 0);
}

} // namespace kernel
