/*
 * Each case builder seeds one Random, draws the inputs from it, calls a gpu generator for the HLSL
 * text and then predicts whether that text should compile. Pixel cases are judged from the
 * finished key by ReadsFinalInputEarly and BreaksPlacement, vertex programs by scanning the text
 * for constant indexes. ModeFits and DeclaresDot serve both the drawing of texture modes and the
 * later check, so a change to them moves both. All draws of a case share one stream, so adding,
 * removing or reordering a draw changes the values after it for the same seed and index.
 */
#pragma once

// Random shader inputs for the compile sweep and the benchmarks: pixel keys made from random
// device states, random vertex programs and fixed-function keys, each a pure function of an index
// and a seed. Each case knows which of the generators' known failure classes its text falls in.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_keys.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/fixed_function_vertex.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "runtime/gpu/shaders/unstretch.h"
#include "runtime/gpu/shaders/vertex_program.h"

namespace shadertest {

// Failure classes the generators document: text the compiler rejects by design.
enum class Expected {
    // The default, kept when no predictor fires. Fixed-function cases keep it because no predictor
    // looks at them.
    Compiles,
    FinalInputInGeneralStage, // the EF product outside the final combiner, or in E or F
    PlacementRule,            // texture modes naming stages or dot products not yet declared
    ConstantIndexOutOfRange,  // a direct constant index of 192 or more
};

// The default branch stands for ConstantIndexOutOfRange, so a new enumerator needs its own case or
// it is reported under that name.
inline const char* ExpectedName(Expected e) {
    switch (e) {
    case Expected::Compiles:
        return "compiles";
    case Expected::FinalInputInGeneralStage:
        return "final-combiner input in a general stage";
    case Expected::PlacementRule:
        return "texture-mode placement rule broken";
    default:
        return "direct constant index 192 or more";
    }
}

// One generated shader with what is needed to compile and judge it. The profile defaults to the
// pixel one, and the vertex builders replace it.
struct ShaderCase {
    std::string text;
    const char* profile = "ps_5_0";
    Expected expected = Expected::Compiles;
};

// The same seed and the same sequence of calls give the same values.
class Random {
public:
    explicit Random(uint64_t seed) : m_engine(seed) {}
    // Returns 0 to n - 1; n must not be 0.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_engine() % n); }
    // Uses up one draw whatever the outcome.
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    uint32_t Word() { return static_cast<uint32_t>(m_engine()); }

private:
    std::mt19937_64 m_engine;
};

// Modes that read no texture source and need no earlier dot product.
inline bool ModeFits(uint32_t mode, int stage, uint32_t source, const bool dp[4]) {
    // Modes 6, 7 and 9 to 17 read an earlier stage's result, so the source number must be below
    // the stage. At stage 2, source 1 passes and source 2 fails. Stage 0 has nothing before it and
    // can hold none of them.
    const bool reads_source = (mode >= 6 && mode <= 7) || (mode >= 9 && mode <= 17 && mode != 8);
    if (reads_source && static_cast<int>(source) >= stage) {
        return false;
    }
    // dp[s] tells whether stage s declared a dot product. Mode 9 needs one in the stage just
    // before, mode 11 the same but not at stage 3, and modes 12 to 14 need one in both preceding
    // stages. The stage comparison comes first so that dp is not indexed below zero.
    switch (mode) {
    case 9:
        return stage >= 1 && dp[stage - 1];
    case 11:
        return stage >= 1 && stage <= 2 && dp[stage - 1];
    case 12:
    case 13:
    case 14:
        return stage >= 2 && dp[stage - 2] && dp[stage - 1];
    default:
        return true;
    }
}

// True for modes 9 to 14 and 17. Callers store the result after ModeFits has judged the stage, so
// that a stage does not count as its own predecessor.
inline bool DeclaresDot(uint32_t mode) {
    return mode >= 9 && mode <= 17 && mode != 15 && mode != 16;
}

// Bits 16-19 hold the source of stage 2 and bits 20-23 that of stage 3. An inputTexture of
// 0x210000 gives source 1 for stage 2 and source 2 for stage 3. Stage 1 gets 0, the one stage
// before it.
inline uint32_t SourceOf(const gpu::ShaderKey& key, int stage) {
    return stage == 2   ? (key.inputTexture >> 16 & 15)
           : stage == 3 ? (key.inputTexture >> 20 & 15)
                        : 0;
}

// Walks the stages in declaration order, so dp describes only earlier stages at each check, and
// stops at the first broken rule.
inline bool BreaksPlacement(const gpu::ShaderKey& key) {
    bool dp[4] = {};
    for (int s = 0; s < 4; ++s) {
        const uint32_t mode = key.textureModes >> (5 * s) & 31;
        if (!ModeFits(mode, s, SourceOf(key, s), dp)) {
            return true;
        }
        // Mode 11 at stage 2 with stage 3's source set to 2 breaks here, although source 2 would
        // be in order for stage 3 itself.
        if (mode == 11 && static_cast<int>(SourceOf(key, 3)) >= s) {
            return true; // the diffuse mode reads stage 3's source in advance
        }
        dp[s] = DeclaresDot(mode);
    }
    return false;
}

inline bool ReadsFinalInputEarly(const gpu::ShaderKey& key) {
    // The low byte is the stage count. It is capped at 8, as the generator does, so input words of
    // stages that are not emitted cannot count.
    const uint32_t count = (key.combinerCount & 0xFF) > 8 ? 8 : key.combinerCount & 0xFF;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t word : {key.rgbInputs[i], key.alphaInputs[i]}) {
            for (int b = 0; b < 4; ++b) {
                // The low four bits of an input byte are the register, and 15 is the EF product,
                // which does not exist yet in a general stage.
                if ((word >> (8 * b) & 15) == 15) {
                    return true;
                }
            }
        }
    }
    // With both words zero the generator writes the plain fog blend, so there are no final inputs
    // to check.
    if (key.finalInputsABCD == 0 && key.finalInputsEFG == 0) {
        return false;
    }
    // E or F naming the product breaks it, but only where the product is read.
    const bool product_broken =
        (key.finalInputsEFG >> 24 & 15) == 15 || (key.finalInputsEFG >> 16 & 15) == 15;
    // G and the four bytes A to D can read the product. An E or F that names it does no harm until
    // one of them does, so both conditions are needed for a failure.
    bool product_read = (key.finalInputsEFG >> 8 & 15) == 15;
    for (int b = 0; b < 4; ++b) {
        product_read |= (key.finalInputsABCD >> (8 * b) & 15) == 15;
    }
    return product_broken && product_read;
}

// Bits 0-3 are the register, bit 4 picks alpha and bits 5-7 are the input mapping. Registers 14
// (the V1R0 sum) and 15 (the EF product) come up only with rare_percent, half of the time each.
inline uint32_t CombinerByte(Random& r, uint32_t rare_percent) {
    uint32_t reg = r.Below(14);
    if (r.Chance(rare_percent)) {
        reg = 14 + r.Below(2);
    }
    return reg | r.Below(2) << 4 | r.Below(8) << 5;
}

inline uint32_t CombinerWord(Random& r, uint32_t rare_percent) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
        word |= CombinerByte(r, rare_percent) << (8 * b);
    }
    return word;
}

inline ShaderCase RandomPixelCase(uint64_t seed, uint64_t index) {
    // The multiplication keeps neighbouring seeds apart. With a bare sum, seed 1 with index 5 and
    // seed 2 with index 4 would give the same case. Overflow simply wraps, as the type is
    // unsigned.
    Random r(seed * 0x9E3779B97F4A7C15ull + index);
    gpu::DeviceState state;
    std::array<gpu::StageTexture, 4> textures{};
    for (auto& t : textures) {
        t.kind = static_cast<uint8_t>(r.Below(4));
        t.linear = static_cast<uint8_t>(r.Below(2));
        // Depth formats and flags are drawn for 2D textures alone; the other kinds get 0. The zero
        // appears twice in the list below, so half of the 2D textures have no flags.
        t.depthFormat = t.kind == 1 && r.Chance(15) ? static_cast<uint8_t>(1 + r.Below(2)) : 0;
        const uint8_t flags[] = {0, 0, 8, 12};
        t.flags = t.kind == 1 ? flags[r.Below(4)] : 0;
    }
    for (uint32_t s = 0; s < 4; ++s) {
        // Each stage owns a block of 32 state slots, so stage 2 starts at slot 64.
        uint32_t* stage = &state.textureStageStates[s * 32];
        stage[11] = r.Chance(30) ? 4 : 0;
        stage[12] = r.Chance(15) ? r.Below(2) : 2 + r.Below(25);
        stage[13] = r.Below(64);
        stage[14] = r.Below(64);
        stage[15] = r.Below(64);
        stage[16] = r.Below(27);
        stage[17] = r.Below(64);
        stage[18] = r.Below(64);
        stage[19] = r.Below(64);
        stage[20] = r.Below(7);
        stage[21] = r.Chance(30) ? 0x100 : 0;
    }
    state.renderStates[141] = r.Below(2);
    bool point_sprites = false;
    if (r.Chance(50)) {
        auto pixel = std::make_shared<gpu::PixelShader>();
        auto& def = pixel->definition;
        // The count runs from 0 to 9, one past the eight stages filled below, so the cap gets
        // exercised as well. Bits 8, 12 and 16 are independent flags.
        def[53] = r.Below(10) | r.Below(2) << 8 | r.Below(2) << 12 | r.Below(2) << 16;
        for (int i = 0; i < 8; ++i) {
            def[34 + i] = CombinerWord(r, 1);
            def[i] = CombinerWord(r, 1);
            def[45 + i] = r.Word() & 0xFFFFF;
            def[26 + i] = r.Word() & 0xFFFFF;
        }
        // The final combiner may read registers 14 and 15, so its words use a higher rare share
        // than the general stages. The top two bytes of the second word stay at 2 percent, since
        // naming the product there can break the text.
        if (r.Chance(70)) {
            def[8] = CombinerWord(r, 15);
            def[9] = (CombinerByte(r, 2) << 24 | CombinerByte(r, 2) << 16 |
                      CombinerByte(r, 15) << 8 | (r.Below(8) << 5));
        }
        def[55] = r.Word() & 0xFFF;
        def[42] = r.Word() & 0xFFFF;
        // Mostly placements the console allows, sometimes anything.
        const bool free_modes = r.Chance(15);
        // Nine times in ten each source is an earlier stage, 0 or 1 for stage 2 and 0 to 2 for
        // stage 3. Otherwise it can be up to 15.
        uint32_t sources = (r.Chance(90) ? r.Below(2) : r.Below(16)) << 16 |
                           (r.Chance(90) ? r.Below(3) : r.Below(16)) << 20;
        def[56] = sources;
        uint32_t modes = 0;
        bool dp[4] = {};
        for (int s = 0; s < 4; ++s) {
            const uint32_t source = s == 2 ? sources >> 16 & 15 : s == 3 ? sources >> 20 & 15 : 0;
            uint32_t mode = r.Below(32);
            // The first draw covers all 32 modes, the retries only 0 to 17. The try limit keeps
            // the loop finite when few modes fit.
            for (int tries = 0; !free_modes && tries < 50 && !ModeFits(mode, s, source, dp);
                 ++tries) {
                mode = r.Below(18);
            }
            if (!free_modes && !ModeFits(mode, s, source, dp)) {
                // Modes 0 to 4 read no source and need no dot product, so they fit at any stage.
                mode = r.Below(5);
            }
            // Has to follow the final choice of mode, because the next stage's ModeFits reads it.
            dp[s] = DeclaresDot(mode);
            modes |= mode << (5 * s);
        }
        // Constrained modes can still break a rule: ModeFits does not look at stage 3's source for
        // mode 11. BreaksPlacement judges the finished key for that reason.
        state.renderStates[136] = modes;
        state.pixelShader = pixel;
    } else {
        point_sprites = r.Chance(10);
        if (r.Chance(30)) {
            state.vertexShaderHandle = 1;
            state.vertexShader = std::make_shared<gpu::VertexShader>();
            // The shortest program: one four-word instruction with nothing but its end bit set.
            state.vertexShader->program = {0, 0, 0, 1};
        }
    }
    gpu::ShaderKey key;
    gpu::MakeShaderKey(key, state, textures, point_sprites);
    key.unstretch = r.Chance(20) ? 1 : 0;
    ShaderCase c;
    c.text = gpu::MakePixelShader(key);
    // The order decides the label: a key that breaks both rules is reported as a final-input
    // failure. Fixed-function keys skip both checks.
    if (key.usesPixelShader && ReadsFinalInputEarly(key)) {
        c.expected = Expected::FinalInputInGeneralStage;
    } else if (key.usesPixelShader && BreaksPlacement(key)) {
        c.expected = Expected::PlacementRule;
    }
    return c;
}

// A direct constant index c[N] with N >= 192 in the program body. A plain scan: GCC 12's
// uninitialised-use analysis misfires inside std::regex under the sanitizers.
inline bool ReadsConstantOutOfRange(const std::string& text) {
    // Starts at main so that array declarations above it are not taken for reads. Without a main
    // the search finds nothing and the result is false.
    for (size_t at = text.find("c[", text.find("VOut main(")); at != std::string::npos;
         at = text.find("c[", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        // At least one digit followed directly by the bracket is required, so c[200] counts while
        // an index computed at run time is passed over.
        if (end > at + 2 && end < text.size() && text[end] == ']' &&
            std::stoul(text.substr(at + 2, end - at - 2)) >= 192) {
            return true;
        }
    }
    return false;
}

inline uint64_t RandomConversions(Random& r) {
    uint64_t conversions = 0;
    if (r.Chance(50)) {
        for (int reg = 0; reg < 16; ++reg) {
            // Four bits per register, sixteen registers in 64 bits. The cast comes before the
            // shift because register 15 is shifted by 60.
            conversions |= uint64_t(r.Chance(30) ? r.Below(8) : 0) << (4 * reg);
        }
    }
    return conversions;
}

// The raw draws for one vertex program, which RandomProgramCase turns into text.
struct ProgramInput {
    std::vector<uint32_t> program;
    uint32_t mask = 0;
    uint64_t conversions = 0;
    bool unstretch = false;
};

inline ProgramInput RandomProgramInput(uint64_t seed, uint64_t index) {
    Random r(seed * 0xC2B2AE3D27D4EB4Full + index);
    std::vector<uint32_t> program;
    const uint32_t count = 1 + r.Below(24);
    for (uint32_t n = 0; n < count; ++n) {
        // One draw in twenty ranges up to 255, which is where out-of-range constants come from.
        const uint32_t constant = r.Chance(95) ? r.Below(192) : r.Below(256);
        uint32_t w1 = r.Below(8) << 25 | r.Below(16) << 21 | constant << 13 | r.Below(16) << 9 |
                      (r.Word() & 0x1FF);
        uint32_t w2 = r.Word();
        // Temporaries 0-12 exist (12 is the position); keep the operands' registers there.
        w2 = (w2 & 0x0FFFFFFF) | r.Below(13) << 28;
        w2 = (w2 & ~(15u << 13)) | r.Below(13) << 13;
        // The register of operand C is split over two words: the upper two bits go to the bottom
        // of w2, the lower two to the top of w3. Register 11 becomes 2 in w2 and 3 in w3.
        const uint32_t c_temp = r.Below(13);
        w2 = (w2 & ~3u) | c_temp >> 2;
        uint32_t w3 = r.Word() & ~(3u << 30) & ~1u;
        w3 |= (c_temp & 3) << 30;
        // The last instruction must carry the end bit. A few earlier ones get it too, leaving
        // instructions behind the end.
        if (n + 1 == count || r.Chance(3)) {
            w3 |= 1;
        }
        program.insert(program.end(), {0, w1, w2, w3});
    }
    ProgramInput input;
    input.mask = (r.Word() & 0xFFFF) | (r.Chance(80) ? 1 : 0);
    input.conversions = RandomConversions(r);
    input.unstretch = r.Chance(20);
    input.program = std::move(program);
    return input;
}

inline ShaderCase RandomProgramCase(uint64_t seed, uint64_t index) {
    const ProgramInput input = RandomProgramInput(seed, index);
    ShaderCase c;
    c.profile = "vs_5_0";
    c.text = gpu::TranslateVertexProgram(input.program, input.mask, input.conversions);
    if (input.unstretch) {
        c.text = gpu::ApplyUnstretch(std::move(c.text));
    }
    // The text is scanned instead of the instruction words, because a constant field of 192 or
    // more matters only if some operand reads it.
    if (ReadsConstantOutOfRange(c.text)) {
        c.expected = Expected::ConstantIndexOutOfRange;
    }
    return c;
}

inline ShaderCase RandomFixedFunctionCase(uint64_t seed, uint64_t index) {
    Random r(seed * 0x165667B19E3779F9ull + index);
    gpu::FixedFunctionKey key{};
    if (r.Chance(70)) {
        key.lightingBits = 1 | r.Below(8) << 1 | (r.Chance(50) ? r.Below(256) << 8 : 0);
        key.lightKinds = r.Word() & 0xFFFF;
    }
    for (auto& bits : key.texCoordBits) {
        // The field at bit 12 runs from 1 to 4 and is never 0, unlike the other fields, which
        // start at 0.
        bits = r.Below(4) | r.Below(8) << 4 | r.Below(8) << 8 | r.Below(2) << 11 |
               (1 + r.Below(4)) << 12;
    }
    ShaderCase c;
    c.profile = "vs_5_0";
    c.text = gpu::MakeFixedFunctionVertexShader(r.Word() & 0xFFFF, r.Chance(25),
                                                RandomConversions(r), key);
    if (r.Chance(20)) {
        c.text = gpu::ApplyUnstretch(std::move(c.text));
    }
    return c;
}

} // namespace shadertest
