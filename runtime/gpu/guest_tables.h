#pragma once

// Where each edition's title library keeps its device state, and the title routines the hooks
// call. The addresses hold for the three supported game releases only.

#include <cstdint>

namespace gpu {

enum class Edition { A, B, C };

struct GuestVariables {
    uint32_t dirtyFlags;         // a texture change sets bits 0x4800
    uint32_t textureStates;      // 4 stages x 32 words
    uint32_t renderStates;       // one word per render-state index
    uint32_t renderStateMethods; // GPU method of render states 0-91 (read only)
    uint32_t devicePointer;
    uint32_t deviceBlock; // words 0, 4, 8: push-buffer put pointer, threshold, state flags
    uint32_t deviceBlockBytes;
    uint32_t pixelShaderHandle;
    uint32_t deviceWord; // set at creation to deviceWordValue
    uint32_t deviceWordValue;
    uint32_t vertexShaderHandle;
    uint32_t depthScale;   // float
    uint32_t unitPairs[2]; // two float pairs set to (1, 1) at creation and reset
    uint32_t transforms;   // 10 matrices of 64 bytes
    uint32_t viewport;     // x, y, width, height, minZ, maxZ
    uint32_t material;     // 64 bytes of colours, then the power
    uint32_t stageTextures;
    uint32_t stagePalettes;
    uint32_t colourTarget;
    uint32_t depthTarget;
    uint32_t colourTargetCopies[2];
    uint32_t depthTargetCopy;
    // 0 where the edition has no such variables.
    uint32_t depthClipPairFlags2;
    uint32_t depthClipPairFlags1;
    uint32_t depthClipFlags;
    uint32_t vblankCallback;
    uint32_t vblankEvent; // a guest dispatcher header
    uint32_t displayFlags;
    uint32_t vblankCount;
    uint32_t gammaRamps;  // two ramps of 768 bytes
    uint32_t rampPending; // two flags
    uint32_t swapCount;
    uint32_t streams;         // 16 x {stride; word; buffer}, 12 bytes each
    uint32_t indexBuffer;     // edition C only
    uint32_t indexData;       // edition C only
    uint32_t baseVertexIndex; // edition C only
};

struct GuestRoutines {
    uint32_t addReference; // one argument: the resource
    uint32_t releaseReference;
    uint32_t deviceCreated; // run at the end of device creation, no arguments
};

struct GuestTables {
    GuestVariables variables;
    GuestRoutines routines;
};

const GuestTables& GuestTablesFor(Edition edition);

// The edition's choice, made at link time by its part (GPU_GUEST_TABLES, GPU_OWN_GUEST_TABLES,
// GPU_NO_GUEST_TABLES): constant data, so it holds from the first instruction on.
struct EditionTables {
    bool present;
    Edition edition;
    const GuestTables* own; // an edition of the project's own (the test edition), or null
};
extern const EditionTables EDITION_TABLES;

// The tables the hook layer uses: the edition's, or null for an edition without any (the test
// edition), unless a test selected others.
const GuestTables* CurrentGuestTables();
// Replaces the edition's choice (tests).
void SelectGuestTables(Edition edition);
void SelectGuestTables(const GuestTables* tables);

} // namespace gpu

// In one source file of an edition's part: GPU_GUEST_TABLES(A), GPU_OWN_GUEST_TABLES(tables)
// with a constant GuestTables of the edition's own, or GPU_NO_GUEST_TABLES().
#define GPU_GUEST_TABLES(letter)                                                                   \
    const gpu::EditionTables gpu::EDITION_TABLES {                                                 \
        true, gpu::Edition::letter, nullptr                                                        \
    }
#define GPU_OWN_GUEST_TABLES(tables)                                                               \
    const gpu::EditionTables gpu::EDITION_TABLES {                                                 \
        true, gpu::Edition::A, &(tables)                                                           \
    }
#define GPU_NO_GUEST_TABLES()                                                                      \
    const gpu::EditionTables gpu::EDITION_TABLES {                                                 \
        false, gpu::Edition::A, nullptr                                                            \
    }
