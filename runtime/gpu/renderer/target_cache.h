#pragma once

// The render targets made for guest surfaces, by surface address and kind: the records, the
// frame each address was last drawn or shown at, the free colour and depth views a new target
// takes, and the colour targets to make again from guest memory after a render-scale change.
// It makes and releases no GPU object: the renderer does, and names the records here.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/renderer/records.h"

namespace gpu {

class TargetCache {
public:
    // A surface's place in the cache: its key and guest size, and the record there (null when
    // none), which has that size or not.
    struct Lookup {
        uint32_t address = 0;
        uint64_t key = 0;
        uint32_t width = 0, height = 0;
        TargetRecord* entry = nullptr;
        bool sameSize = false;
    };
    // guest_width x guest_height: the guest frame; a depth surface of another size has a key of
    // its own.
    Lookup Find(const SurfaceRef& ref, uint8_t kind, uint32_t guest_width, uint32_t guest_height);
    // The target of the frame-size surface at `address`, or null.
    TargetRecord* FindAt(uint32_t address, uint8_t kind);
    TargetRecord& Store(uint64_t key, TargetRecord record);
    // Gives the record's view back and forgets it; its resources were taken first.
    void Forget(TargetRecord* record);
    // Every view given back and every record forgotten.
    void ForgetAll();
    size_t Size() const { return m_targets.size(); }
    template <typename Visit>
    void ForEach(Visit visit) {
        for (auto& [key, record] : m_targets) {
            visit(record);
        }
    }

    void MarkUsed(uint32_t address, uint64_t frame) { m_last_use[address] = frame; }
    // The surface at `address` was used within `frames` frames before `frame`.
    bool UsedWithin(uint32_t address, uint64_t frame, uint64_t frames) const;
    // At most `most` targets of `kind` unused for more than `frames` frames before `frame`,
    // longest unused first.
    std::vector<TargetRecord*> Unused(uint8_t kind, uint64_t frame, uint64_t frames, size_t most);

    // Views 0 .. count - 1 of each kind free.
    void ResetViews(uint32_t colour, uint32_t depth);
    size_t FreeViews(uint8_t kind) const { return Free(kind).size(); }
    // A free view of `kind`, taken; false when none is left.
    bool TakeView(uint8_t kind, uint32_t& view);
    // The last free colour view, lent: it stays free. Only while FreeViews(TARGET_COLOUR) > 0.
    uint32_t LendColourView() const { return m_free_colour.back(); }

    // The colour target at `address` is made again from guest memory when next made.
    void ReloadFromGuest(uint32_t address) { m_reload_from_guest.insert(address); }
    // True once for an address ReloadFromGuest named.
    bool TakeReload(uint32_t address) { return m_reload_from_guest.erase(address) != 0; }

private:
    std::vector<uint32_t>& Free(uint8_t kind) {
        return kind == TARGET_COLOUR ? m_free_colour : m_free_depth;
    }
    const std::vector<uint32_t>& Free(uint8_t kind) const {
        return kind == TARGET_COLOUR ? m_free_colour : m_free_depth;
    }

    std::unordered_map<uint64_t, TargetRecord> m_targets;
    std::unordered_map<uint32_t, uint64_t> m_last_use;
    std::vector<uint32_t> m_free_colour, m_free_depth;
    // Colour targets read back at a render-scale change: made again from guest memory.
    std::unordered_set<uint32_t> m_reload_from_guest;
};

} // namespace gpu
