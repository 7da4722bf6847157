/*
 * Turns a downloaded effects image into guest memory the game can use and into the stages that
 * imitate its DSP programs. Parsing finds the effect records, allocates a descriptor and four
 * segments per effect, and copies in the initial state segments. Only then does it take the
 * DirectSound lock, replace the effect data table and have the stages rebuilt from the same image.
 * Each program is unscrambled with its own key and identified by digest, so effect number, table
 * entry and stage share one index.
 */
#include "runtime/devices/audio/effects.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "runtime/devices/audio/effect_keys.h"
#include "runtime/devices/audio/effect_stages.h"
#include "runtime/devices/audio/i3dl2_reverb.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace dsound {
namespace {

// Counts A and B are in units of four bytes and push the effect count, and everything after it,
// further into the image. EFFECT_COUNT_AT is its place when both are 0.
constexpr uint64_t COUNT_A_AT = 0x804;
constexpr uint64_t COUNT_B_AT = 0x80C;
constexpr uint64_t EFFECT_COUNT_AT = 0x818;
// Bounds the work one image can ask for: at most 64 * 4 = 256 segment allocations.
constexpr uint32_t MAX_EFFECTS = 64;
constexpr uint64_t RECORD_BYTES = 32;
constexpr uint64_t KEY_BYTES = 8;
constexpr uint32_t SEGMENTS = 4;
constexpr uint32_t STATE_SEGMENT = 1;
constexpr uint32_t MIN_SEGMENT_BYTES = 64;
constexpr uint32_t ALIGNMENT = 16;

// Indexed by the numeric value of EffectKind, so the order here must follow the enum.
constexpr std::array<const char*, 6> KIND_NAMES = {"not reproduced", "gain",   "mixer",
                                                   "filter",         "reverb", "crosstalk"};

// The u32 at `offset` when all of it lies in the image (64-bit offsets: counts cannot wrap).
bool ReadField(std::span<const uint8_t> image, uint64_t offset, uint32_t& value) {
    // Testing the offset first keeps the subtraction from wrapping. In a 10-byte image, offset 6
    // is the last that passes.
    if (offset > image.size() || image.size() - offset < 4) {
        return false;
    }
    value = uint32_t{image[offset]} | uint32_t{image[offset + 1]} << 8 |
            uint32_t{image[offset + 2]} << 16 | uint32_t{image[offset + 3]} << 24;
    return true;
}

// Relies on ReadField leaving the value untouched when it fails.
uint32_t FieldOr0(std::span<const uint8_t> image, uint64_t offset) {
    uint32_t value = 0;
    ReadField(image, offset, value);
    return value;
}

bool InImage(std::span<const uint8_t> image, uint64_t offset, uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

// The first offset and size pair of a record locates the program. Unscrambling works on a copy
// because the image is read-only here.
EffectKind Recognise(std::span<const uint8_t> image, uint64_t record,
                     std::span<const uint8_t, 8> key) {
    const uint32_t offset = FieldOr0(image, record);
    const uint32_t size = FieldOr0(image, record + 4);
    if (size == 0 || !InImage(image, offset, size)) {
        return EffectKind::NotRecognised;
    }
    std::vector<uint8_t> program(image.begin() + offset, image.begin() + offset + size);
    effect_keys::Descramble(program, effect_keys::FIXED_KEY, key);
    return effect_keys::KindOfDigest(effect_keys::ProgramDigest(program));
}

} // namespace

std::vector<EffectData>& EffectDataTable() {
    static auto* table = new std::vector<EffectData>;
    return *table;
}

void DescribeEffects(std::span<const uint8_t> image, uint64_t count_offset,
                     const std::vector<uint32_t>& state_addresses, int32_t reverb_index) {
    EffectStages& all = Stages();
    // The old stages go before the image is checked, so an image too short for its key table
    // leaves no effects running instead of stale ones.
    all.stages.clear();
    all.memory.Clear();
    all.reverb_index = reverb_index;
    ResetReverb();
    const uint64_t n = state_addresses.size();
    const uint64_t records = count_offset + 8;
    // One 8-byte key per effect follows the records. With records at 0x834 and two effects, the
    // keys start at 0x834 + 64 = 0x874.
    const uint64_t keys = records + RECORD_BYTES * n;
    if (!InImage(image, 0, keys + KEY_BYTES * n)) {
        return;
    }
    std::vector<uint8_t> key_table(image.begin() + keys, image.begin() + keys + KEY_BYTES * n);
    effect_keys::Descramble(key_table, effect_keys::FIXED_KEY, effect_keys::FIXED_KEY);

    std::string summary;
    bool any_recognised = false;
    for (uint64_t t = 0; t < n; ++t) {
        const std::span<const uint8_t, 8> key(key_table.data() + KEY_BYTES * t, 8);
        const EffectKind kind = Recognise(image, records + RECORD_BYTES * t, key);
        any_recognised = any_recognised || kind != EffectKind::NotRecognised;
        // Unrecognised programs get a stage too, which keeps stage t matched to effect t.
        all.stages.push_back({kind, state_addresses[t], {}});
        char entry[48];
        std::snprintf(entry, sizeof entry, " %u %s,", static_cast<unsigned>(t),
                      KIND_NAMES[static_cast<size_t>(kind)]);
        summary += entry;
    }
    logMessage(4, "dsound: effects image, reverb %d, effects%s", reverb_index, summary.c_str());
    // Reproducing none of an image's programs would leave the main mixbins to stages that do
    // nothing: the game is better heard without effects.
    if (!any_recognised) {
        all.stages.clear();
    }
}

uint32_t ParseEffectsImage(const std::vector<uint8_t>& image, const char* name,
                           uint32_t location_address) {
    const std::span<const uint8_t> bytes(image);
    const uint64_t k = 4 * (uint64_t{FieldOr0(bytes, COUNT_A_AT)} + FieldOr0(bytes, COUNT_B_AT));
    // With A = 2 and B = 3, k is 20 and the effect count sits at 0x818 + 20 = 0x82C.
    const uint64_t count_offset = EFFECT_COUNT_AT + k;
    const uint32_t count = std::min(FieldOr0(bytes, count_offset), MAX_EFFECTS);
    const uint32_t header = FieldOr0(bytes, count_offset + 4);
    logMessage(1, "dsound: effects image %s, %u effects", name, count);

    // An empty image still gets room for one record: 40 bytes for 0 effects, 72 for 2.
    const uint32_t descriptor_bytes = 8 + 32 * std::max(count, 1u);
    const uint32_t descriptor = memory::AllocateSystem(descriptor_bytes, ALIGNMENT);
    if (descriptor == 0) {
        LOG_FIRST_FEW(8, 3, "dsound: no guest memory for the effects image descriptor");
        return 0;
    }
    guest::FillBytes(descriptor, 0, descriptor_bytes);
    guest::Write32(descriptor, count);
    guest::Write32(descriptor + 4, header);

    std::vector<EffectData> table;
    std::vector<uint32_t> states;
    for (uint32_t t = 0; t < count; ++t) {
        for (uint32_t i = 0; i < SEGMENTS; ++i) {
            const uint64_t pair = count_offset + 8 + RECORD_BYTES * t + 8 * i;
            const uint32_t offset = FieldOr0(bytes, pair);
            const uint32_t size = InImage(bytes, pair, 8) ? FieldOr0(bytes, pair + 4) : 0;
            // A segment without memory keeps its size; the effect data calls then refuse it.
            const uint32_t address =
                memory::AllocateSystem(std::max(size, MIN_SEGMENT_BYTES), ALIGNMENT);
            if (address != 0) {
                guest::FillBytes(address, 0, std::max(size, MIN_SEGMENT_BYTES));
                if (i == STATE_SEGMENT && InImage(bytes, offset, size)) {
                    guest::WriteBytes(address, bytes.data() + offset, size);
                }
            } else {
                LOG_FIRST_FEW(8, 3, "dsound: no guest memory for a %u-byte effect segment", size);
            }
            // Effect 1, segment 1 has its address at descriptor + 48 and its size at descriptor +
            // 52.
            guest::Write32(descriptor + 8 + 32 * t + 8 * i, address);
            guest::Write32(descriptor + 12 + 32 * t + 8 * i, size);
            if (i == STATE_SEGMENT) {
                table.push_back({address, size});
                states.push_back(address);
            }
        }
    }
    // An unreadable location falls back to 0xFFFFFFFF, which casts to the same -1 as no location
    // at all.
    const int32_t reverb_index =
        location_address != 0
            ? static_cast<int32_t>(guest::ReadOr<uint32_t>(location_address, 0xFFFFFFFF))
            : -1;

    // Table and stages change under one hold of the lock, so the mixer cannot see one without the
    // other.
    Guard lock(Lock());
    EffectDataTable() = std::move(table);
    DescribeEffects(bytes, count_offset, states, reverb_index);
    return descriptor;
}

} // namespace dsound
