/*
 * Builds an effects image in memory as a reader expects to find it: a header with two counts, an
 * effect count, one 32-byte record and one 8-byte key per effect, then the programs and state
 * segments. BuildEffectsImage takes each program from PlaceholderProgram and scrambles it under
 * that effect's key, and scrambles the whole key table last. Put32 does the little-endian writing
 * and grows the image as needed. StateWords prepares the state segments that callers hand in.
 */
#include "tests/audio/effects_image_fixture.h"

#include <array>

namespace audiotest {
namespace {

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // Writing at the current end appends, and writing further on fills the gap with zeros.
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4, 0);
    }
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The inverse of the descrambling: stored = ((plain ^ k1 ^ stream) + k1 * k2).
void Scramble(std::vector<uint8_t>& bytes, const std::array<uint8_t, 8>& first,
              const std::array<uint8_t, 8>& second) {
    // A fresh keystream per call, so each program and the key table are scrambled from the start
    // of the stream.
    dsound::effect_keys::Keystream stream;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t k1 = first[i % 8];
        const uint8_t k2 = second[i % 8];
        // The product is computed as int and only its low byte survives. A reader undoes it in
        // reverse: subtract k1 * k2, then xor with the stream and k1.
        bytes[i] = static_cast<uint8_t>((bytes[i] ^ k1 ^ stream.Next()) + k1 * k2);
    }
}

} // namespace

std::vector<uint32_t> StateWords(std::initializer_list<std::pair<uint32_t, uint32_t>> fields,
                                 size_t words) {
    std::vector<uint32_t> state(words, 0);
    for (const auto& [offset, value] : fields) {
        // Offsets are in bytes, so 60 lands in word 15. Each must lie below 4 * words.
        state[offset / 4] = value;
    }
    return state;
}

std::string PlaceholderProgram(dsound::EffectKind kind) {
    using dsound::EffectKind;
    switch (kind) {
    case EffectKind::Gain:
        // The explicit length keeps the bytes from the embedded zero on, which count towards the
        // digest: 37 characters of text and 4 more bytes make 41. A plain literal would end at the
        // zero.
        return std::string("BRUX placeholder effect program: gain\0\1\2\3", 41);
    case EffectKind::Mixer:
        return std::string("BRUX placeholder effect program: mixer\0\1\2", 41);
    case EffectKind::Filter:
        return std::string("BRUX placeholder effect program: filter\0\1", 41);
    case EffectKind::Reverb:
        return "BRUX placeholder effect program: I3DL2 reverb";
    case EffectKind::Crosstalk:
        return std::string("BRUX placeholder effect program: crosstalk\0", 43);
    case EffectKind::NotRecognised:
        break;
    }
    return "some other DSP program";
}

std::vector<uint8_t> BuildEffectsImage(const std::vector<FixtureEffect>& effects,
                                       const ImageOptions& options) {
    const size_t n = effects.size();
    std::vector<uint8_t> image(0x800, 0xEE);
    Put32(image, 0x804, options.count_a);
    Put32(image, 0x80C, options.count_b);
    // With the default counts 3 and 5 this is 0x818 + 32 = 0x838, so the records begin at 0x840.
    const size_t count_at = 0x818 + 4 * (size_t{options.count_a} + options.count_b);
    Put32(image, count_at, options.declared_count ? options.declared_count : uint32_t(n));
    Put32(image, count_at + 4, 0xC0FFEE);
    const size_t records = count_at + 8;
    const size_t keys = records + 32 * n;
    // Records and key table get their room first, so that programs and states can be appended
    // behind them at offsets that no longer move.
    image.resize(keys + 8 * n, 0);

    std::vector<uint8_t> key_table;
    for (size_t t = 0; t < n; ++t) {
        std::array<uint8_t, 8> key{};
        for (size_t i = 0; i < 8; ++i) {
            // The step 0x31 is odd, so the first key byte differs for up to 256 effects and a
            // program read with its neighbour's key does not descramble.
            key[i] = static_cast<uint8_t>(0x31 * (t + 1) + 7 * i);
        }
        key_table.insert(key_table.end(), key.begin(), key.end());

        const std::string text = PlaceholderProgram(effects[t].kind);
        std::vector<uint8_t> program(text.begin(), text.end());
        Scramble(program, dsound::effect_keys::FIXED_KEY, key);
        const size_t program_at = image.size();
        image.insert(image.end(), program.begin(), program.end());
        const size_t state_at = image.size();
        for (uint32_t word : effects[t].state) {
            Put32(image, image.size(), word);
        }
        const size_t record = records + 32 * t;
        Put32(image, record, uint32_t(program_at));
        Put32(image, record + 4, uint32_t(program.size()));
        Put32(image, record + 8, uint32_t(state_at));
        Put32(image, record + 12, uint32_t(4 * effects[t].state.size()));
        // Offset 0 points at the 0xEE filler, so a reader that copied from the image instead of
        // clearing would show it.
        Put32(image, record + 16, 0);
        Put32(image, record + 20, 256);        // working memory, given zero-filled
        Put32(image, record + 24, 0xFFFFFF00); // a pair outside the image
        Put32(image, record + 28, 16);
    }
    // Comes after the loop because the programs need the plain keys. The table is scrambled as one
    // run, not key by key.
    Scramble(key_table, dsound::effect_keys::FIXED_KEY, dsound::effect_keys::FIXED_KEY);
    std::copy(key_table.begin(), key_table.end(), image.begin() + keys);
    if (options.cut_key_table) {
        // Drops the last key's final byte, and with it the programs and states stored behind the
        // table.
        image.resize(keys + 8 * n - 1);
    }
    return image;
}

} // namespace audiotest
