#include "runtime/devices/audio/effects.h"

#include "runtime/shell/log.h"

namespace dsound {

namespace {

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
    return 0;
}

void SetI3DL2Reverb(const float*) {
    NoteNotBuilt();
}

std::vector<EffectData>& EffectDataTable() {
    static auto* table = new std::vector<EffectData>;
    return *table;
}

} // namespace dsound
