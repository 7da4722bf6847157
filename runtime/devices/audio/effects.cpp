#include "runtime/devices/audio/effects.h"

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace dsound {

namespace {

// The descriptor of an image without effects: the count, the header word, one empty set of four
// segment pairs.
constexpr uint32_t EMPTY_DESCRIPTOR_BYTES = 8 + 32;

void NoteNotBuilt() {
    LOG_FIRST_FEW(1, 4, "dsound: sound effects are not built yet, ignored");
}

} // namespace

bool HasEffects() {
    return false;
}

void RunEffects(float*, uint32_t) {}

uint32_t ParseEffectsImage(const std::vector<uint8_t>&, const char*, uint32_t) {
    NoteNotBuilt();
    // A game reads through the descriptor it gets, so it gets one without effects, never null.
    const uint32_t descriptor = memory::AllocateSystem(EMPTY_DESCRIPTOR_BYTES, 16);
    if (descriptor == 0) {
        LOG_FIRST_FEW(3, 3, "dsound: no guest memory for an effects descriptor");
        return 0;
    }
    guest::FillBytes(descriptor, 0, EMPTY_DESCRIPTOR_BYTES);
    return descriptor;
}

void SetI3DL2Reverb(const float*) {
    NoteNotBuilt();
}

std::vector<EffectData>& EffectDataTable() {
    static auto* table = new std::vector<EffectData>;
    return *table;
}

} // namespace dsound
