/*
 * Keeps one counter and a map from data address to the counter's value at its latest stamp, both
 * under one mutex. StampCpuWrite reads the data word from the guest header and files the stamp
 * under its translated virtual address, so CpuWriteStamp has to be asked with that form.
 */
#include "runtime/gpu/write_stamps.h"

#include <mutex>
#include <unordered_map>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace {

struct Stamps {
    std::mutex lock;
    std::unordered_map<uint32_t, uint64_t> generations;
    uint64_t counter = 0;
};

Stamps& TheStamps() {
    static Stamps stamps;
    return stamps;
}

} // namespace

void StampCpuWrite(uint32_t header) {
    if (header == 0) {
        return;
    }
    uint32_t data_word = 0;
    if (!guest::Read32(header + 4, data_word)) {
        LOG_FIRST_FEW(8, 3, "gpu: write stamp of header %08X outside guest memory, skipped",
                      header);
        return;
    }
    const uint32_t data = memory::PhysicalToVirtual(data_word);
    Stamps& s = TheStamps();
    std::lock_guard guard(s.lock);
    // All addresses share the counter: stamping A, B, A leaves A at 3 and B at 2.
    s.generations[data] = ++s.counter;
}

uint64_t CpuWriteStamp(uint32_t data) {
    Stamps& s = TheStamps();
    std::lock_guard guard(s.lock);
    const auto it = s.generations.find(data);
    return it == s.generations.end() ? 0 : it->second;
}

} // namespace gpu
