#pragma once

// The sync test (TQB_SYNCTEST=1): every game frame of one match is run twice, the second time
// after the rollback engine restored its top, and the guest pages the two runs wrote are compared.
// TQB_SYNCTEST_FRAMES limits the frames compared; TQB_SYNCTEST_ALL compares pages anywhere, not
// only from 0x10000 below 0x80000000. Everything runs in frame callbacks on the game's main guest
// thread, through the same arm, close, restore and open calls a netplay match makes.

#include <cstdint>

struct X86Context;

namespace synctest {

inline constexpr uint32_t SEED = 0x5EED;

// Reads the switches and, when on, registers the callbacks below; once, from the edition's
// initialisation after its record is filled (the switches carry the edition's prefix).
void Init();
void OnMatchSetup(X86Context& context);
void OnFrameStart(uint64_t frame);
// After the game's input update: saves both players' input records in the first run and puts
// them back in the second.
void SaveInputs(uint64_t frame);
// The pages the two runs of `frame` left differently; with `detail`, a line per differing page.
int ComparePages(uint32_t frame, bool detail);

} // namespace synctest
