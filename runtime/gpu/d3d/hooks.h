#pragma once

// The graphics hooks an edition exports under its own guest addresses: each replaces one routine
// of the title's graphics library. Arguments come off the guest stack (and ecx, edx where the
// title's inline code passes them); the result goes to eax.

#include <cstdint>

#include "runtime/kernel/guest_abi.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/x86_context.h"

namespace d3d {

// Device, frame buffers, swap.
void HookCreateDevice(X86Context& context, uint8_t* guest_base);
void HookResetDevice(X86Context& context, uint8_t* guest_base);
void HookSwap(X86Context& context, uint8_t* guest_base);
void HookSetGammaRamp(X86Context& context, uint8_t* guest_base);
void HookGetBackBuffer(X86Context& context, uint8_t* guest_base);
void HookGetRenderTarget(X86Context& context, uint8_t* guest_base);
void HookGetDepthStencil(X86Context& context, uint8_t* guest_base);
void HookGetTile(X86Context& context, uint8_t* guest_base);
void HookRasterStatus(X86Context& context, uint8_t* guest_base);
void HookWaitVerticalBlank(X86Context& context, uint8_t* guest_base);

// Render, texture-stage, transform, light and target state.
void HookSetRegisterState(X86Context& context, uint8_t* guest_base);
void HookSetRenderState(X86Context& context, uint8_t* guest_base);
void SetRenderStateAt(X86Context& context, uint32_t index);
template <uint32_t Index>
void HookSetRenderStateAt(X86Context& context, uint8_t*) {
    static_assert(Index >= 136 && Index <= 165 && Index != 149);
    SetRenderStateAt(context, Index);
}
void HookSetTexCoordIndex(X86Context& context, uint8_t* guest_base);
void HookSetBumpEnvironment(X86Context& context, uint8_t* guest_base);
void HookSetBorderColour(X86Context& context, uint8_t* guest_base);
void HookSetColourKey(X86Context& context, uint8_t* guest_base);
void HookSetTextureStageState(X86Context& context, uint8_t* guest_base);
void HookSetTransform(X86Context& context, uint8_t* guest_base);
void HookSetMaterial(X86Context& context, uint8_t* guest_base);
void HookSetLight(X86Context& context, uint8_t* guest_base, X86Func own);
void HookLightEnable(X86Context& context, uint8_t* guest_base, X86Func own);
void HookSetViewport(X86Context& context, uint8_t* guest_base);
void HookSetScissors(X86Context& context, uint8_t* guest_base);
void HookSetScreenSpaceOffset(X86Context& context, uint8_t* guest_base);
void HookSetDepthClipPlanes(X86Context& context, uint8_t* guest_base);
void HookSetRenderTarget(X86Context& context, uint8_t* guest_base);
void HookSetRenderTargetOnly(X86Context& context, uint8_t* guest_base);
void HookSetTexture(X86Context& context, uint8_t* guest_base);
void HookSetPalette(X86Context& context, uint8_t* guest_base);
void HookSwitchTexture(X86Context& context, uint8_t* guest_base);
void HookSetStreamSource(X86Context& context, uint8_t* guest_base);
void HookSetIndices(X86Context& context, uint8_t* guest_base);
[[noreturn]] void HookUnknownVariable(X86Context& context, uint8_t* guest_base);

// Clears, copies, draws, push buffers, immediate mode.
void HookClear(X86Context& context, uint8_t* guest_base);
void HookCopyRects(X86Context& context, uint8_t* guest_base);
void HookDrawVertices(X86Context& context, uint8_t* guest_base);
void HookDrawIndexedVertices(X86Context& context, uint8_t* guest_base);
void HookDrawVerticesUser(X86Context& context, uint8_t* guest_base);
void HookBeginPush(X86Context& context, uint8_t* guest_base);
void HookEndPush(X86Context& context, uint8_t* guest_base);
void HookMakeSpace(X86Context& context, uint8_t* guest_base);
void HookMakeRequestedSpace(X86Context& context, uint8_t* guest_base);
void HookRunPushBuffer(X86Context& context, uint8_t* guest_base);
void HookBeginImmediate(X86Context& context, uint8_t* guest_base);
void HookEndImmediate(X86Context& context, uint8_t* guest_base);

// Shader objects and constants.
void HookCreateVertexShader(X86Context& context, uint8_t* guest_base);
void HookDeleteVertexShader(X86Context& context, uint8_t* guest_base);
void HookGetVertexShaderProgram(X86Context& context, uint8_t* guest_base);
void HookSetVertexShader(X86Context& context, uint8_t* guest_base);
void HookSetVertexConstant(X86Context& context, uint8_t* guest_base);
void HookSetVertexConstants4(X86Context& context, uint8_t* guest_base);
void HookSetVertexConstants(X86Context& context, uint8_t* guest_base);
void HookLoadShaderProgram(X86Context& context, uint8_t* guest_base);
void HookLoadProgram(X86Context& context, uint8_t* guest_base);
void HookSelectProgram(X86Context& context, uint8_t* guest_base);
void HookSetShaderConstantMode(X86Context& context, uint8_t* guest_base);
void HookCreatePixelShader(X86Context& context, uint8_t* guest_base);
void HookDeletePixelShader(X86Context& context, uint8_t* guest_base);
void HookSetPixelShader(X86Context& context, uint8_t* guest_base);
void HookSetPixelShaderConstants(X86Context& context, uint8_t* guest_base);

// Fences, resource synchronisation, read-backs, the persisted display.
void HookInsertFence(X86Context& context, uint8_t* guest_base);
void HookInsertFenceArg(X86Context& context, uint8_t* guest_base);
void HookIsFencePending(X86Context& context, uint8_t* guest_base);
void HookBlockOnFence(X86Context& context, uint8_t* guest_base);
void HookFlush(X86Context& context, uint8_t* guest_base);
void HookIsBusy(X86Context& context, uint8_t* guest_base);
void HookWaitNotBusy(X86Context& context, uint8_t* guest_base);
void HookBlockOnResource(X86Context& context, uint8_t* guest_base);
void HookLockNoOverwrite(X86Context& context, uint8_t* guest_base, X86Func own);
void HookPersistDisplay(X86Context& context, uint8_t* guest_base);
// Routines of the title's library that only return a constant: 1 without arguments, 0 after
// popping none, one or two arguments.
void HookReturnOne(X86Context& context, uint8_t* guest_base);
void HookReturnZero(X86Context& context, uint8_t* guest_base);
void HookReturnZero1(X86Context& context, uint8_t* guest_base);
void HookReturnZero2(X86Context& context, uint8_t* guest_base);

} // namespace d3d

// One export of an edition's table. D3D_OWN_EXPORT is for the hooks that still run the title's
// routine of the same guest address, which the game-code library exports as "__imp_sub_...".
#define D3D_EXPORT(hook, address) GUEST_HOOK_EXPORT(hook, address)
#define D3D_OWN_EXPORT(hook, address)                                                              \
    extern "C" void sub_##address(X86Context& context, uint8_t* guest_base) {                      \
        static const X86Func own = titleRoutine("sub_" #address);                                  \
        hook(context, guest_base, own);                                                            \
    }
// An edition's table: LIST(X, OWN) names each hook with X or OWN.
#define D3D_EDITION(LIST) LIST(D3D_EXPORT, D3D_OWN_EXPORT)
