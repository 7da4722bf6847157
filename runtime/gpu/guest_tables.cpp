/*
 * Holds one constant address table per edition and decides which one the hook layer gets.
 * CurrentGuestTables prefers a table chosen through SelectGuestTables and otherwise follows the
 * link-time EDITION_TABLES, which may name a lettered edition, a table of its own or none. Only a
 * pointer is shared between threads; the lettered tables themselves are constants and are never
 * written.
 */
#include "runtime/gpu/guest_tables.h"

#include <atomic>

namespace gpu {

namespace {

// Neighbouring entries can be checked against the array sizes: textureStates plus 4 x 32 words
// (0x200) is renderStates, transforms plus 10 x 64 bytes (0x280) is viewport, and gammaRamps plus
// 2 x 768 bytes (0x600) is rampPending. The same three sums hold in the other two tables.
constexpr GuestTables EDITION_A{
    .variables =
        {
            .dirtyFlags = 0x002F7BC8,
            .textureStates = 0x002F7BD0,
            .renderStates = 0x002F7DD0,
            .renderStateMethods = 0x00383150,
            .devicePointer = 0x002F8068,
            .deviceBlock = 0x002F8070,
            .deviceBlockBytes = 0x24A0,
            .pixelShaderHandle = 0x002F87F4,
            .deviceWord = 0x002F8804,
            .deviceWordValue = 0x002FA740,
            .vertexShaderHandle = 0x002F8808,
            .depthScale = 0x002F89B8,
            .unitPairs = {0x002F89CC, 0x002F89DC},
            .transforms = 0x002F8CD0,
            .viewport = 0x002F8F50,
            .material = 0x002F8F70,
            .stageTextures = 0x002F8FF8,
            .stagePalettes = 0x002F9008,
            .colourTarget = 0x002F9A74,
            .depthTarget = 0x002F9A78,
            .colourTargetCopies = {0x002F9A84, 0x002F9A88},
            .depthTargetCopy = 0x002F9A90,
            .depthClipPairFlags2 = 0x002F9C78,
            .depthClipPairFlags1 = 0x002F9C80,
            .depthClipFlags = 0x002F9C88,
            .vblankCallback = 0x002F9E28,
            .vblankEvent = 0x002F9E2C,
            .displayFlags = 0x002F9E4C,
            .vblankCount = 0x002F9E58,
            .gammaRamps = 0x002F9E74,
            .rampPending = 0x002FA474,
            .swapCount = 0x002FA4E8,
            .streams = 0x002FA568,
            .indexBuffer = 0,
            .indexData = 0,
            .baseVertexIndex = 0,
        },
    .routines = {.addReference = 0x002EC030,
                 .releaseReference = 0x002EC280,
                 .deviceCreated = 0x002EF050},
};

// Laid out differently from the other two, so offsets cannot be carried over: the device block is
// larger, and streams and deviceWordValue lie below it instead of past its end. The depth-clip and
// index-buffer entries are 0 here.
constexpr GuestTables EDITION_B{
    .variables =
        {
            .dirtyFlags = 0x001E093C,
            .textureStates = 0x001E0940,
            .renderStates = 0x001E0B40,
            .renderStateMethods = 0x00236FB8,
            .devicePointer = 0x001E0930,
            .deviceBlock = 0x001E10E0,
            .deviceBlockBytes = 0x2C30,
            .pixelShaderHandle = 0x001E1450,
            .deviceWord = 0x001E1460,
            .deviceWordValue = 0x001E0FB0,
            .vertexShaderHandle = 0x001E1464,
            .depthScale = 0x001E15F0,
            .unitPairs = {0x001E15F8, 0x001E1608},
            .transforms = 0x001E18F0,
            .viewport = 0x001E1B70,
            .material = 0x001E1B90,
            .stageTextures = 0x001E1C18,
            .stagePalettes = 0x001E1C28,
            .colourTarget = 0x001E3294,
            .depthTarget = 0x001E3298,
            .colourTargetCopies = {0x001E32A0, 0x001E32A4},
            .depthTargetCopy = 0x001E32AC,
            .depthClipPairFlags2 = 0,
            .depthClipPairFlags1 = 0,
            .depthClipFlags = 0,
            .vblankCallback = 0x001E3630,
            .vblankEvent = 0x001E3634,
            .displayFlags = 0x001E3654,
            .vblankCount = 0x001E3660,
            .gammaRamps = 0x001E367C,
            .rampPending = 0x001E3C7C,
            .swapCount = 0x001E3CF0,
            .streams = 0x001E0DD8,
            .indexBuffer = 0,
            .indexData = 0,
            .baseVertexIndex = 0,
        },
    .routines = {.addReference = 0x001D4C50,
                 .releaseReference = 0x001D4D20,
                 .deviceCreated = 0x001D91E0},
};

// From deviceBlock to swapCount, the variables inside the block sit at the same offsets as in
// EDITION_A. The streams do not: they start 0x2508 bytes after deviceBlock here, 0x24F8 there.
// This is the one table with index-buffer addresses.
constexpr GuestTables EDITION_C{
    .variables =
        {
            .dirtyFlags = 0x00427648,
            .textureStates = 0x00427650,
            .renderStates = 0x00427850,
            .renderStateMethods = 0x004D9F30,
            .devicePointer = 0x00427AE8,
            .deviceBlock = 0x00427AF0,
            .deviceBlockBytes = 0x24A0,
            .pixelShaderHandle = 0x00428274,
            .deviceWord = 0x00428284,
            .deviceWordValue = 0x0042A1D0,
            .vertexShaderHandle = 0x00428288,
            .depthScale = 0x00428438,
            .unitPairs = {0x0042844C, 0x0042845C},
            .transforms = 0x00428750,
            .viewport = 0x004289D0,
            .material = 0x004289F0,
            .stageTextures = 0x00428A78,
            .stagePalettes = 0x00428A88,
            .colourTarget = 0x004294F4,
            .depthTarget = 0x004294F8,
            .colourTargetCopies = {0x00429504, 0x00429508},
            .depthTargetCopy = 0x00429510,
            .depthClipPairFlags2 = 0x004296F8,
            .depthClipPairFlags1 = 0x00429700,
            .depthClipFlags = 0x00429708,
            .vblankCallback = 0x004298A8,
            .vblankEvent = 0x004298AC,
            .displayFlags = 0x004298CC,
            .vblankCount = 0x004298D8,
            .gammaRamps = 0x004298F4,
            .rampPending = 0x00429EF4,
            .swapCount = 0x00429F68,
            .streams = 0x00429FF8,
            .indexBuffer = 0x00428290,
            .indexData = 0x00427644,
            .baseVertexIndex = 0x00427B0C,
        },
    .routines = {.addReference = 0x0040F690,
                 .releaseReference = 0x0040FA90,
                 .deviceCreated = 0x00417110},
};

// Null means that nothing was selected and the link-time choice applies. The release stores pair
// with the acquire load, so a thread that sees a new pointer also sees the table contents written
// before it was stored.
std::atomic<const GuestTables*> g_current{nullptr};

} // namespace

// The reference is to a constant with static storage, so its address may be kept for the whole
// run. Edition C leaves the switch for the final return, which also gives values outside the enum
// a result.
const GuestTables& GuestTablesFor(Edition edition) {
    switch (edition) {
    case Edition::A:
        return EDITION_A;
    case Edition::B:
        return EDITION_B;
    case Edition::C:
        break;
    }
    return EDITION_C;
}

// Callers have to handle null, the result for an edition without tables when none were selected.
const GuestTables* CurrentGuestTables() {
    if (const GuestTables* selected = g_current.load(std::memory_order_acquire)) {
        return selected;
    }
    // Must come before the edition is looked at: GPU_NO_GUEST_TABLES fills that field with A
    // merely to have a value.
    if (!EDITION_TABLES.present) {
        return nullptr;
    }
    // An own table takes precedence, since GPU_OWN_GUEST_TABLES also sets the edition to A.
    return EDITION_TABLES.own ? EDITION_TABLES.own : &GuestTablesFor(EDITION_TABLES.edition);
}

void SelectGuestTables(Edition edition) {
    g_current.store(&GuestTablesFor(edition), std::memory_order_release);
}

// Stores the pointer without copying, so the table must outlive its selection. Passing null does
// not mean "no tables": it returns to the link-time choice.
void SelectGuestTables(const GuestTables* tables) {
    g_current.store(tables, std::memory_order_release);
}

} // namespace gpu
