#pragma once

// The perf report (XBE_PERF): once a second, three lines with the renderer's and the title
// thread's work per frame over the window just ended.

#include <array>
#include <cstdint>
#include <string>

#include "runtime/gpu/threaded_counters.h"

namespace gpu {

// The renderer's work over one window: differences of its running counters.
struct RendererSample {
    uint64_t drawNs = 0, assemblyNs = 0, bindNs = 0, checkNs = 0, uploadNs = 0, compileNs = 0;
    uint64_t clearNs = 0, copyNs = 0, syncNs = 0, presentNs = 0, swapNs = 0, waitNs = 0;
    uint64_t draws = 0, rawDraws = 0, vertices = 0, uploadBytes = 0, overflows = 0;
    uint64_t checks = 0, hashedBytes = 0, textureUploads = 0, textureUploadBytes = 0;
    uint64_t newTextures = 0, newTargets = 0, targetUploads = 0, shrinks = 0, readBacks = 0;
    uint64_t lateCopies = 0, shaders = 0, pipelines = 0;
};

// The work done between two samples.
RendererSample Difference(const RendererSample& later, const RendererSample& earlier);

// The three lines for `frames` frames over `elapsed_ms`.
std::array<std::string, 3> FormatPerfReport(const RendererSample& r, const TitleThreadSample& t,
                                            uint64_t frames, double elapsed_ms);

} // namespace gpu
