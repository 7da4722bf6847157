// State, target and shader hooks: the state block, the title's variables and the reference
// routines' order.

#include <gtest/gtest.h>

#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/shader_hooks.h"
#include "tests/gpu/d3d/hook_fixture.h"

namespace gpu::testing {
namespace {

class StateHooks : public HookTest {
protected:
    // Must give the same text as the fixture's routines write, since the lists are compared as
    // strings.
    std::string Ref(const char* what, uint32_t header) {
        char line[32];
        std::snprintf(line, sizeof line, "%s %08X", what, header);
        return line;
    }
    const DeviceState& state = *DeviceStateBlock();
};

// The method table decides where a state goes. An entry sends the value to that method and leaves
// the state table alone, while a zero entry sends it to the state table. The guest array gets the
// value in both cases.
TEST_F(StateHooks, RenderStatesGoToTheMethodOrTheStateTableAndTheGuestArray) {
    // The variables start as zeros, so state 91 is given a method here and state 92 is left
    // without one.
    Put(vars.renderStateMethods + 4 * 91, 0x0354u);
    Call(d3d::HookSetRenderState, {91, 0xAB});
    EXPECT_EQ(state.Method(0x354), 0xABu);
    EXPECT_EQ(state.renderStates[91], 0u);
    EXPECT_EQ(Get<uint32_t>(vars.renderStates + 4 * 91), 0xABu);
    Call(d3d::HookSetRenderState, {92, 0xCD});
    EXPECT_EQ(state.renderStates[92], 0xCDu);
    // A full copy, so that a write to any method by state 166 shows up in the comparison.
    const DeviceState before = state;
    Call(d3d::HookSetRenderState, {166, 0xEF});
    EXPECT_EQ(std::memcmp(&before.methods, &state.methods, sizeof state.methods), 0);
    // The state number is fixed in the template argument, so the value is the one thing on the
    // stack.
    Call(d3d::HookSetRenderStateAt<143>, {5});
    EXPECT_EQ(state.renderStates[143], 5u);
    EXPECT_EQ(Get<uint32_t>(vars.renderStates + 4 * 143), 5u);
    // Nothing is on the stack here: the method comes in ecx and the value in edx.
    Call(d3d::HookSetRegisterState, {}, 0x1234, 77);
    EXPECT_EQ(state.Method(0x1234), 77u);
}

TEST_F(StateHooks, TexturesAndTargetsAreReferencedNewBeforeOldIsReleased) {
    CreateDevice();
    const uint32_t data = Contiguous(4096);
    const uint32_t a = Header(data, FormatWord(0x06, 4, 4));
    const uint32_t b = Header(data, FormatWord(0x06, 4, 4));
    RoutineCalls().clear();
    Call(d3d::HookSetTexture, {4, a}); // stage 4 is stage 0
    Call(d3d::HookSetTexture, {0, a});
    Call(d3d::HookSetTexture, {0, b});
    // The first call finds an empty stage and has nothing to release. The second sets the same
    // texture again, and adding before releasing keeps its count from touching zero on the way.
    // The third replaces a by b.
    EXPECT_EQ(RoutineCalls(),
              (std::vector<std::string>{Ref("add", a), Ref("add", a), Ref("release", a),
                                        Ref("add", b), Ref("release", a)}));
    EXPECT_EQ(state.textures[0], b);
    // Masked, so that other dirty bits may be set as well.
    EXPECT_EQ(Get<uint32_t>(vars.dirtyFlags) & 0x4800, 0x4800u);

    const uint32_t colour =
        Header(data, FormatWord(0x12, 0, 0), SizeWord(320, 200, 1280), 0x00050001);
    // Read before the hook overwrites both variables, as these are the headers expected to be
    // released.
    const uint32_t old_colour = Get<uint32_t>(vars.colourTarget);
    const uint32_t old_depth = Get<uint32_t>(vars.depthTarget);
    RoutineCalls().clear();
    Call(d3d::HookSetRenderTarget, {colour, 0});
    // The null depth adds no reference, but the old depth buffer is still released.
    EXPECT_EQ(RoutineCalls(),
              (std::vector<std::string>{Ref("add", colour), Ref("release", old_colour),
                                        Ref("release", old_depth)}));
    EXPECT_EQ(state.viewport.width, 320u);
    EXPECT_EQ(state.viewport.height, 200u);
    EXPECT_EQ(state.depthTarget.header, 0u);
    // A null colour keeps the target and still resets the viewport; the other hook removes it.
    Call(d3d::HookSetRenderTarget, {0, 0});
    EXPECT_EQ(state.colourTarget.header, colour);
    Call(d3d::HookSetRenderTargetOnly, {0, 0, 0});
    EXPECT_EQ(state.colourTarget.header, 0u);
}

// The title's variable becomes null while the state block goes on with a copy, so draws still find
// a palette for the stage.
TEST_F(StateHooks, ANullPaletteLeavesTheStageACopyOfTheOldOne) {
    const uint32_t palette = Header(Contiguous(4096), 0, 0, 0x00030001);
    Call(d3d::HookSetPalette, {1, palette});
    EXPECT_EQ(state.palettes[1], palette);
    Call(d3d::HookSetPalette, {1, 0});
    EXPECT_EQ(Get<uint32_t>(vars.stagePalettes + 4), 0u);
    const uint32_t copy = state.palettes[1];
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, palette);
    EXPECT_EQ(std::memcmp(At(copy + 4), At(palette + 4), 8), 0) << "Data and Lock";
    // The palette's word starts at 0x00030001 and rises to 0x00030002 when set. The copy is taken
    // then, and the release brings the original back to 0x00030001, one below the copy.
    EXPECT_EQ(Get<uint32_t>(copy), Get<uint32_t>(palette) + 1) << "Common before the release";
    // Searching backwards from position 0 tests for a prefix. The address is the return address
    // the fixture pushes for its calls.
    EXPECT_EQ(log.back().rfind("d3d: SetPalette(1, NULL) from 00011FF0", 0), 0u) << log.back();
}

TEST_F(StateHooks, TransformsViewportAndClipPlanes) {
    const uint32_t matrix = Contiguous(4096);
    for (uint32_t i = 0; i < 16; ++i) {
        Put(matrix + 4 * i, static_cast<float>(i));
    }
    struct Case {
        uint32_t index, slot;
    };
    // The title's index and the state block's slot differ: 0 and 1 go to 2 and 3, 2 goes to 16,
    // and 6 and 9 go to 256 and 259. The guest array is addressed by the index, with 64 bytes for
    // a matrix and the last element at offset 60.
    for (const Case& c : {Case{0, 2}, Case{1, 3}, Case{2, 16}, Case{6, 256}, Case{9, 259}}) {
        Call(d3d::HookSetTransform, {c.index, matrix});
        EXPECT_EQ(state.transforms[c.slot][15], 15.0f) << c.index;
        EXPECT_EQ(Get<float>(vars.transforms + 64 * c.index + 60), 15.0f);
    }
    const uint32_t rects = Contiguous(4096);
    // Twelve rectangles are asked for and eight are kept.
    Call(d3d::HookSetScissors, {12, 0, rects});
    EXPECT_EQ(state.scissorCount, 8u);
    const uint32_t viewport = Contiguous(4096);
    const uint32_t words[6] = {10, 20, 300, 200, 0, 0x3F800000};
    Write(viewport, words, sizeof words);
    Call(d3d::HookSetViewport, {viewport});
    // Setting a viewport also drops the scissors set just before.
    EXPECT_EQ(state.scissorCount, 0u);
    // The centre of the viewport: x is 10 and half the width of 300 is 150.
    EXPECT_EQ(state.vertexConstants[59][0], 10 + 150.0f);
    EXPECT_EQ(Get<uint32_t>(vars.viewport + 8), 300u);

    const uint32_t one = 0x3F800000, two = 0x40000000;
    // Flags 5 include a bit beyond the two planes, and the call fails with the invalid call code.
    EXPECT_EQ(Call(d3d::HookSetDepthClipPlanes, {one, two, 5}), 0x8876086Cu);
    EXPECT_EQ(Call(d3d::HookSetDepthClipPlanes, {one, two, 1}), 0u);
    EXPECT_EQ(state.depthClipPlaneMask, 1u);
    // Flag 1 ends up as bit 1 of the title's word, value 2, while the state block's mask keeps it
    // as 1.
    EXPECT_EQ(Get<uint32_t>(vars.depthClipFlags) & 3, 2u) << "the bits are exchanged";
    Call(d3d::HookSetDepthClipPlanes, {one, two, 3});
    EXPECT_EQ(state.depthClipPlaneMask, 0u);
}

// The program has ten instructions of four words. The values 0x100 + 2 * i are even, so bit 0 is
// set in the very last word alone and marks the end there.
TEST_F(StateHooks, VertexShaderHandlesProgramsAndSlots) {
    const uint32_t declaration = Contiguous(4096);
    const uint32_t decl[2] = {0x20000000, 0xFFFFFFFF};
    Write(declaration, decl, sizeof decl);
    const uint32_t program = Contiguous(4096);
    Put(program, (10u << 16) | 0x2078);
    for (uint32_t i = 0; i < 40; ++i) {
        Put(program + 4 + 4 * i, i == 39 ? 1u : 0x100u + 2 * i); // bit 0 of word 4: the last
    }
    const uint32_t out = Contiguous(4096);
    Call(d3d::HookCreateVertexShader, {declaration, program, out, 0});
    const uint32_t first = Get<uint32_t>(out);
    Call(d3d::HookCreateVertexShader, {declaration, program, out, 0});
    const uint32_t second = Get<uint32_t>(out);
    // Bit 0 tells a created shader from a plain vertex format such as 0x152, which is even.
    // Creating the same program twice still gives two handles.
    EXPECT_EQ(first & 1, 1u);
    EXPECT_NE(first, second);
    ASSERT_TRUE(d3d::FindVertexShader(first));
    EXPECT_EQ(d3d::FindVertexShader(first)->program.size(), 40u);

    // The size protocol: ask with no buffer, then with a buffer of that size.
    const uint32_t size_word = Contiguous(4096), buffer = Contiguous(4096);
    EXPECT_EQ(Call(d3d::HookGetVertexShaderProgram, {first, 0, size_word}), 0u);
    EXPECT_EQ(Get<uint32_t>(size_word), 4u + 160);
    // 100 is less than the 164 needed, so the call fails. The hook puts the needed size in the
    // word, which is why the identical call after it succeeds.
    Put(size_word, 100u);
    EXPECT_EQ(Call(d3d::HookGetVertexShaderProgram, {first, buffer, size_word}), 0x88760867u);
    EXPECT_EQ(Call(d3d::HookGetVertexShaderProgram, {first, buffer, size_word}), 0u);
    EXPECT_EQ(Get<uint32_t>(buffer), (10u << 16) | 0x2078);

    Call(d3d::HookSetVertexShader, {0x152});
    EXPECT_EQ(state.vertexShader, nullptr);
    // A valid shader is set first, so the null after using the deleted handle proves that the
    // unknown handle cleared it.
    Call(d3d::HookSetVertexShader, {first});
    EXPECT_EQ(state.vertexShader, d3d::FindVertexShader(first));
    Call(d3d::HookDeleteVertexShader, {second});
    Call(d3d::HookSetVertexShader, {second});
    EXPECT_EQ(state.vertexShader, nullptr);
    EXPECT_NE(log.back().find("SetVertexShader with unknown handle"), std::string::npos);

    // Ten instructions at slot 130 load six; a program at slot 0 ends at its last instruction.
    Call(d3d::HookSetVertexShader, {first});
    // Slots 130 to 135 are the last six, so the four instructions beyond them are left out.
    Call(d3d::HookLoadProgram, {program, 130});
    Call(d3d::HookLoadProgram, {program, 0});
    Call(d3d::HookSelectProgram, {0, 0});
    ASSERT_TRUE(state.vertexShader);
    EXPECT_EQ(state.vertexShader->program.size(), 40u);
    const auto selected = state.vertexShader;
    // Setting the first shader again restores the layout used for the earlier selection, so the
    // second one can give back the same object.
    Call(d3d::HookSetVertexShader, {first});
    Call(d3d::HookSelectProgram, {0, 0});
    EXPECT_EQ(state.vertexShader, selected) << "the same program and layout: the same object";
    // A program header whose count runs past committed memory reads only what fits.
    const uint32_t tail = Contiguous(4096) + 4096 - 8;
    // The header claims 0xFFFF instructions, yet only 4 bytes follow it in the page, less than one
    // instruction of 16 bytes.
    Put(tail, 0xFFFF0000u | 0x2078);
    Call(d3d::HookLoadProgram, {tail, 135});
}

TEST_F(StateHooks, PixelShadersFillTheCombinerMethods) {
    const uint32_t definition = Contiguous(4096);
    for (uint32_t i = 0; i < 60; ++i) {
        // Each word carries its own index, so a value found in the state names the word it came
        // from: 0x1009 is word 9.
        Put(definition + 4 * i, 0x1000 + i);
    }
    const uint32_t out = Contiguous(4096);
    Call(d3d::HookCreatePixelShader, {definition, out});
    Call(d3d::HookSetPixelShader, {Get<uint32_t>(out)});
    ASSERT_TRUE(state.pixelShader);
    EXPECT_EQ(state.Method(0x260), 0x1000u);
    EXPECT_EQ(state.Method(0x28C), 0x1009u);
    EXPECT_EQ(state.Method(0x1E78), 0x1000u + 56);
    EXPECT_EQ(state.renderStates[136], 0x1000u + 54);
    // A title-made shader: a changed definition gives a new object.
    const uint32_t handle = Contiguous(4096);
    // The handle is a block of guest memory here, with the pointer to the definition at offset 8.
    Put(handle + 8, definition);
    Call(d3d::HookSetPixelShader, {handle});
    const auto made = state.pixelShader;
    // The handle and the definition's address stay the same and only the content changes, so the
    // hook has to look at the words to notice it.
    Put(definition, 7u);
    Call(d3d::HookSetPixelShader, {handle});
    EXPECT_NE(state.pixelShader, made);
    EXPECT_EQ(state.pixelShader->definition[0], 7u);
    Call(d3d::HookSetPixelShader, {0});
    EXPECT_EQ(state.pixelShader, nullptr);
}

} // namespace
} // namespace gpu::testing
