/*
 * Keeps the records of render targets under a key made from guest address and kind, together with
 * the last frame each address was used and the view numbers still free. A view number leaves its
 * free list through TakeView, travels in the record given to Store and comes back through Forget
 * or ForgetAll.
 */
#include "runtime/gpu/renderer/target_cache.h"

#include <algorithm>

#include "runtime/gpu/texture_header.h"
#include "runtime/kernel/memory.h"

namespace gpu {

TargetCache::Lookup TargetCache::Find(const SurfaceRef& ref, uint8_t kind, uint32_t guest_width,
                                      uint32_t guest_height) {
    Lookup l;
    l.address = memory::PhysicalToVirtual(ref.data);
    SurfaceSize(ref, l.width, l.height);
    l.key = uint64_t{l.address} * 2 + kind;
    if (kind == TARGET_DEPTH && (l.width != guest_width || l.height != guest_height)) {
        // Address and kind fill the low 33 bits, so the size goes above them, width from bit 34
        // and height from bit 48. A 256 x 256 depth surface in a 640 x 480 frame can thus live
        // beside the frame's own depth target at one address.
        l.key |= uint64_t{l.width} << 34 | uint64_t{l.height} << 48;
    }
    if (auto found = m_targets.find(l.key); found != m_targets.end()) {
        l.entry = &found->second;
        l.sameSize = found->second.guestWidth == l.width && found->second.guestHeight == l.height;
    }
    return l;
}

TargetRecord* TargetCache::FindAt(uint32_t address, uint8_t kind) {
    const auto found = m_targets.find(uint64_t{address} * 2 + kind);
    return found == m_targets.end() ? nullptr : &found->second;
}

// Overwrites a record already at the key without giving back its view, so that record has to be
// forgotten first.
TargetRecord& TargetCache::Store(uint64_t key, TargetRecord record) {
    return m_targets[key] = std::move(record);
}

void TargetCache::Forget(TargetRecord* record) {
    // The view is read before the erase, which destroys the record; the caller's pointer is dead
    // afterwards.
    Free(record->kind).push_back(record->viewIndex);
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
        if (&it->second == record) {
            m_targets.erase(it);
            break;
        }
    }
}

void TargetCache::ForgetAll() {
    for (auto& [key, record] : m_targets) {
        Free(record.kind).push_back(record.viewIndex);
    }
    m_targets.clear();
}

bool TargetCache::UsedWithin(uint32_t address, uint64_t frame, uint64_t frames) const {
    const auto use = m_last_use.find(address);
    // An address never marked counts as used at frame 0.
    const uint64_t last = use == m_last_use.end() ? 0 : use->second;
    return frame - last <= frames;
}

std::vector<TargetRecord*> TargetCache::Unused(uint8_t kind, uint64_t frame, uint64_t frames,
                                               size_t most) {
    struct Candidate {
        uint64_t lastUse, key;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, record] : m_targets) {
        if (record.kind != kind) {
            continue;
        }
        const auto use = m_last_use.find(record.address);
        const uint64_t last = use == m_last_use.end() ? 0 : use->second;
        // With `frames` at 600, a target last used at frame 100 first counts as unused at frame
        // 701.
        if (last + frames < frame) {
            candidates.push_back({last, key});
        }
    }
    // Ties go by key, so the choice does not hang on the map's iteration order.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.lastUse != b.lastUse ? a.lastUse < b.lastUse : a.key < b.key;
    });
    std::vector<TargetRecord*> unused;
    for (const Candidate& c : candidates) {
        if (unused.size() == most) {
            break;
        }
        unused.push_back(&m_targets.find(c.key)->second);
    }
    return unused;
}

void TargetCache::ResetViews(uint32_t colour, uint32_t depth) {
    // Taken from the back: view 0 first.
    m_free_colour.clear();
    for (uint32_t i = colour; i-- > 0;) {
        m_free_colour.push_back(i);
    }
    m_free_depth.clear();
    for (uint32_t i = depth; i-- > 0;) {
        m_free_depth.push_back(i);
    }
}

bool TargetCache::TakeView(uint8_t kind, uint32_t& view) {
    std::vector<uint32_t>& free = Free(kind);
    if (free.empty()) {
        return false;
    }
    view = free.back();
    free.pop_back();
    return true;
}

} // namespace gpu
