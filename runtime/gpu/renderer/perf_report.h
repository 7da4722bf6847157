#pragma once

// The perf report (XBE_PERF): once a second, three lines with the renderer's and the title
// thread's work per frame over the window just ended.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace gpu {

// The title thread's share, fed by the recorder and taken (exchanged with 0) by the report.
struct TitleThreadCounters {
    std::atomic<uint64_t> recordingNs{0};
    std::atomic<uint64_t> waitingNs{0};
    std::atomic<uint64_t> waits{0};
    // Waits by kind: read-back, resource, fence, flush, copy, next frame.
    std::array<std::atomic<uint64_t>, 6> waitNs{};
    std::atomic<uint64_t> lockReadBacks{0};
    std::atomic<uint64_t> noOverwriteReadBacks{0};
};
TitleThreadCounters& titleThreadCounters();

// The title thread's counters of one window, as plain numbers.
struct TitleThreadSample {
    uint64_t recordingNs = 0, waitingNs = 0, waits = 0;
    std::array<uint64_t, 6> waitNs{};
    uint64_t lockReadBacks = 0, noOverwriteReadBacks = 0;
};
// Takes the counters and sets them to 0.
TitleThreadSample TakeTitleThreadCounters();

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
