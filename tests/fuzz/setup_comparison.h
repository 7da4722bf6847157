#pragma once

// The common part of the match-setup comparison fuzz targets: an edition's image on guest
// ranges of its own, the peer's words from the input, and the check that the comparison writes
// only where the edition lets it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"
#include "runtime/shell/x86_context.h"
#include "runtime/training/game_adapter.h"

namespace setup_fuzz {

inline uint32_t Get32(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

inline void Put32(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

// Logs go nowhere and the ranges are committed; the target stops when they cannot be.
inline void CommitRanges(std::span<const GuestBlock> ranges) {
    setLogSink([](int, std::string_view) {});
    if (!memory::Reserve()) {
        std::abort();
    }
    for (const GuestBlock& range : ranges) {
        if (!memory::Commit(range.address, range.size, memory::PAGE_READWRITE)) {
            std::abort();
        }
    }
}

inline void ZeroRanges(std::span<const GuestBlock> ranges) {
    for (const GuestBlock& range : ranges) {
        std::memset(memory::GuestBase() + range.address, 0, range.size);
    }
}

// Up to 64 peer words from the bytes after the first.
inline std::vector<uint32_t> PeerWords(const uint8_t* data, size_t size) {
    std::vector<uint32_t> theirs(std::min<size_t>((size - 1) / 4, 64));
    if (!theirs.empty()) {
        std::memcpy(theirs.data(), data + 1, 4 * theirs.size());
    }
    return theirs;
}

// Builds this PC's words and compares the peer's with them as `side`; the target stops when a
// byte of the ranges outside `writable` changed.
inline void CompareWritingOnly(std::span<const GuestBlock> ranges, int side,
                               const std::vector<uint32_t>& theirs,
                               bool (*writable)(uint32_t address)) {
    const auto snapshot = [&] {
        std::vector<uint8_t> bytes;
        for (const GuestBlock& range : ranges) {
            const uint8_t* at = memory::GuestBase() + range.address;
            bytes.insert(bytes.end(), at, at + range.size);
        }
        return bytes;
    };
    // The guest address of byte `offset` of a snapshot.
    const auto addressOf = [&](size_t offset) {
        for (const GuestBlock& range : ranges) {
            if (offset < range.size) {
                return range.address + static_cast<uint32_t>(offset);
            }
            offset -= range.size;
        }
        return 0u;
    };
    std::vector<uint32_t> ours;
    GameAdapter::BuildMatchSetup(ours);
    const std::vector<uint8_t> before = snapshot();
    X86Context context;
    GameAdapter::CompareMatchSetups(context, side, ours, theirs, nullptr);
    const std::vector<uint8_t> after = snapshot();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i] && !writable(addressOf(i))) {
            std::abort();
        }
    }
}

} // namespace setup_fuzz
