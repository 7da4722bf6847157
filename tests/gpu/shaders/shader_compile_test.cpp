/*
 * Compiles the generated shader text to SPIR-V and reads the module back to check what the text
 * alone cannot show: constant offsets, resource bindings, and input and output locations.
 * CompileOk does the compiling and reports failures, SpirvModule exposes names, members and
 * decorations by id, and the tests compare these with the constants the runtime uses. Several
 * tests put shaders of different stages side by side, because the stages must agree on one layout.
 * The last two tests cover plain compilation and the failure path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "host/hlsl_compiler/hlsl_compiler.h"
#include "runtime/gpu/shaders/fixed_function_vertex.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "runtime/gpu/shaders/point_sprite.h"
#include "runtime/gpu/shaders/stage_interface.h"
#include "runtime/gpu/shaders/unstretch.h"
#include "runtime/gpu/shaders/vertex_program.h"
#include "tests/gpu/shaders/microcode.h"
#include "tests/gpu/shaders/spirv_reader.h"

namespace {

namespace compiler = host::hlsl_compiler;
using shadertest::SpirvModule;

gpu::ShaderKey ZeroKey() {
    gpu::ShaderKey key;
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    return key;
}

// Prints the compiler's message and the whole text on failure. It uses EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value, so callers still get the result
// of a failed compile.
compiler::Result CompileOk(const std::string& text, const char* profile) {
    compiler::Result result = compiler::Compile(text, "main", profile);
    EXPECT_TRUE(result.ok) << result.message << "\n" << text;
    return result;
}

// The struct type whose OpName is `name`.
uint32_t StructNamed(const SpirvModule& module, const char* name) {
    // Other ids can carry the same name, so only one with recorded members is accepted. 0 means
    // not found, which is unambiguous because SPIR-V ids start at 1.
    for (const auto& [id, text] : module.names) {
        if (text == name && module.members.count(id)) {
            return id;
        }
    }
    return 0;
}

TEST(ShaderCompile, DrawConstantsSitAtTheirOffsets) {
    gpu::ShaderKey key = ZeroKey();
    key.stages[0].colorOp = 1;
    // The pixel and the vertex shader declare the same block, so both are held against one table.
    // A member moved in one stage alone would make that stage read the wrong constants.
    for (const auto& [text, profile] :
         {std::pair{gpu::MakePixelShader(key), "ps_5_0"},
          std::pair{gpu::MakeFixedFunctionVertexShader(1, false, 0, gpu::FixedFunctionKey{}),
                    "vs_5_0"}}) {
        const compiler::Result result = CompileOk(text, profile);
        const SpirvModule module(result.spirv);
        const uint32_t dc = StructNamed(module, "DC");
        ASSERT_NE(dc, 0u) << profile;
        struct Member {
            const char* name;
            uint32_t offset;
        };
        namespace o = gpu::dc_offset;
        // The order matters, as entry m is compared with member m of the block. The size check
        // before the loop catches a member added to the shader but not to this table.
        const Member expected[] = {
            {"surf", o::SURF},       {"fogp", o::FOGP},       {"fogcolor", o::FOGCOLOR},
            {"misc", o::MISC},       {"pc", o::PC},           {"tfactor", o::TFACTOR},
            {"texsize", o::TEXSIZE}, {"bumpmat", o::BUMPMAT}, {"bumplum", o::BUMPLUM},
            {"wvp", o::WVP},         {"ext", o::EXT},         {"spread", o::SPREAD},
            {"wv", o::WV},           {"wvn", o::WVN},         {"tm", o::TM},
            {"mat", o::MAT},         {"amb", o::AMB},         {"lt", o::LT},
            {"rtshift", o::RTSHIFT}, {"pts", o::PTS},         {"ptscale", o::PTSCALE},
        };
        const auto& names = module.members.at(dc);
        ASSERT_EQ(names.size(), std::size(expected));
        for (uint32_t m = 0; m < std::size(expected); ++m) {
            EXPECT_EQ(names.at(m), expected[m].name);
            EXPECT_EQ(module.offsets.at(dc).at(m), expected[m].offset) << expected[m].name;
        }
        // ptscale is the last member and takes 16 bytes, so the block must end right after it.
        EXPECT_EQ(o::PTSCALE + 16, o::SIZE);
    }
}

TEST(ShaderCompile, RegisterClassesGetSeparateBindings) {
    gpu::ShaderKey key = ZeroKey();
    // One texture of each sort: 2D, 2D with a depth format and therefore a comparison sampler, 3D
    // and cube.
    key.stageTextures[0] = {1, 0, 0, 0};
    key.stageTextures[1] = {1, 0, 1, 0};
    key.stageTextures[2] = {2, 0, 0, 0};
    key.stageTextures[3] = {3, 0, 0, 0};
    for (int s = 0; s < 4; ++s) {
        // Operation 4 multiplies the stage's texture by the running colour, so each lookup affects
        // the output.
        key.stages[s].colorOp = 4;
        key.stages[s].colorArg1 = 2;
        key.stages[s].colorArg2 = 1; // chained through cur, so no lookup is optimised away
    }
    const SpirvModule module(CompileOk(gpu::MakePixelShader(key), "ps_5_0").spirv);
    for (int s = 0; s < 4; ++s) {
        const uint32_t tex = module.Named("tex" + std::to_string(s));
        const uint32_t smp = module.Named("smp" + std::to_string(s));
        ASSERT_NE(tex, 0u);
        ASSERT_NE(smp, 0u);
        // Registers t0 and s0 share the number 0 in HLSL, but SPIR-V has one number space for
        // bindings. The two shifts keep textures and samplers apart.
        EXPECT_EQ(module.bindings.at(tex), compiler::TEXTURE_BINDING_SHIFT + s);
        EXPECT_EQ(module.bindings.at(smp), compiler::SAMPLER_BINDING_SHIFT + s);
    }
    EXPECT_EQ(module.bindings.at(module.Named("")), 1u); // the DC block itself is unnamed
}

TEST(ShaderCompile, VertexInputLocationsFollowRegisterRank) {
    // Registers 0, 3 and 9, one of them converted: locations 0, 1, 2.
    for (uint64_t conversions : {0ull, 4ull << 12}) {
        const std::string text = gpu::MakeFixedFunctionVertexShader(
            0x0209, false, conversions, gpu::FixedFunctionKey{0, 0, {0x1000, 0, 0, 0}});
        const SpirvModule module(CompileOk(text, "vs_5_0").spirv);
        std::map<uint32_t, uint32_t> by_register;
        for (const auto& [id, location] : module.locations) {
            const auto name = module.names.find(id);
            // Storage class 1 is Input in SPIR-V. Outputs have locations as well and would
            // otherwise get mixed in.
            if (module.storage.count(id) && module.storage.at(id) == 1 &&
                name != module.names.end()) {
                // The register number is what follows the last ".v" in the name, so a name ending
                // in ".v9" gives 9.
                const size_t v = name->second.rfind(".v");
                ASSERT_NE(v, std::string::npos) << name->second;
                by_register[std::stoul(name->second.substr(v + 2))] = location;
            }
        }
        EXPECT_EQ(by_register, (std::map<uint32_t, uint32_t>{{0, 0}, {3, 1}, {9, 2}}))
            << conversions;
    }
}

// Interface locations by member name ("i.tc0" and "@entryPointOutput.tc0" both give "tc0").
std::map<std::string, uint32_t> InterfaceLocations(const SpirvModule& module, uint32_t storage) {
    std::map<std::string, uint32_t> found;
    for (const auto& [id, location] : module.locations) {
        const auto name = module.names.find(id);
        if (module.storage.count(id) && module.storage.at(id) == storage &&
            name != module.names.end()) {
            // A name without a dot is kept whole, because npos + 1 wraps round to 0.
            found[name->second.substr(name->second.rfind('.') + 1)] = location;
        }
    }
    return found;
}

TEST(ShaderCompile, StagesAgreeOnInterfaceLocations) {
    // SPIR-V's own numbers for these storage classes.
    constexpr uint32_t INPUT = 1, OUTPUT = 3;
    // One instruction that copies input 0 to output 0 with all four components and ends the
    // program. Swizzle 0x1B keeps x, y, z and w in order.
    shadertest::Instruction move;
    move.mac = 1;
    move.a = {2, 0, false, 0x1B};
    move.outMask = 15;
    move.outRegister = true;
    move.end = true;
    // A pixel shader that reads every interpolant: both colour pairs, all four coordinates.
    gpu::ShaderKey key = ZeroKey();
    // Needed for the back colours b0 and b1 to be read at all; a single-sided shader uses only d0
    // and d1.
    key.twoSidedLighting = 1;
    for (int s = 0; s < 4; ++s) {
        key.stages[s] = {4, 2, 1, 0, 2, 2, 0, 0, 1};
        key.stageTextures[s] = {1, 0, 0, 0};
    }
    for (const bool unstretch : {false, true}) {
        key.unstretch = unstretch ? 1 : 0;
        const SpirvModule pixel(CompileOk(gpu::MakePixelShader(key), "ps_5_0").spirv);
        const auto wanted = InterfaceLocations(pixel, INPUT);
        // Nine members are two front colours, two back colours, four coordinates and fogamt.
        // Unstretch adds e as the tenth.
        EXPECT_EQ(wanted.size(), unstretch ? 10u : 9u);
        EXPECT_EQ(wanted.count("e"), unstretch ? 1u : 0u);
        for (std::string vertex :
             {gpu::TranslateVertexProgram(move.Words(), 1, 0),
              gpu::MakeFixedFunctionVertexShader(1, false, 0, gpu::FixedFunctionKey{})}) {
            if (unstretch) {
                // The pixel key's flag adds e to the pixel input, so the vertex text needs the
                // matching rewrite or nothing would write e.
                vertex = gpu::ApplyUnstretch(vertex);
            }
            const auto written =
                InterfaceLocations(SpirvModule(CompileOk(vertex, "vs_5_0").spirv), OUTPUT);
            // Stages are linked by location, not by name, so equal names at different locations
            // would hand over the wrong values. The loop runs over what the pixel shader reads;
            // the vertex shader may write more.
            for (const auto& [member, location] : wanted) {
                ASSERT_EQ(written.count(member), 1u) << member;
                EXPECT_EQ(written.at(member), location) << member;
            }
        }
        // The point geometry shader passes the same structure through (without e).
        if (!unstretch) {
            const SpirvModule geometry(
                CompileOk(gpu::MakePointSpriteGeometryShader(), "gs_5_0").spirv);
            const auto passed = InterfaceLocations(geometry, OUTPUT);
            for (const auto& [member, location] : wanted) {
                ASSERT_EQ(passed.count(member), 1u) << member;
                EXPECT_EQ(passed.at(member), location) << member;
            }
        }
    }
}

TEST(ShaderCompile, EveryStageFrameCompiles) {
    shadertest::Instruction move;
    move.mac = 1;
    move.a = {2, 0, false, 0x1B};
    move.outMask = 15;
    move.outRegister = true;
    move.end = true;
    const std::string program = gpu::TranslateVertexProgram(move.Words(), 1, 0);
    CompileOk(program, "vs_5_0");
    CompileOk(gpu::ApplyUnstretch(program), "vs_5_0");
    // No input registers and the second argument set, a combination the other tests here leave
    // out.
    CompileOk(gpu::MakeFixedFunctionVertexShader(0, true, 0, gpu::FixedFunctionKey{}), "vs_5_0");
    CompileOk(gpu::MakePointSpriteGeometryShader(), "gs_5_0");
    gpu::ShaderKey key = ZeroKey();
    key.unstretch = 1;
    CompileOk(gpu::MakePixelShader(key), "ps_5_0");
    // The shader itself is valid HLSL, so the failure must come from the unsupported profile.
    EXPECT_FALSE(compiler::Compile("float4 main() : SV_Target { return 0; }", "main", "ps_4_0").ok);
}

TEST(ShaderCompile, BrokenTextFailsWithAMessage) {
    // A failed compile must leave no SPIR-V behind, and its message has to name the unknown
    // identifier so that the cause can be found.
    const compiler::Result result =
        compiler::Compile("float4 main() : SV_Target { return undefinedThing; }", "main", "ps_5_0");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.spirv.empty());
    EXPECT_NE(result.message.find("undefinedThing"), std::string::npos);
}

} // namespace
