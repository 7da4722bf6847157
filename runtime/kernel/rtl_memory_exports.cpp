// The kernel's memory-block and interlocked exports. Interlocked operations are atomic against
// every guest thread (each runs on a host thread of its own); the fastcall ones take their first
// two arguments in ecx and edx.

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/kernel/exports.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

using CC = CallingConvention;

// Caps the missing-block messages for the whole run, not per function: all the handlers here draw
// on the same count.
constexpr int FIRST_FEW = 5;

// Atomic because guest threads run on separate host threads and may report at the same moment.
std::atomic<int> bad_blocks{0};

// Every byte of a block the guest passes must be there (an empty block always is); otherwise the
// call does nothing.
void reportMissing(const char* what, uint32_t address, uint32_t size) {
    // fetch_add returns the count before the addition, so calls that see 0 to 4 are logged and the
    // sixth, which sees 5, is silent.
    if (bad_blocks.fetch_add(1) < FIRST_FEW) {
        logMessage(3, "kernel: %s of %X bytes at %08X, memory that is not there; ignored", what,
                   size, address);
    }
}

// Turns a guest range into a host pointer for reading, or reports it and returns null. The whole
// range is checked at once, so a caller may use every byte up to size without another test.
const uint8_t* readable(const char* what, uint32_t address, uint32_t size) {
    const uint8_t* bytes = guest::ReadableBytes(address, size);
    if (bytes == nullptr) {
        reportMissing(what, address, size);
    }
    return bytes;
}

// The counterpart of readable for ranges that will be written. The interlocked and list operations
// use it too, since they change the word they read.
uint8_t* writable(const char* what, uint32_t address, uint32_t size) {
    uint8_t* bytes = guest::WritableBytes(address, size);
    if (bytes == nullptr) {
        reportMissing(what, address, size);
    }
    return bytes;
}

void rtlZeroMemory(X86Context& c, uint8_t*) {
    const uint32_t destination = guest::Arg(c, 0);
    const uint32_t length = guest::Arg(c, 1);
    if (uint8_t* bytes = writable("RtlZeroMemory", destination, length)) {
        std::memset(bytes, 0, length);
    }
}

void rtlFillMemory(X86Context& c, uint8_t*) {
    const uint32_t destination = guest::Arg(c, 0);
    const uint32_t length = guest::Arg(c, 1);
    if (uint8_t* bytes = writable("RtlFillMemory", destination, length)) {
        // Only the low byte of the third argument is the fill value; 0x1234 fills with 0x34.
        std::memset(bytes, static_cast<uint8_t>(guest::Arg(c, 2)), length);
    }
}

void rtlFillMemoryUlong(X86Context& c, uint8_t*) {
    const uint32_t destination = guest::Arg(c, 0);
    // Whole 32-bit words only: a length of 11 becomes 8, and the last three bytes are left as they
    // were.
    const uint32_t length = guest::Arg(c, 1) & ~3u;
    const uint32_t pattern = guest::Arg(c, 2);
    if (uint8_t* bytes = writable("RtlFillMemoryUlong", destination, length)) {
        for (uint32_t at = 0; at < length; at += 4) {
            // memcpy rather than a uint32_t store, because the destination need not be aligned to
            // 4.
            std::memcpy(bytes + at, &pattern, 4);
        }
    }
}

void rtlMoveMemory(X86Context& c, uint8_t*) {
    const uint32_t destination = guest::Arg(c, 0);
    const uint32_t source = guest::Arg(c, 1);
    const uint32_t length = guest::Arg(c, 2);
    // Both ranges are checked in full before a byte moves, so a missing source leaves the
    // destination unchanged. The source is looked up only when the destination is there, which
    // keeps a bad call to one report.
    uint8_t* to = writable("RtlMoveMemory", destination, length);
    const uint8_t* from = to != nullptr ? readable("RtlMoveMemory", source, length) : nullptr;
    if (from != nullptr) {
        // memmove, because the two guest ranges may overlap.
        std::memmove(to, from, length);
    }
}

// The result is the number of leading bytes that match, not an ordering: blocks of 8 that first
// differ at offset 5 give 5, and equal blocks give the full length.
void rtlCompareMemory(X86Context& c, uint8_t*) {
    const uint32_t first = guest::Arg(c, 0);
    const uint32_t second = guest::Arg(c, 1);
    const uint32_t length = guest::Arg(c, 2);
    // eax doubles as the running count, so it must be cleared before the lookups; a missing block
    // then returns 0.
    c.eax = 0;
    const uint8_t* a = readable("RtlCompareMemory", first, length);
    const uint8_t* b = a != nullptr ? readable("RtlCompareMemory", second, length) : nullptr;
    if (b != nullptr) {
        while (c.eax < length && a[c.eax] == b[c.eax]) {
            ++c.eax;
        }
    }
}

// Counts in bytes but moves a word at a time, so the result is a multiple of 4. With a length of
// 10 only 8 bytes are looked at; if just the first word equals the pattern, the result is 4.
void rtlCompareMemoryUlong(X86Context& c, uint8_t*) {
    const uint32_t source = guest::Arg(c, 0);
    const uint32_t length = guest::Arg(c, 1) & ~3u;
    const uint32_t pattern = guest::Arg(c, 2);
    c.eax = 0;
    if (const uint8_t* bytes = readable("RtlCompareMemoryUlong", source, length)) {
        uint32_t word;
        // The bound is tested before the comma expression loads the word, so nothing past the
        // trimmed length is read.
        while (c.eax < length && (std::memcpy(&word, bytes + c.eax, 4), word == pattern)) {
            c.eax += 4;
        }
    }
}

void rtlUlongByteSwap(X86Context& c, uint8_t*) {
    // Reverses all four bytes: 0x11223344 becomes 0x44332211.
    c.eax = __builtin_bswap32(c.ecx);
}

void rtlUshortByteSwap(X86Context& c, uint8_t*) {
    // Only the low half (ax) is the result, so the upper half of eax is carried over; cx of 0x1234
    // gives ax of 0x3412.
    c.eax = (c.eax & 0xFFFF0000) | __builtin_bswap16(static_cast<uint16_t>(c.ecx));
}

// Interlocked words. An unaligned word cannot be a host atomic; those take one lock instead.
std::mutex unaligned_lock;

// Runs a read-modify-write on one guest word. The operation gets the old value, sets stored to the
// new one and returns what the guest sees in eax. It can run several times when other threads
// interfere, so it must depend only on its inputs and have no other side effects. A missing word
// gives 0.
template <typename Operation>
uint32_t interlocked(uint32_t address, const char* what, Operation operation) {
    uint8_t* bytes = writable(what, address, 4);
    if (bytes == nullptr) {
        return 0;
    }
    if ((address & 3) != 0) {
        std::lock_guard guard(unaligned_lock);
        uint32_t value;
        std::memcpy(&value, bytes, 4);
        // Starts as the old value, so an operation that leaves stored alone writes back what was
        // there.
        uint32_t stored = value;
        const uint32_t result = operation(value, stored);
        std::memcpy(bytes, &stored, 4);
        return result;
    }
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(bytes));
    uint32_t value = word.load();
    for (;;) {
        uint32_t stored = value;
        const uint32_t result = operation(value, stored);
        // An unchanged value needs no write, as when a compare-exchange does not match. A failed
        // exchange, which the weak form may also report spuriously, reloads value, and the
        // operation is worked out again from it.
        if (stored == value || word.compare_exchange_weak(value, stored)) {
            return result;
        }
    }
}

void interlockedCompareExchange(X86Context& c, uint8_t*) {
    const uint32_t exchange = c.edx;
    const uint32_t comparand = guest::Arg(c, 0);
    c.eax = interlocked(c.ecx, "InterlockedCompareExchange", [&](uint32_t value, uint32_t& stored) {
        if (value == comparand) {
            stored = exchange;
        }
        // The old value is returned whether or not the exchange took place; the guest compares it
        // with its comparand to find out.
        return value;
    });
}

void interlockedIncrement(X86Context& c, uint8_t*) {
    c.eax = interlocked(c.ecx, "InterlockedIncrement", [](uint32_t value, uint32_t& stored) {
        stored = value + 1;
        // Returns the new value, unlike the exchange and add operations, which return the old one.
        // The arithmetic is unsigned, so 0xFFFFFFFF wraps to 0.
        return stored;
    });
}

void interlockedDecrement(X86Context& c, uint8_t*) {
    c.eax = interlocked(c.ecx, "InterlockedDecrement", [](uint32_t value, uint32_t& stored) {
        stored = value - 1;
        return stored;
    });
}

void interlockedExchange(X86Context& c, uint8_t*) {
    const uint32_t exchange = c.edx;
    c.eax = interlocked(c.ecx, "InterlockedExchange", [&](uint32_t value, uint32_t& stored) {
        stored = exchange;
        return value;
    });
}

void interlockedExchangeAdd(X86Context& c, uint8_t*) {
    const uint32_t addend = c.edx;
    c.eax = interlocked(c.ecx, "InterlockedExchangeAdd", [&](uint32_t value, uint32_t& stored) {
        stored = value + addend;
        return value;
    });
}

// A singly linked list head: the first entry's address, then a 16-bit depth and a 16-bit
// sequence, changed together with one 64-bit exchange; null when it is not usable.
uint64_t* sListHead(uint32_t head, const char* what) {
    uint8_t* bytes = writable(what, head, 8);
    // The 64-bit atomic_ref needs 8-byte alignment, so a head off that boundary gives null,
    // without a report.
    return bytes != nullptr && (head & 7) == 0 ? reinterpret_cast<uint64_t*>(bytes) : nullptr;
}

void interlockedPushEntrySList(X86Context& c, uint8_t*) {
    const uint32_t head = c.ecx;
    const uint32_t entry = c.edx;
    c.eax = 0;
    uint64_t* head_word = sListHead(head, "InterlockedPushEntrySList");
    // The entry's first four bytes are its link to the next entry. They are checked before the
    // loop, so the head never comes to point at an entry whose link could not be written.
    uint8_t* link =
        head_word != nullptr ? writable("InterlockedPushEntrySList", entry, 4) : nullptr;
    if (link == nullptr) {
        return;
    }
    std::atomic_ref<uint64_t> word(*head_word);
    uint64_t value = word.load();
    for (;;) {
        const uint32_t first = static_cast<uint32_t>(value);
        // The link must be in place before the exchange publishes the entry, because another
        // thread may follow it at once. It is rewritten on each retry, as the first entry may have
        // changed.
        std::memcpy(link, &first, 4);
        const uint64_t depth = ((value >> 32) + 1) & 0xFFFF;
        const uint64_t sequence = ((value >> 48) + 1) & 0xFFFF;
        // Pushing 0x2000 onto 0x0007000200001000 (first 0x1000, depth 2, sequence 7) stores
        // 0x0008000300002000. The masks keep depth and sequence within their 16 bits.
        if (word.compare_exchange_weak(value, entry | depth << 32 | sequence << 48)) {
            // The guest gets the previous first entry, 0 if the list was empty.
            c.eax = first;
            return;
        }
    }
}

void interlockedPopEntrySList(X86Context& c, uint8_t*) {
    const uint32_t head = c.ecx;
    c.eax = 0;
    uint64_t* head_word = sListHead(head, "InterlockedPopEntrySList");
    if (head_word == nullptr) {
        return;
    }
    std::atomic_ref<uint64_t> word(*head_word);
    uint64_t value = word.load();
    for (;;) {
        const uint32_t first = static_cast<uint32_t>(value);
        uint32_t next;
        // An empty list, or a first entry whose link cannot be read, returns 0 and leaves the head
        // as it is.
        if (first == 0 || !guest::Read32(first, next)) {
            return;
        }
        const uint64_t depth = ((value >> 32) - 1) & 0xFFFF;
        // The sequence moves on for a pop as well. If other threads pop this entry and push it
        // back between the load and the exchange, the address matches again but the sequence does
        // not, so a stale next is not installed.
        const uint64_t sequence = ((value >> 48) + 1) & 0xFFFF;
        if (word.compare_exchange_weak(value, next | depth << 32 | sequence << 48)) {
            c.eax = first;
            return;
        }
    }
}

void interlockedFlushSList(X86Context& c, uint8_t*) {
    const uint32_t head = c.ecx;
    c.eax = 0;
    uint64_t* head_word = sListHead(head, "InterlockedFlushSList");
    if (head_word == nullptr) {
        return;
    }
    std::atomic_ref<uint64_t> word(*head_word);
    uint64_t value = word.load();
    // Clears the first entry and the depth in one step but keeps the sequence. A successful
    // exchange leaves value untouched, so it still holds the old head afterwards.
    while (!word.compare_exchange_weak(value, value & (uint64_t{0xFFFF} << 48))) {
    }
    // The whole chain goes to the caller through its first entry; the links between the entries
    // are not changed.
    c.eax = static_cast<uint32_t>(value);
}

} // namespace

// The last number counts stack arguments only. The fastcall handlers take ecx and edx from
// registers, so InterlockedCompareExchange registers 1, for the comparand it reads as argument 0.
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
