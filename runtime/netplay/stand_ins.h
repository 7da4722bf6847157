#pragma once

// What the frame driver calls of parts not built yet, with their final signatures: the rollback
// engine (never arms, so a rollback match falls back to lockstep), the graphics frame marks and
// the netplay memory dumps and focus notes (they do nothing).

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace rollback {

bool Arm(X86Context& context, uint32_t frame);
void OpenFrame(uint32_t frame, X86Context& context);
void CloseFrame();
bool RestoreFrame(uint32_t frame, X86Context& context);
uint32_t OldestFrame();
void Disarm();
bool IsArmed();

} // namespace rollback

namespace d3d {

void BeginFrame(bool not_drawn);
void WaitUntilIdle();

} // namespace d3d

namespace netplay {

void DumpMemory();
void OnFocusChange();

} // namespace netplay
